// Start-up and stop of the server inside the process, shared by windowed mode,
// service mode and the settings restart.
#pragma once

#include <string>

class TManualEvent;
class TVeltoServer;

// Signalled means the server is stopping: the network thread leaves its loop
// and the database connection loop of the start-up gives up.
TManualEvent& ShutdownEvent();

// The one server object of the process.
TVeltoServer& Server();

// Log, locale, settings check, database (retried every 10 s until connected or
// stopped), reference data, free orders, network thread. True when the server
// runs; false after a stop request, unusable settings, an empty directory, or
// a port that cannot be opened (then ExchangeProblem says which).
bool InitApplication();
// Stops what InitApplication started and closes the log; safe after a half start.
void DestroyApplication();
// Stop, reset the stop event, repaint, start again (after the settings were saved).
void RestartApplication();

// Why the exchange does not serve although the process runs ("" when it
// serves or has not got that far): its port could not be opened. Windowed
// mode shows it; under the service manager the start-up fails instead.
std::string ExchangeProblem();

// What the status view shows; callable from any thread.
bool DatabaseConnected();
int LoggedInConnections();

// True once the exchange (or TLS) port listens; waits at most waitMs, less
// when the network thread ended.
bool ExchangeListening(int waitMs);
// The service's status line: serving with the logged-in clients, or since
// when the database is down.
std::string ServiceStatusText();
