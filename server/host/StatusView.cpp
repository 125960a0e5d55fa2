#include "host/StatusView.h"

#include <atomic>

#include "host/Application.h"
#include "log/Log.h"
#include "net/ManualEvent.h"

namespace {
std::atomic<TStatusView*> g_view{nullptr};
}

TStatusView* CurrentStatusView() { return g_view.load(); }
void SetCurrentStatusView(TStatusView* view) { g_view.store(view); }

void RepaintStatusView()
{
    if (TStatusView* v = g_view.load())
        v->RequestRepaint();
}

void ConfirmedClose()
{
    ShutdownEvent().Set();
    WriteLog("PROGRAM: set close event/WM_CLOSE", 1);
    if (TStatusView* v = g_view.load())
        v->Quit();
}
