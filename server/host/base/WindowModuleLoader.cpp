/*
 * Opens the module by trying two folders in order, loading the first file that exists and asking
 * its entry function for the interface. The outcome, good or bad, is kept in a static, so a failed
 * first attempt is repeated to later callers and not retried.
 */
#include "host/base/WindowModuleLoader.h"

#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

#include "host/base/ProcessInfo.h"

namespace {
struct TLoaded {
    const VeltoWindowInterface* api = nullptr;
    std::string why;
};

std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

TLoaded Load()
{
    TLoaded out;
    std::string path;
    for (const std::string& folder : {FolderOf(ExecutablePath()), std::string(kWindowModuleFolder)}) {
        std::string candidate = folder + "/" + VELTO_WINDOW_MODULE_FILE;
        // A path without a slash gives an empty folder, and joining that would look in the root
        // folder.
        if (!folder.empty() && ::access(candidate.c_str(), F_OK) == 0) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) {
        out.why = std::string(VELTO_WINDOW_MODULE_FILE) + " is not installed (package velto-server-window)";
        return out;
    }
    // RTLD_NOW resolves the module's function symbols here, so a missing library yields a reason
    // instead of a failure at a later call.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* error = ::dlerror();
        out.why = error ? error : path + " cannot be opened";
        return out;
    }
    auto entry = reinterpret_cast<VeltoWindowEntry>(::dlsym(lib, VELTO_WINDOW_ENTRY));
    out.api = entry ? entry(VELTO_WINDOW_INTERFACE_VERSION) : nullptr;
    if (!out.api) {
        out.why = path + (entry ? " speaks another interface version" : " has no " VELTO_WINDOW_ENTRY);
        ::dlclose(lib);
    }
    return out;
}
} // namespace

const VeltoWindowInterface* LoadWindowModule(std::string* why)
{
    static std::once_flag once;
    static TLoaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    if (!loaded.api && why)
        *why = loaded.why;
    return loaded.api;
}
