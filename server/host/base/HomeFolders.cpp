/*
 * Picks three folders from environment values, falling back to the executable's folder for a value
 * that is unset, relative or too long, and holds the result in one process-wide value. That value
 * has no lock, so it must be set before other threads read it.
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
    // "/srv/logs//" becomes "/srv/logs"; a lone "/" stays, since stripping it would leave an empty
    // path.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}
} // namespace

THomeFolders ResolveHomeFolders(const std::string& exeFolder, const char* (*getenv)(const char*))
{
    const std::string beside = exeFolder.empty() ? "." : exeFolder;
    return THomeFolders{FolderFrom(getenv("VELTO_CONFIG_DIR"), beside), FolderFrom(getenv("VELTO_LOG_DIR"), beside),
                        FolderFrom(getenv("VELTO_STATE_DIR"), beside)};
}

void SetHomeFolders(const THomeFolders& folders) { g_folders = folders; }
const THomeFolders& HomeFolders() { return g_folders; }

std::string ProgramLogBaseName() { return g_folders.Logs + "/VeltoServer.log"; }
