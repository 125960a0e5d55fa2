/*
 * Carries out the report of one crash from the signal handler's record. The record is published as
 * the current crash, then the call stack goes to the log, then a dump is tried, and last, if
 * enabled, a separate dialog process asks the operator what to do. Log and dump thus exist before
 * anyone has to answer. The answer becomes the return value that decides between ending the
 * process and giving the signal its default action.
 */
#include "host/crash/CrashReport.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/crash/CrashDialogData.h"
#include "host/crash/CrashDump.h"
#include "host/crash/CrashText.h"
#include "host/base/ProcessInfo.h"
#include "host/base/ServiceIo.h"
#include "log/LogFile.h"

namespace {

std::atomic<bool> g_dialogEnabled{false};
// Holds a pointer, not a copy, so the record must outlive its use here.
std::atomic<const TCrashInfo*> g_current{nullptr};

std::string CurrentFolder()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string Stamp(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &tm);
    return std::string(text, n);
}

// Starts the crash dialog process and waits for the operator's choice:
// 1 "Закрыть", 2 "Отладка"; a dialog that could not run counts as "Закрыть".
int ShowCrashDialogProcess(const TCrashInfo& crash)
{
    TCrashDialogData data;
    data.ProcessId = crash.ProcessId;
    data.ThreadId = crash.ThreadId;
    data.Reason = FaultReasonText(&crash).value_or("");
    data.Registers = RegisterText(&crash).value_or("");
    // Passing true restarts the walk, which the log has already read to its end.
    for (auto frame = StackFrameText(&crash, true); frame; frame = StackFrameText(&crash, false))
        data.Frames.push_back(*frame);
    data.DumpAvailable = DumpWriterAvailable();
    std::string payload = EncodeCrashDialogData(data);

    std::string exe = ExecutablePath();
    // Built before the fork, because the child of a crashed process should not allocate memory.
    const char* argv[] = {exe.c_str(), kCrashDialogArgument, nullptr};
    int in[2];
    // Returns 1, the value of kCrashDialogClose, so a dialog that cannot start leads to the
    // process being ended.
    if (exe.empty() || ::pipe2(in, O_CLOEXEC) != 0)
        return 1;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        UnblockAllSignals();
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(in[0]);
    if (child < 0) {
        ::close(in[1]);
        return 1;
    }
    // The dialog's "Создать минидамп" dumps this process from there.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
    // Sent after the tracer is named, so by the time the dialog has the process id it is already
    // permitted to dump. Closing the pipe afterwards marks the end of the data.
    WriteWholeFd(in[1], payload);
    ::close(in[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    ::prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
    // Exit code 127 from a failed exec, or death by a signal, also counts as kCrashDialogClose.
    return (WIFEXITED(status) && WEXITSTATUS(status) == kCrashDialogDebug) ? kCrashDialogDebug : kCrashDialogClose;
}

} // namespace

void SetCrashDialogEnabled(bool enabled) { g_dialogEnabled.store(enabled); }
bool CrashDialogEnabled() { return g_dialogEnabled.load(); }

const TCrashInfo* CurrentCrash() { return g_current.load(); }
void SetCurrentCrash(const TCrashInfo* crash) { g_current.store(crash); }
std::optional<std::string> FaultReasonText() { return FaultReasonText(CurrentCrash()); }
std::optional<std::string> RegisterText() { return RegisterText(CurrentCrash()); }
std::optional<std::string> StackFrameText(bool first) { return StackFrameText(CurrentCrash(), first); }

std::string DatedDumpName(const std::string& folder, std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%d%m%Y_%H-%M-%S", &tm);
    return folder + "/VeltoServer" + stamp + ".DMP";
}

std::string CrashLogBaseName(const std::string& folder) { return folder + "/crash.log"; }

int WriteCrashReport(const TCrashInfo& crash)
{
    // From here on the text functions without a crash argument describe this crash.
    SetCurrentCrash(&crash);
    // The files go to the current folder at the time of the crash, with "." as fallback.
    std::string folder = CurrentFolder();
    CLogFile log;
    log.Open(CrashLogBaseName(folder));
    log.Write(Stamp(log.Now()) + std::string(44, '=') + "\r\n");
    for (auto frame = StackFrameText(&crash, true); frame; frame = StackFrameText(&crash, false))
        log.WriteStamped(*frame);

    if (DumpWriterAvailable()) {
        std::string name = DatedDumpName(folder, log.Now());
        if (WriteMiniDump(name, crash.ProcessId, crash.ThreadId) != kDumpOk)
            log.WriteStamped("Невозможно создать дамп." + name);
    } else {
        log.WriteStamped("Функция записи в дамп недоступна.");
    }

    int result = 1;
    // The dialog's code 2 becomes 0 here and any other answer becomes 1; without a dialog the
    // result stays 1.
    if (CrashDialogEnabled())
        result = ShowCrashDialogProcess(crash) == kCrashDialogDebug ? 0 : 1;
    log.Close();
    return result;
}
