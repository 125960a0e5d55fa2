/*
 * Installs, removes, starts and stops the server as a systemd unit by writing a unit file and
 * running systemctl. Each command checks the name first, then the state of the unit, and only then
 * changes something; it returns 0 or an error number after printing one message to standard
 * output. Whether a unit is installed is asked of systemd and then of the unit folders, while
 * whether it runs is asked of systemctl alone, so a unit can be active with its file gone.
 * Failures of systemctl and of file calls are mapped to the service error numbers, for which one
 * function holds the texts. VELTO_SYSTEMD_DIR replaces the unit folders and turns off the question
 * to systemd about where a unit lies.
 */
#include "host/service/ServiceCommands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/base/ProcessInfo.h"
#include "host/base/ServiceIo.h"

extern char** environ;

namespace {

// These formats are used only for error numbers that have no sentence of their own in
// ServiceErrorText; each must hold exactly one %d.
constexpr const char* kInstallFormat = "Cannot install service (%d)";
constexpr const char* kUninstallFormat = "Cannot uninstall service (%d)";
constexpr const char* kStartFormat = "Cannot start service (%d)";
constexpr const char* kStopFormat = "Cannot stop service (%d)";

std::string UnitPath(const std::string& name) { return SystemdUnitFolder() + "/" + name + ".service"; }

// An empty variable counts as not set, the same rule as in SystemdUnitFolder; the two must agree.
bool TestUnitFolder()
{
    const char* dir = std::getenv("VELTO_SYSTEMD_DIR");
    return dir && *dir;
}

// With a replaced unit folder systemd is not asked, or a unit of the real system would be found in
// its place.
std::string InstalledUnit(const std::string& name)
{
    return FindUnitFile(name, SystemdUnitFolders(), !TestUnitFolder());
}

bool UnitInstalled(const std::string& name) { return !InstalledUnit(name).empty(); }

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    // Compares device and inode, so two paths that reach one file through links count as the same.
    // A file that cannot be read by stat makes the answer false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Prints text (ending in a line break) and passes the error on.
int Refuse(int error, const std::string& text)
{
    // Flushed at once, so that the text is out before anything else the process prints or does.
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return error;
}

bool UnitActive(const std::string& name)
{
    std::string output;
    // is-active exits with 0 only for an active unit. A systemctl that could not be run gives a
    // negative number and so counts as not active.
    return RunSystemctl({"is-active", "--quiet", name + ".service"}, &output) == 0;
}

// A read-only file system is reported as denied access too; other errno values are passed on and
// printed as numbers.
int FileError(int err) { return (err == EACCES || err == EPERM || err == EROFS) ? kServiceAccessDenied : err; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Turns a failed systemctl run into the error number to print.
int SystemctlError(int status, const std::string& output)
{
    // Negative means systemctl never ran: RunSystemctl returns -2 for ENOENT, and this makes it 2
    // again.
    if (status < 0)
        return -status;
    // The first letter of "permission" is left out so that both spellings match.
    if (Contains(output, "Access denied") || Contains(output, "authentication required") ||
        Contains(output, "ermission denied"))
        return kServiceAccessDenied;
    if (Contains(output, "not found") || Contains(output, "does not exist"))
        return kServiceDoesNotExist;
    // Nothing recognised: the exit status itself is printed, for example "Cannot start service
    // (1)".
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
// otherwise it is quoted, and '%' (specifiers) is doubled. In a command line
// '$' (variables) is doubled too.
std::string UnitWord(const std::string& path, bool command)
{
    // An empty path is not plain, so it comes out as "" in quotes and still stands as one word.
    bool plain = !path.empty();
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' ||
              c == '='))
            plain = false;
    if (plain)
        return path;
    std::string word = "\"";
    for (char c : path) {
        // Quote and backslash get a backslash, while '%' and '$' are escaped by doubling.
        // "/srv/50% off" becomes "/srv/50%% off" in quotes.
        if (c == '"' || c == '\\')
            word.push_back('\\');
        if (c == '%' || (command && c == '$'))
            word.push_back(c);
        word.push_back(c);
    }
    word.push_back('"');
    return word;
}

// "/opt/velto/VeltoServer" gives "/opt/velto", "/VeltoServer" gives "/", and a bare file name
// gives ".".
std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool UnderHomes(const std::string& folder)
{
    for (const char* home : {"/home", "/root", "/run/user"}) {
        std::string prefix(home);
        // The slash after the prefix keeps "/homework" from counting as a folder under "/home".
        if (folder == prefix || folder.rfind(prefix + "/", 0) == 0)
            return true;
    }
    return false;
}

// 0 when the service may run as user; refused: unknown users and root.
int CheckServiceUser(const std::string& user)
{
    if (user.empty() || user.size() > 64)
        return kServiceInvalidAccount;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwnam_r returns 0 for an unknown user as well and only leaves found null, so both are
    // tested. Root is recognised by uid 0, whatever the account is called.
    if (::getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found || found->pw_uid == 0)
        return kServiceInvalidAccount;
    return 0;
}

} // namespace

// Known numbers have a fixed sentence and ignore format; the rest are printed through format, or
// as "Error 5" for 5 when format is empty. The result ends in a line break in every case.
std::string ServiceErrorText(int error, const std::string& format)
{
    switch (error) {
    case kServiceAccessDenied: return "Access is denied. You do not have access rights.\n";
    case kServiceAlreadyRunning: return "An instance of the service is already running.\n";
    case kServiceDoesNotExist: return "The specified service does not exist as an installed service.\n";
    case kServiceNotActive: return "The service has not been started.\n";
    case kServiceNotStartedByManager:
        return "The service process could not connect to the service controller.\n"
               "Use the '-start' to start the service.\n";
    case kServiceMarkedForDelete: return "The specified service has been marked for deletion.\n";
    case kServiceExists: return "The specified service already exists.\n";
    default: break;
    }
    char text[256];
    // format is used as a printf format with one int, so it must come from the program's own
    // constants and not from input. Longer text is cut to 255 characters.
    std::snprintf(text, sizeof text, format.empty() ? "Error %d\n" : format.c_str(), error);
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    return line;
}

void ReportServiceError(int error, const std::string& format)
{
    std::fputs(ServiceErrorText(error, format).c_str(), stdout);
    std::fflush(stdout);
}

// The name becomes part of a file path and a systemctl argument. Without '/' it cannot leave the
// unit folder, and without a leading '-' it cannot be read as an option.
bool ValidServiceName(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name[0] == '-' || name[0] == '.')
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '.' || c == '@' || c == '-'))
            return false;
    return true;
}

std::string DefaultServiceName(const std::string& exeFolder)
{
    // Thus a plain -start from the packaged executable addresses the package's unit, and from a
    // copy elsewhere the unit that -install writes by default.
    return IsPackagedExeFolder(exeFolder) ? kPackagedServiceName : kDefaultServiceName;
}

// The folder -install writes to and -uninstall removes from; SystemdUnitFolders is the wider list
// used only for looking.
std::string SystemdUnitFolder()
{
    const char* dir = std::getenv("VELTO_SYSTEMD_DIR");
    return (dir && *dir) ? dir : "/etc/systemd/system";
}

std::vector<std::string> SystemdUnitFolders()
{
    if (TestUnitFolder())
        return {SystemdUnitFolder()};
    // The folder for local units comes first, since FindUnitFile returns the first hit and systemd
    // also prefers it.
    return {"/etc/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system"};
}

std::string FindUnitFile(const std::string& name, const std::vector<std::string>& folders, bool askSystemd)
{
    if (askSystemd) {
        std::string output;
        // systemd knows the file it really loaded, also from folders that are not in our list. For
        // an unknown unit the value is empty and the search below decides.
        if (RunSystemctl({"show", "-p", "FragmentPath", "--value", name + ".service"}, &output) == 0) {
            while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
                output.pop_back();
            // Accepted only as one line with an absolute path to an existing file, so a stale
            // answer after a removal falls through to the folders.
            if (!output.empty() && output.front() == '/' && output.find('\n') == std::string::npos &&
                ::access(output.c_str(), F_OK) == 0)
                return output;
        }
    }
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + name + ".service";
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    return "";
}

std::string ServiceUnitText(const TServiceUnit& unit)
{
    std::string writable;
    std::string environment;
    // With folders given, the service may write to the log and state folders and gets all three in
    // its environment. Without them, the folder of the executable is the one it can write to.
    if (unit.Folders) {
        // Settings stay read-only for the service; it writes only its log and crash files.
        const THomeFolders& f = *unit.Folders;
        writable = UnitWord(f.Logs, false) + " " + UnitWord(f.State, false);
        // Name and path are quoted together as one word. '=' counts as plain, so
        // VELTO_LOG_DIR=/var/log/velto stays without quotes.
        environment = "Environment=" + UnitWord("VELTO_CONFIG_DIR=" + f.Config, false) + "\n" +
                      "Environment=" + UnitWord("VELTO_LOG_DIR=" + f.Logs, false) + "\n" +
                      "Environment=" + UnitWord("VELTO_STATE_DIR=" + f.State, false) + "\n";
    } else {
        writable = UnitWord(FolderOf(unit.ExePath), false);
    }
    // An executable kept under a home folder must stay visible to the service.
    const std::string& firstWritable = unit.Folders ? unit.Folders->Logs : FolderOf(unit.ExePath);
    // "yes" would make the home folders look empty to the service; "read-only" keeps them visible,
    // and ReadWritePaths opens the writable folders in them.
    const char* protectHome = UnderHomes(firstWritable) ? "read-only" : "yes";

    // Parts of this text rely on the service's behaviour: Type=notify waits for the READY=1 it
    // sends, and Restart=on-failure acts on the exit code 1 of a failed start-up.
    // ProtectSystem=strict makes the file system read-only apart from ReadWritePaths, so a new
    // folder the server writes to must be added there.
    return std::string("[Unit]\n"
                       "Description=") +
           kServiceDisplayName +
           "\n"
           "Wants=network-online.target\n"
           "After=network-online.target postgresql.service\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           UnitWord(unit.ExePath, true) +
           " -service\n"
           "User=" +
           unit.User + "\n" + environment +
           "UMask=0027\n"
           "Restart=on-failure\n"
           "WatchdogSec=30\n"
           // READY=1 waits for the database: a start that cannot reach it
           // fails after this long and Restart= tries again.
           "TimeoutStartSec=90\n"
           "LimitNOFILE=65536\n"
           "NoNewPrivileges=yes\n"
           "ProtectSystem=strict\n"
           "ReadWritePaths=" +
           writable +
           "\n"
           "ProtectHome=" +
           protectHome +
           "\n"
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "RemoveIPC=yes\n"
           "PrivateMounts=yes\n"
           "ProtectProc=invisible\n"
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
           "SystemCallArchitectures=native\n"
           "CapabilityBoundingSet=\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// All refusals come before the file is created; from then on each failure removes the file again.
int InstallService(const std::string& name, const std::string& user)
{
    if (!ValidServiceName(name))
        return Fail(kServiceInvalidName, kInstallFormat);
    if (int error = CheckServiceUser(user))
        return Fail(error, kInstallFormat);
    std::string exe = ExecutablePath();
    // ENOENT stands in when errno is 0, because returning 0 would read as success.
    if (exe.empty())
        return Fail(errno ? errno : ENOENT, kInstallFormat);
    // A unit of the same name anywhere systemd looks would be shadowed by
    // ours in /etc, or would shadow it; the packaged one is the package's.
    if (UnitInstalled(name))
        return Fail(kServiceExists, kInstallFormat);
    // The name stays reserved also while the package is not installed.
    if (name == kPackagedServiceName)
        return Refuse(kServiceExists, std::string(kPackagedServiceName) +
                                          " is the name of the packaged service; choose another name.\n");
    const std::string packaged = InstalledUnit(kPackagedServiceName);
    // Both must hold: the packaged unit exists and this executable is the packaged file. A copy of
    // the program elsewhere may be installed beside it.
    if (!packaged.empty() && SameFile(exe, std::string(kPackagedExeFolder) + "/VeltoServer"))
        return Refuse(kServiceExists, "This program already runs as the packaged service " +
                                          std::string(kPackagedServiceName) + " (" + packaged + ").\n");

    std::string path = UnitPath(name);
    // O_EXCL: an existing unit is never overwritten, not even by a racing install.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(errno == EEXIST ? kServiceExists : FileError(errno), kInstallFormat);
    // No folders are passed, so the unit sets no VELTO_ variables and the folder of the executable
    // is writable.
    bool written = WriteWholeFd(fd, ServiceUnitText(TServiceUnit{exe, user, std::nullopt}));
    // Saved before close, which may change errno.
    int writeErr = errno;
    // close can be the first to report a failed write. An earlier write error is kept, as it is
    // the cause.
    if (::close(fd) != 0 && written) {
        written = false;
        writeErr = errno;
    }
    // The file is certainly ours to delete here, because O_EXCL let the open succeed only by
    // creating it.
    if (!written) {
        ::unlink(path.c_str());
        return Fail(FileError(writeErr), kInstallFormat);
    }

    // systemd has to read the new file before it is enabled; enable is skipped when the reload
    // failed.
    std::string output;
    int status = RunSystemctl({"daemon-reload"}, &output);
    if (status == 0)
        status = RunSystemctl({"enable", name + ".service"}, &output);
    if (status != 0) {
        // A failed install leaves nothing behind.
        ::unlink(path.c_str());
        // A separate string, so that the output of the failed command is still there to be
        // printed.
        std::string ignored;
        RunSystemctl({"daemon-reload"}, &ignored);
        return FailSystemctl(status, output, kInstallFormat);
    }
    return 0;
}

// Does not stop a running service: it goes on without a unit file, and until it is stopped the
// other commands report it as marked for deletion.
int UninstallService(const std::string& name)
{
    if (!ValidServiceName(name))
        return Fail(kServiceInvalidName, kUninstallFormat);
    const std::string unit = InstalledUnit(name);
    if (unit.empty())
        return Fail(UnitActive(name) ? kServiceMarkedForDelete : kServiceDoesNotExist, kUninstallFormat);
    // Only units -install writes are ours to remove; a package's stays with it.
    if (!SameFile(unit, UnitPath(name)))
        return Refuse(kServiceAccessDenied, unit + " was not written by -install; it stays.\n");
    // Checked first so that a refused removal does not leave the unit disabled.
    if (::access(SystemdUnitFolder().c_str(), W_OK) != 0)
        return Fail(FileError(errno), kUninstallFormat);

    std::string output;
    // Disabled while the file still exists, since systemctl takes the links to remove from its
    // [Install] section.
    int status = RunSystemctl({"disable", name + ".service"}, &output);
    if (status != 0)
        return FailSystemctl(status, output, kUninstallFormat);
    if (::unlink(UnitPath(name).c_str()) != 0)
        return Fail(FileError(errno), kUninstallFormat);
    // Without the reload systemd would go on using the definition it has in memory.
    status = RunSystemctl({"daemon-reload"}, &output);
    if (status != 0)
        return FailSystemctl(status, output, kUninstallFormat);
    return 0;
}

int StartService(const std::string& name)
{
    if (!ValidServiceName(name))
        return Fail(kServiceInvalidName, kStartFormat);
    // Asked before the file check, because an active unit without a file gets a different message
    // from an unknown one.
    bool active = UnitActive(name);
    if (!UnitInstalled(name))
        return Fail(active ? kServiceMarkedForDelete : kServiceDoesNotExist, kStartFormat);
    if (active)
        return Fail(kServiceAlreadyRunning, kStartFormat);
    std::string output;
    // Returns only when the start-up has finished or failed, as the unit is of Type=notify; a wait
    // for the database is felt here.
    int status = RunSystemctl({"start", name + ".service"}, &output);
    if (status != 0)
        return FailSystemctl(status, output, kStartFormat);
    return 0;
}

int StopService(const std::string& name)
{
    if (!ValidServiceName(name))
        return Fail(kServiceInvalidName, kStopFormat);
    bool active = UnitActive(name);
    // The unit file matters only for the choice of message when nothing runs. An active service
    // can be stopped even after its file was removed.
    if (!active)
        return Fail(UnitInstalled(name) ? kServiceNotActive : kServiceDoesNotExist, kStopFormat);
    std::string output;
    int status = RunSystemctl({"stop", name + ".service"}, &output);
    if (status != 0)
        return FailSystemctl(status, output, kStopFormat);
    return 0;
}

// Runs systemctl without a shell and waits for it. Returns its exit status, or a negative errno
// when it could not be run; output then holds standard output and standard error of this run
// alone, replacing what was there.
int RunSystemctl(const std::vector<std::string>& args, std::string* output)
{
    int pipeFd[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies made by dup2 below do not
    // carry the flag and stay open.
    if (::pipe2(pipeFd, O_CLOEXEC) != 0)
        return -errno;

    std::vector<char*> argv;
    std::string program = "systemctl";
    argv.push_back(program.data());
    // argv needs writable char pointers, so the arguments are copied. The pointers lead into these
    // strings, which must not change or go away before the spawn.
    std::vector<std::string> copies(args);
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input systemctl finds no answer to read there and cannot wait for
    // one.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 2);
    pid_t pid = 0;
    // The error comes back as the result, not in errno. Our own write end is closed right after,
    // or the read below would never see the end of the output.
    int rc = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFd[1]);
    if (rc != 0) {
        ::close(pipeFd[0]);
        return -rc;
    }

    *output = ReadWholeFd(pipeFd[0]);
    ::close(pipeFd[0]);

    // Waited for only after the output was read to its end: a child blocked on a full pipe would
    // never exit.
    int wstatus = 0;
    // A signal may interrupt the wait; giving up then would leave the child unreaped.
    while (::waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR)
            return -errno;
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    // Death by a signal is given as the shell does it: signal 9 becomes 137, so it can never pass
    // for success.
    return 128 + (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
}
