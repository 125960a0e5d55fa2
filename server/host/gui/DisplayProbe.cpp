/*
 * Works out, before Qt starts, whether a window could open, using environment variables and a
 * trial connection to the X server. An explicit platform choice is looked at first, then DISPLAY,
 * then Wayland, and the first one set settles the answer. WindowPossible() must run before the
 * application object exists, because it may set the variable from which Qt picks its platform.
 */
#include "host/gui/DisplayProbe.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include <QFileInfo>
#include <QLibraryInfo>

namespace {
bool Set(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// Opens and closes a connection to the X server, as Qt's X11 platform would.
// libxcb is loaded at run time: it is there wherever Qt's X11 platform is.
bool XDisplayOpens()
{
    if (!Set("DISPLAY"))
        return false;
    void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool ok = false;
    if (connect && hasError && disconnect) {
        // Null makes xcb read DISPLAY itself. A failed connection still yields an object, so the
        // error test decides and the object is released either way.
        void* c = connect(nullptr, nullptr);
        ok = c && hasError(c) == 0;
        if (c)
            disconnect(c);
    }
    dlclose(lib);
    return ok;
}

bool WaylandPlatformInstalled()
{
    const QString dir = QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/");
    return QFileInfo::exists(dir + QStringLiteral("libqwayland-generic.so")) ||
           QFileInfo::exists(dir + QStringLiteral("libqwayland-egl.so"));
}
} // namespace

bool WindowPossible()
{
    if (Set("QT_QPA_PLATFORM")) {
        const std::string platform = std::getenv("QT_QPA_PLATFORM");
        // Only the start is compared, so "xcb" followed by options is probed too.
        return platform.rfind("xcb", 0) != 0 || XDisplayOpens();
    }
    if (Set("DISPLAY"))
        return XDisplayOpens();
    if (Set("WAYLAND_DISPLAY") && WaylandPlatformInstalled()) {
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        return true;
    }
    return false;
}
