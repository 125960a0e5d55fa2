// Runs a program of the build as a child process with its own working folder
// and extra environment, collecting what it prints and how it ended.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct TChildResult {
    int ExitCode = -1; // -1 when it ended by a signal
    int Signal = 0;
    std::string Output; // stdout and stderr together
    std::string Stdout;
};

using TEnvList = std::vector<std::pair<std::string, std::string>>;

class TChildProcess {
public:
    // Starts program with args (argv[0] is the program), cwd and env added to ours.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const TEnvList& env);
    ~TChildProcess();
    pid_t pid() const { return pid_; }
    // Waits at most timeoutMs (then kills it) and collects the output.
    TChildResult Wait(int timeoutMs);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

// Start + Wait.
TChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const TEnvList& env = {}, int timeoutMs = 30000);

// Path of a program the build put beside the test binaries.
std::string TestProgramPath(const std::string& name);

// The service manager's end of NOTIFY_SOCKET: a datagram socket at path.
class TNotifyListener {
public:
    explicit TNotifyListener(const std::string& path);
    ~TNotifyListener();
    bool bound() const { return bound_; }
    // Collects messages until one contains part; false after timeoutMs.
    bool WaitFor(const std::string& part, int timeoutMs);
    std::vector<std::string> messages;

private:
    int fd_ = -1;
    bool bound_ = false;
};

// Today's name of a dated log ("VeltoServer.log" -> "VeltoServer_YYYY_MM_DD.log").
std::string TodaysLogName(const std::string& baseName);

// A TCP port free on every address right now, below the ephemeral ports (TestEnv.h).
int FreePort();

// The texts follow one another in the log from the given offset; "" when they
// do, else the first one missing in that order.
std::string MissingInOrder(const std::string& log, size_t from, const std::vector<std::string>& texts);
