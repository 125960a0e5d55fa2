// A program that faults on purpose, linked with the crash reporter the way
// VeltoServer is: arguments are the folder to work in, the fault, and "dialog"
// for windowed mode. NETEXCEPT comes from VeltoServer.ini there.
// With VELTO_PROBE_DIALOG_COPY set, the dialog process also keeps a copy of
// what it was handed, so tests can read the texts the dialog shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

#include "TestEnv.h"
#include "host/service/CommandLine.h"
#include "host/crash/CrashDialog.h"
#include "host/crash/CrashReport.h"
#include "host/base/ServiceIo.h"
#include "host/base/Settings.h"

volatile int g_zero = 0;
volatile int* g_null = nullptr;

__attribute__((noinline)) void ProbeNullWrite() { *g_null = 1; }

__attribute__((noinline)) int ProbeDivideByZero() { return 7 / g_zero; }

// Ends only when the stack does.
__attribute__((noinline)) int ProbeRecurse(int depth)
{
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)
        return 0;
    return ProbeRecurse(depth + 1) + frame[0];
}

__attribute__((noinline)) void ProbeThrow() { throw std::runtime_error("probe"); }

namespace {
int DialogWithCopy(int argc, char** argv)
{
    std::string data = ReadWholeFd(0);
    WriteWholeFile(std::getenv("VELTO_PROBE_DIALOG_COPY"), data);
    int again[2];
    if (::pipe(again) != 0)
        return 1;
    // The dialog reads its input as it would have.
    WriteWholeFd(again[1], data);
    ::close(again[1]);
    ::dup2(again[0], 0);
    ::close(again[0]);
    return ShowCrashDialog(argc, argv);
}
} // namespace

int main(int argc, char** argv)
{
    if (IsCrashDialogProcess(argc, argv))
        return std::getenv("VELTO_PROBE_DIALOG_COPY") ? DialogWithCopy(argc, argv) : ShowCrashDialog(argc, argv);
    if (argc < 3 || ::chdir(argv[1]) != 0)
        return 2;
    // The system's own core file is not what these checks look for.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    LoadSettings(Settings());
    if (Settings().NETEXCEPT == 0 && !InstallCrashHandler())
        return 3;
    if (argc > 3 && std::strcmp(argv[3], "dialog") == 0)
        SetCrashDialogEnabled(true);

    std::string fault = argv[2];
    if (fault == "null")
        ProbeNullWrite();
    else if (fault == "divide")
        return ProbeDivideByZero();
    else if (fault == "overflow")
        return ProbeRecurse(0);
    else if (fault == "throw")
        ProbeThrow();
    else if (fault == "thread-overflow") {
        std::thread worker([] {
            InstallCrashStackForThisThread();
            ProbeRecurse(0);
        });
        worker.join();
    }
    return 4;
}
