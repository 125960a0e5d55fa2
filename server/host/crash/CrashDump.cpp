/*
 * Writes a core file by running gcore as a child and waiting for it. The search for gcore and gdb
 * is done once and its status kept, and WriteMiniDump returns that status when the tools are not
 * usable. The child is held at a pipe until the parent has permitted it to trace, then writes to a
 * temporary name that is renamed over the target. Failures after the target has been created
 * remove it again.
 */
#include "host/crash/CrashDump.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Shared by the functions below: once this leaves kDumpNotLookedUp, later calls return it without
// searching, even if PATH has changed.
int g_lookUp = kDumpNotLookedUp;
std::string g_gcore;

// gdb on a large process may take a while; a hung one must not hold the crash forever.
constexpr int kWriterTimeoutMs = 300000;

std::string FindOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty entry in PATH stands for the current folder.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // For the last entry end equals the size, so start passes it and the loop stops.
        start = end + 1;
    }
    return std::string();
}

// Waits for the writer, giving up (and ending it) after the time-out.
bool WaitForWriter(pid_t child)
{
    int status = 0;
    for (int waited = 0;; waited += 50) {
        pid_t r = ::waitpid(child, &status, WNOHANG);
        // Success needs a normal exit with code 0; a writer ended by a signal has failed.
        if (r == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR)
            return false;
        if (waited >= kWriterTimeoutMs) {
            ::kill(child, SIGKILL);
            // The killed child is still collected, so that it does not stay behind as a zombie.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
            return false;
        }
        timespec pause{0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

int LookUpDumpWriter()
{
    if (g_lookUp != kDumpNotLookedUp)
        return g_lookUp;
    g_gcore = FindOnPath("gcore");
    if (g_gcore.empty())
        g_lookUp = kDumpWriterMissing;
    else if (FindOnPath("gdb").empty())
        g_lookUp = kDumpWriterUnusable;
    else
        g_lookUp = kDumpOk;
    return g_lookUp;
}

bool DumpWriterAvailable() { return LookUpDumpWriter() == kDumpOk; }

int WriteMiniDump(const std::string& fileName, pid_t pid, pid_t tid)
{
    if (fileName.empty() || pid <= 0 || tid <= 0)
        return kDumpBadArguments;
    int lookUp = LookUpDumpWriter();
    if (lookUp != kDumpOk)
        return lookUp;

    // Creating the target first tells an unwritable place apart from a failing gcore. It also
    // empties a file already there.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return kDumpFileNotCreatable;
    ::close(fd);

    // gcore names its file "<prefix>.<pid>"; it is renamed once complete.
    std::string prefix = fileName + ".part";
    std::string written = prefix + "." + std::to_string(pid);
    std::string pidText = std::to_string(pid);
    const char* argv[] = {g_gcore.c_str(), "-o", prefix.c_str(), pidText.c_str(), nullptr};

    // Without this gate gcore could try to attach before the prctl below has named it.
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::unlink(fileName.c_str());
        return kDumpWriterFailed;
    }
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls here: the parent may be a crashed process.
        char byte;
        ::close(go[1]);
        // Returns on the parent's byte, or with 0 once the parent's end is closed; a signal only
        // restarts the read.
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {}
        UnblockAllSignals();
        // The copies made by dup2 do not carry close-on-exec, so they survive execv.
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(go[0]);
    if (devnull >= 0)
        ::close(devnull);
    if (child < 0) {
        ::close(go[1]);
        ::unlink(fileName.c_str());
        return kDumpWriterFailed;
    }
    // Where tracing is limited to ancestors, the process being dumped names its tracer.
    bool self = pid == ::getpid();
    if (self)
        ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
    char byte = 1;
    ssize_t n = ::write(go[1], &byte, 1);
    (void)n;
    ::close(go[1]);
    bool ok = WaitForWriter(child);
    if (self)
        ::prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);

    // The rename puts the finished core in place of the empty file in one step.
    if (ok && ::rename(written.c_str(), fileName.c_str()) == 0)
        return kDumpOk;
    ::unlink(written.c_str());
    ::unlink(fileName.c_str());
    return kDumpWriterFailed;
}
