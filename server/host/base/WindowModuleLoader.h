// Finds and opens the status window module, so that the server itself links
// no Qt and a headless system needs none.
#pragma once

#include <string>

#include "host/gui/WindowModule.h"

// Where the package puts the module.
constexpr const char* kWindowModuleFolder = "/usr/lib/velto-server";

// The module's interface, or nullptr with the reason in *why. Looks beside the
// executable first (a build tree, a copy run by hand), then in the package's
// folder. Opened once per process and never closed.
const VeltoWindowInterface* LoadWindowModule(std::string* why);
