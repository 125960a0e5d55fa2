/*
 * Runs a program as a child with stdout and stderr on two pipes, then gathers its output and the
 * way it ended. Start forks and fills pid_ and the two read ends; Wait drains both pipes until
 * they close or time runs out, reaps the child and clears pid_, so it follows a successful Start,
 * once. RunChild does both. The rest is a datagram listener that keeps what it receives, and small
 * helpers for paths, log names, ports and text order.
 */
#include "ServiceTestProcess.h"

#include "TestEnv.h"

#include "log/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// args becomes the whole argv, so its first element has to be the program's name; program is only
// the path to execute. A failed chdir or execv is not reported here but shows up in Wait as exit
// code 126 or 127.
bool TChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const TEnvList& env)
{
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    pid_ = ::fork();
    // The descriptors dup2 makes do not carry O_CLOEXEC, so 0, 1 and 2 survive execv while the
    // pipe ends themselves close there.
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        for (const auto& [name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        // The child must not inherit a signal mask a test may have set.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    return pid_ > 0;
}

TChildProcess::~TChildProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        ::close(outFd_);
    if (errFd_ >= 0)
        ::close(errFd_);
}

TChildResult TChildProcess::Wait(int timeoutMs)
{
    TChildResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true, errOpen = true;
    // A stream ends once its last write end is closed, which is why Start closes the parent's own
    // copies.
    while (outOpen || errOpen) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            ::kill(pid_, SIGKILL);
            break;
        }
        // poll ignores a negative descriptor, so a finished stream drops out. revents starts at 0
        // each turn, so after EINTR nothing is read and the loop tries again with the time left.
        pollfd fds[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
        if (::poll(fds, 2, left) < 0 && errno != EINTR)
            break;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents)
                continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            result.Output.append(buf, static_cast<size_t>(n));
            if (i == 0)
                result.Stdout.append(buf, static_cast<size_t>(n));
        }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The pid is reaped and may be reused, so the destructor must not signal it.
    pid_ = -1;
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.Signal = WTERMSIG(status);
    return result;
}

TChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const TEnvList& env, int timeoutMs)
{
    TChildProcess child;
    if (!child.Start(program, args, cwd, env))
        return {};
    return child.Wait(timeoutMs);
}

std::string TestProgramPath(const std::string& name) { return std::string(VELTO_BINARY_DIR) + "/tests/" + name; }

TNotifyListener::TNotifyListener(const std::string& path)
{
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

TNotifyListener::~TNotifyListener()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// A message is tested once, on arrival: one taken by an earlier call stays in messages but cannot
// satisfy a later call.
bool TNotifyListener::WaitFor(const std::string& part, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            continue;
        messages.emplace_back(buf, static_cast<size_t>(n));
        if (messages.back().find(part) != std::string::npos)
            return true;
    }
    return false;
}

std::string TodaysLogName(const std::string& baseName)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
    return CLogFile::DatedName(baseName, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The shared chooser keeps below the ephemeral ports: a port the kernel had
// just handed out here was taken, at times, by the server's own connection to
// PostgreSQL before its bind.
int FreePort() { return FreeLocalPort(); }

// With the log "ab cd" and the texts "cd", "ab", the match of "cd" moves from to 5, so "ab" is
// returned.
std::string MissingInOrder(const std::string& log, size_t from, const std::vector<std::string>& texts)
{
    for (const std::string& t : texts) {
        from = log.find(t, from);
        if (from == std::string::npos)
            return t;
        // Going past the match makes a text listed twice need two occurrences.
        from += t.size();
    }
    return "";
}
