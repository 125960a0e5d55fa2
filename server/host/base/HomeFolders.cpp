/*
 * Works out the folders for settings, logs and state, and holds the process-wide choice.
 * ResolveHomeFolders only computes a result; SetHomeFolders has to store it before HomeFolders or
 * ProgramLogBaseName return anything but the current directory. The store has no lock, so it
 * belongs before other threads start reading.
 */
#include "host/base/HomeFolders.h"

#include <climits>

namespace {
THomeFolders g_folders{".", ".", "."};

std::string FolderFrom(const char* value, const std::string& fallback)
{
    // A relative folder would depend on where the service manager started us.
    if (!value || value[0] != '/')
        return fallback;
    std::string folder(value);
    if (folder.size() >= PATH_MAX / 2)
        return fallback;
    // "/var/log/velto//" becomes "/var/log/velto", while the root "/" keeps its one slash.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}
} // namespace

THomeFolders PackagedHomeFolders() { return THomeFolders{"/etc/velto", "/var/log/velto", "/var/lib/velto"}; }

bool IsPackagedExeFolder(const std::string& exeFolder) { return exeFolder == kPackagedExeFolder; }

THomeFolders ResolveHomeFolders(const std::string& exeFolder, const char* (*getenv)(const char*))
{
    const std::string beside = exeFolder.empty() ? "." : exeFolder;
    // Each variable is judged by itself, so one folder can come from the environment and the other
    // two from here.
    const THomeFolders fallback = IsPackagedExeFolder(exeFolder) ? PackagedHomeFolders()
                                                                 : THomeFolders{beside, beside, beside};
    return THomeFolders{FolderFrom(getenv("VELTO_CONFIG_DIR"), fallback.Config),
                        FolderFrom(getenv("VELTO_LOG_DIR"), fallback.Logs),
                        FolderFrom(getenv("VELTO_STATE_DIR"), fallback.State)};
}

void SetHomeFolders(const THomeFolders& folders) { g_folders = folders; }
const THomeFolders& HomeFolders() { return g_folders; }

std::string ProgramLogBaseName() { return g_folders.Logs + "/VeltoServer.log"; }
