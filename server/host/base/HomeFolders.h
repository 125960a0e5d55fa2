// Where the server keeps its files. Run from a build folder it keeps everything
// beside the executable; the packaged service is given folders of its own by
// its unit's environment: VELTO_CONFIG_DIR (settings and key), VELTO_LOG_DIR
// (program log) and VELTO_STATE_DIR (crash logs and dumps, the working folder).
#pragma once

#include <string>

struct THomeFolders {
    std::string Config;
    std::string Logs;
    std::string State;
};

// Each folder from its variable when that holds an absolute path of sane
// length, else exeFolder. getenv is a parameter so that tests need no globals.
THomeFolders ResolveHomeFolders(const std::string& exeFolder, const char* (*getenv)(const char*));

// The process-wide folders, set once by main before anything is opened.
void SetHomeFolders(const THomeFolders& folders);
const THomeFolders& HomeFolders();

// "VeltoServer.log" in the log folder: the base name the program log dates.
std::string ProgramLogBaseName();
