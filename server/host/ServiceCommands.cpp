/*
 * Installs, removes, starts and stops a systemd service by writing its unit file and running
 * systemctl. Each command validates the name, checks the state on disk and in systemd, then acts;
 * it returns 0 or an error number that has already been printed to stdout. Errors from errno, from
 * systemctl's exit status and from its text are folded into one set of numbers, which
 * ServiceErrorText words. RunSystemctl is the single place where a child process is started.
 */
#include "host/ServiceCommands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/ProcessInfo.h"
#include "host/ServiceIo.h"

extern char** environ;

namespace {

constexpr const char* kInstallFormat = "Cannot install service (%d)";
constexpr const char* kUninstallFormat = "Cannot uninstall service (%d)";
constexpr const char* kStartFormat = "Cannot start service (%d)";
constexpr const char* kStopFormat = "Cannot stop service (%d)";

// The name goes into the path unescaped, so callers run ValidServiceName first; it admits no
// slash, which keeps the file inside the unit folder.
std::string UnitPath(const std::string& name) { return SystemdUnitFolder() + "/" + name + ".service"; }

bool UnitInstalled(const std::string& name) { return ::access(UnitPath(name).c_str(), F_OK) == 0; }

// Only exit status 0 counts as active, so a systemctl that could not be run reads as inactive too.
bool UnitActive(const std::string& name)
{
    std::string output;
    return RunSystemctl({"is-active", "--quiet", name + ".service"}, &output) == 0;
}

int FileError(int err) { return (err == EACCES || err == EPERM || err == EROFS) ? kServiceAccessDenied : err; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Turns a failed systemctl run into the error number to print.
int SystemctlError(int status, const std::string& output)
{
    // A negative status is RunSystemctl's negated errno: -2 becomes 2 (ENOENT).
    if (status < 0)
        return -status;
    // The missing first letter lets one search match both "Permission denied" and "permission
    // denied".
    if (Contains(output, "Access denied") || Contains(output, "authentication required") ||
        Contains(output, "ermission denied"))
        return kServiceAccessDenied;
    if (Contains(output, "not found") || Contains(output, "does not exist"))
        return kServiceDoesNotExist;
    return status;
}

// Prints the error and passes its number on, so each failure is one line.
int Fail(int error, const char* format)
{
    ReportServiceError(error, format);
    return error;
}

int FailSystemctl(int status, const std::string& output, const char* format)
{
    // systemctl's own words help the administrator; our text goes to stdout.
    if (!output.empty())
        std::fputs(output.c_str(), stderr);
    return Fail(SystemctlError(status, output), format);
}

// A unit file takes a path as one word only when nothing in it is special;
// otherwise it is quoted, and '%' (specifiers) and '$' (variables) are doubled.
std::string ExecWord(const std::string& path)
{
    // An empty path starts as not plain and comes out as a pair of quotes. For example, /opt/a b$
    // has a space and a dollar sign, so it becomes "/opt/a b$$" with the quotes included.
    bool plain = !path.empty();
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+'))
            plain = false;
    if (plain)
        return path;
    std::string word = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            word.push_back('\\');
        if (c == '%' || c == '$')
            word.push_back(c);
        word.push_back(c);
    }
    word.push_back('"');
    return word;
}

} // namespace

std::string ServiceErrorText(int error, const std::string& format)
{
    switch (error) {
    case kServiceAccessDenied:
        return "Access is denied. You do not have access rights.\n";
    case kServiceAlreadyRunning:
        return "An instance of the service is already running.\n";
    case kServiceDoesNotExist:
        return "The specified service does not exist as an installed service.\n";
    case kServiceNotActive:
        return "The service has not been started.\n";
    case kServiceNotStartedByManager:
        return "The service process could not connect to the service controller.\n"
               "Use the '-start' to start the service.\n";
    case kServiceMarkedForDelete:
        return "The specified service has been marked for deletion.\n";
    case kServiceExists:
        return "The specified service already exists.\n";
    default:
        break;
    }
    // The format is handed to snprintf as it is, so it must take exactly one int; longer text is
    // cut to 255 characters.
    char text[256];
    std::snprintf(text, sizeof text, format.empty() ? "Error %d\n" : format.c_str(), error);
    return text;
}

void ReportServiceError(int error, const std::string& format)
{
    std::fputs(ServiceErrorText(error, format).c_str(), stdout);
    std::fflush(stdout);
}

bool ValidServiceName(const std::string& name)
{
    // A leading dash would make systemctl read the name as an option. With 200 characters at most,
    // adding ".service" gives 208, below the usual 255-byte limit for a file name.
    if (name.empty() || name.size() > 200 || name[0] == '-' || name[0] == '.')
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '.' || c == '@' || c == '-'))
            return false;
    return true;
}

std::string SystemdUnitFolder()
{
    // A variable that is set but empty counts as unset.
    const char* dir = std::getenv("VELTO_SYSTEMD_DIR");
    return (dir && *dir) ? dir : "/etc/systemd/system";
}

// Type=notify makes systemd treat the start as finished only once the process reports readiness.
// The -service argument is the one DispatchCommandLine routes to RunServiceDispatcher.
std::string ServiceUnitText(const std::string& exePath)
{
    return std::string("[Unit]\n"
                       "Description=") +
           kServiceDisplayName +
           "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           ExecWord(exePath) +
           " -service\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int InstallService(const std::string& name)
{
    if (!ValidServiceName(name))
        return Fail(kServiceInvalidName, kInstallFormat);
    std::string exe = ExecutablePath();
    // ENOENT stands in when errno is 0, since returning 0 would mean success.
    if (exe.empty())
        return Fail(errno ? errno : ENOENT, kInstallFormat);

    std::string path = UnitPath(name);
    // O_EXCL: an existing unit is never overwritten, not even by a racing install.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(errno == EEXIST ? kServiceExists : FileError(errno), kInstallFormat);
    bool written = WriteWholeFd(fd, ServiceUnitText(exe));
    // Saved at once because close may overwrite errno. A close error counts only if the write
    // succeeded, so the first failure is the one reported.
    int writeErr = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        writeErr = errno;
    }
    if (!written) {
        ::unlink(path.c_str());
        return Fail(FileError(writeErr), kInstallFormat);
    }

    std::string output;
    int status = RunSystemctl({"daemon-reload"}, &output);
    if (status == 0)
        status = RunSystemctl({"enable", name + ".service"}, &output);
    if (status != 0) {
        // A failed install leaves nothing behind.
        ::unlink(path.c_str());
        // A separate string, so that this clean-up run does not replace the output of the command
        // that failed, which is reported next.
        std::string ignored;
        RunSystemctl({"daemon-reload"}, &ignored);
        return FailSystemctl(status, output, kInstallFormat);
    }
    return 0;
}

int UninstallService(const std::string& name)
{
    if (!ValidServiceName(name))
        return Fail(kServiceInvalidName, kUninstallFormat);
    // A unit that is still active though its file is gone is reported as marked for deletion.
    if (!UnitInstalled(name))
        return Fail(UnitActive(name) ? kServiceMarkedForDelete : kServiceDoesNotExist, kUninstallFormat);
    // Checked first so that a refused removal does not leave the unit disabled.
    if (::access(SystemdUnitFolder().c_str(), W_OK) != 0)
        return Fail(FileError(errno), kUninstallFormat);

    std::string output;
    int status = RunSystemctl({"disable", name + ".service"}, &output);
    if (status != 0)
        return FailSystemctl(status, output, kUninstallFormat);
    if (::unlink(UnitPath(name).c_str()) != 0)
        return Fail(FileError(errno), kUninstallFormat);
    // Makes systemd drop the deleted unit. If this fails, the error is returned although the file
    // is already gone.
    status = RunSystemctl({"daemon-reload"}, &output);
    if (status != 0)
        return FailSystemctl(status, output, kUninstallFormat);
    return 0;
}

int StartService(const std::string& name)
{
    if (!ValidServiceName(name))
        return Fail(kServiceInvalidName, kStartFormat);
    bool active = UnitActive(name);
    if (!UnitInstalled(name))
        return Fail(active ? kServiceMarkedForDelete : kServiceDoesNotExist, kStartFormat);
    if (active)
        return Fail(kServiceAlreadyRunning, kStartFormat);
    std::string output;
    int status = RunSystemctl({"start", name + ".service"}, &output);
    if (status != 0)
        return FailSystemctl(status, output, kStartFormat);
    return 0;
}

int StopService(const std::string& name)
{
    if (!ValidServiceName(name))
        return Fail(kServiceInvalidName, kStopFormat);
    // Activity alone decides here, so a running service whose unit file was removed can still be
    // stopped. The file is looked up only to choose the error.
    bool active = UnitActive(name);
    if (!active)
        return Fail(UnitInstalled(name) ? kServiceNotActive : kServiceDoesNotExist, kStopFormat);
    std::string output;
    int status = RunSystemctl({"stop", name + ".service"}, &output);
    if (status != 0)
        return FailSystemctl(status, output, kStopFormat);
    return 0;
}

// Returns the exit status, 128 plus the signal number for a killed child (SIGTERM, 15, gives 143),
// or a negated errno when the run itself failed. On those early failures the output may be left
// untouched.
int RunSystemctl(const std::vector<std::string>& args, std::string* output)
{
    int pipeFd[2];
    // Close-on-exec keeps the child from inheriting the original pipe ends; the duplicates made on
    // 1 and 2 stay open in it.
    if (::pipe2(pipeFd, O_CLOEXEC) != 0)
        return -errno;

    std::vector<char*> argv;
    std::string program = "systemctl";
    argv.push_back(program.data());
    // argv needs writable strings, and its pointers lead into these copies, so the vector must
    // neither change nor go away before the spawn.
    std::vector<std::string> copies(args);
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input from /dev/null gives the child end of file at once instead of the terminal's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 2);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    // The parent's write end has to be closed before reading, because the pipe reaches end of file
    // only when no writer is left.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFd[1]);
    // posix_spawnp returns its error number directly, so rc is used here and not errno.
    if (rc != 0) {
        ::close(pipeFd[0]);
        return -rc;
    }

    *output = ReadWholeFd(pipeFd[0]);
    ::close(pipeFd[0]);

    // Waiting comes after the output is drained: a child blocked on a full pipe would never exit.
    // A wait interrupted by a signal is retried.
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR)
            return -errno;
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    return 128 + (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
}
