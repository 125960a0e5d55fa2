// The signal handlers of the crash reporter. They run on an alternate stack,
// so that a thread whose stack has run out can still report it.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <memory>
#include <unistd.h>

#include "host/service/CommandLine.h"
#include "host/crash/CrashReport.h"
#include "host/crash/CrashText.h"
#include "log/Log.h"

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 128;
// The reporter parses symbol tables and starts helpers on this stack.
constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<pid_t> g_reportingThread{0};
std::terminate_handler g_previousTerminate = nullptr;
char g_exceptionType[512];
TCrashInfo g_crash;

struct TAltStack {
    std::unique_ptr<char[]> Memory;
    ~TAltStack()
    {
        if (!Memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
};
thread_local TAltStack t_altStack;

// Remembers what was thrown before the runtime aborts the process.
void OnTerminate()
{
    if (std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* plain = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        std::strncpy(g_exceptionType, (status == 0 && plain) ? plain : type->name(), sizeof g_exceptionType - 1);
        std::free(plain);
    }
    if (g_previousTerminate)
        g_previousTerminate(); // prints the exception's text, then aborts
    std::abort();
}

// The default action of the signal: a core where the system keeps one.
void HandToSystem(int sig, const siginfo_t* info)
{
    std::signal(sig, SIG_DFL);
    // A fault repeats when the instruction runs again; a sent signal must be sent again.
    if (info->si_code <= 0)
        ::raise(sig);
}

void WriteStderr(const char* text)
{
    ssize_t n = ::write(2, text, std::strlen(text));
    (void)n;
}

void CaptureFrames(TCrashInfo& crash)
{
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // The handler's own frames come first; the fault's frames start at its instruction.
    int start = -1;
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uintptr_t>(frames[i]) == crash.InstructionPointer) {
            start = i;
            break;
        }
    crash.Frames.clear();
    crash.Frames.reserve(kMaxFrames);
    if (start < 0) {
        crash.Frames.push_back(crash.InstructionPointer);
        return;
    }
    for (int i = start; i < count; ++i)
        crash.Frames.push_back(reinterpret_cast<uintptr_t>(frames[i]));
}

void CrashExceptionFilter(int sig, siginfo_t* info, void* context)
{
    pid_t self = ::gettid();
    pid_t none = 0;
    if (!g_reportingThread.compare_exchange_strong(none, self)) {
        if (none == self) {
            // A fault inside the reporter: let the system have it.
            HandToSystem(sig, info);
            return;
        }
        // Another thread is reporting and will end the process.
        for (;;)
            ::pause();
    }

    // Lines the crashed pass had not written out yet tell what led to the crash.
    ProgramLog().FlushAfterCrash();

    const auto* uc = static_cast<const ucontext_t*>(context);
    TCrashInfo& crash = g_crash;
    crash.Signal = sig;
    crash.Code = info->si_code;
    crash.FaultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    crash.Context = uc->uc_mcontext;
    crash.InstructionPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    crash.StackPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    crash.ProcessId = ::getpid();
    crash.ThreadId = self;
    crash.ExceptionType = sig == SIGABRT ? g_exceptionType : "";

    int result = 0;
    try {
        if (ExceptionName(crash) == "EXCEPTION_STACK_OVERFLOW") {
            WriteStderr("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
            WriteStderr("EXCEPTION_STACK_OVERFLOW occurred\n");
            WriteStderr("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
        }
        CaptureFrames(crash);
        result = WriteCrashReport(crash);
    } catch (...) {
        result = 0;
    }
    if (result == 1)
        ::_exit(128 + sig);
    HandToSystem(sig, info);
}

} // namespace

bool InstallCrashStackForThisThread()
{
    if (t_altStack.Memory)
        return true;
    size_t size = kAltStackSize;
    long minimum = ::sysconf(_SC_SIGSTKSZ);
    if (minimum > 0 && static_cast<size_t>(minimum) > size)
        size = static_cast<size_t>(minimum);
    std::unique_ptr<char[]> memory(new (std::nothrow) char[size]);
    if (!memory)
        return false;
    stack_t stack{};
    stack.ss_sp = memory.get();
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0)
        return false;
    t_altStack.Memory = std::move(memory);
    return true;
}

bool SetCrashHandlerFilter()
{
    static bool installed = false;
    if (installed)
        return true;
    if (!InstallCrashStackForThisThread())
        return false;
    // The first backtrace loads the unwinder; that must not happen during a crash.
    void* warmUp[4];
    backtrace(warmUp, 4);

    struct sigaction action {};
    action.sa_sigaction = CrashExceptionFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals)
        if (sigaction(sig, &action, nullptr) != 0)
            return false;
    g_previousTerminate = std::set_terminate(OnTerminate);
    installed = true;
    return true;
}

bool InstallCrashHandler() { return SetCrashHandlerFilter(); }
