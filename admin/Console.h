// Start-up of the console: data-link file, login, connection, lookups.
#pragma once

#include <QString>

#include <memory>

class TDM;
class TMainForm;

// The main window when the console may run (not yet shown), or nullptr when
// the program ends; exitCode then holds its exit code.
std::unique_ptr<TMainForm> StartConsole(TDM& dm, const QString& udlPath, int* exitCode);
