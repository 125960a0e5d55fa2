// The window module as the server meets it: opened from the build tree with
// dlopen and driven only through its C interface, offscreen.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "host/base/Settings.h"
#include "host/crash/CrashDialogData.h"
#include "host/gui/WindowModule.h"

namespace {

const VeltoWindowInterface* Module(unsigned version = VELTO_WINDOW_INTERFACE_VERSION)
{
    static void* lib = ::dlopen(VELTO_BINARY_DIR "/bin/" VELTO_WINDOW_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    auto entry = reinterpret_cast<VeltoWindowEntry>(::dlsym(lib, VELTO_WINDOW_ENTRY));
    return entry ? entry(version) : nullptr;
}

// The stand-in server.
ServerSettings g_settings;

VeltoWindowHost FakeHost()
{
    VeltoWindowHost h{};
    h.database_connected = [] { return 1; };
    h.connection_count = [] { return 3; };
    h.start_time = 0;
    h.exchange_problem = [](char* text, size_t size) {
        if (size > 0)
            text[0] = 0;
    };
    h.confirmed_close = [] {};
    h.stop = [] {};
    h.save_settings = [](const ServerSettings*) {};
    h.restart = [](const ServerSettings*) {};
    h.settings = &g_settings;
    return h;
}

struct TJob {
    const VeltoWindowInterface* api;
    VeltoWindow* window;
    std::thread::id ranOn;
    bool superseded = true;
};

} // namespace

TEST(WindowModule, ExportsOneVersionedEntry)
{
    const VeltoWindowInterface* api = Module();
    ASSERT_NE(api, nullptr) << ::dlerror();
    EXPECT_EQ(api->version, VELTO_WINDOW_INTERFACE_VERSION);
    EXPECT_EQ(Module(VELTO_WINDOW_INTERFACE_VERSION + 1), nullptr);
    // Nothing of the module's own code is visible to the server: WindowPossible() is hidden.
    void* lib = ::dlopen(VELTO_BINARY_DIR "/bin/" VELTO_WINDOW_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(::dlsym(lib, "_Z14WindowPossiblev"), nullptr);
    EXPECT_NE(::dlsym(lib, VELTO_WINDOW_ENTRY), nullptr);
    ::dlclose(lib);
}

// The start-up job runs off the window's thread, asks for the state, and a
// quit from it ends the loop; close then ends the jobs and the application.
TEST(WindowModule, StartUpJobQuitsTheLoopFromItsOwnThread)
{
    const VeltoWindowInterface* api = Module();
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->window_possible(), 1); // QT_QPA_PLATFORM=offscreen
    VeltoWindowHost host = FakeHost();
    VeltoWindow* window = api->open(&host);
    ASSERT_NE(window, nullptr);
    TJob job{api, window, {}};
    ASSERT_EQ(api->start_job(
                  window,
                  [](void* arg) {
                      auto* j = static_cast<TJob*>(arg);
                      j->ranOn = std::this_thread::get_id();
                      j->superseded = j->api->job_superseded(j->window) != 0;
                      j->api->request_repaint(j->window);
                      j->api->quit(j->window);
                  },
                  &job),
              0);
    EXPECT_EQ(api->run(window), 0);
    api->close(window);
    EXPECT_NE(job.ranOn, std::thread::id());
    EXPECT_NE(job.ranOn, std::this_thread::get_id());
    EXPECT_FALSE(job.superseded);
}

// A dialog process whose input is not the crashed process's data answers
// Close at once instead of showing an empty dialog.
TEST(WindowModule, CrashDialogWithoutItsDataAnswersClose)
{
    const VeltoWindowInterface* api = Module();
    ASSERT_NE(api, nullptr);
    int saved = ::dup(0);
    int empty = ::open("/dev/null", O_RDONLY);
    ::dup2(empty, 0);
    char name[] = "VeltoServer", arg[] = "--velto-crash-dialog";
    char* argv[] = {name, arg, nullptr};
    int code = api->crash_dialog(2, argv);
    ::dup2(saved, 0);
    ::close(saved);
    ::close(empty);
    EXPECT_EQ(code, kCrashDialogClose);
}
