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
    // Logged first: once the event is set, the main thread may reach its last
    // line and close the log before this thread writes anything more.
    WriteLog("PROGRAM: set close event/WM_CLOSE", 1);
    ShutdownEvent().Set();
    if (TStatusView* v = g_view.load())
        v->Quit();
}
