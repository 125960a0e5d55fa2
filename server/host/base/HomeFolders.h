// Where the server keeps its files. Run from a build folder it keeps everything
// beside the executable; the packaged service is given folders of its own by
// its unit's environment: VELTO_CONFIG_DIR (settings and key), VELTO_LOG_DIR
// (program log) and VELTO_STATE_DIR (crash logs and dumps, the working folder).
// The packaged executable (/usr/sbin/VeltoServer) run by hand keeps the
// package's folders: /etc/velto, /var/log/velto, /var/lib/velto, each unless
// its variable names another; nothing is ever written into /usr/sbin.
#pragma once

#include <string>

struct THomeFolders {
    std::string Config;
    std::string Logs;
    std::string State;
};

// Where the package installs the server, and the folders it gives it.
constexpr const char* kPackagedExeFolder = "/usr/sbin";
THomeFolders PackagedHomeFolders();
bool IsPackagedExeFolder(const std::string& exeFolder);

// Each folder from its variable when that holds an absolute path of sane
// length, else the packaged folder (for the packaged executable) or exeFolder.
// getenv is a parameter so that tests need no globals.
THomeFolders ResolveHomeFolders(const std::string& exeFolder, const char* (*getenv)(const char*));

// The process-wide folders, set once by main before anything is opened.
void SetHomeFolders(const THomeFolders& folders);
const THomeFolders& HomeFolders();

// "VeltoServer.log" in the log folder: the base name the program log dates.
std::string ProgramLogBaseName();
