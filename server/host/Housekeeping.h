// A thread of its own that deletes the server's old logs and crash files
// (host/base/Retention.h): at the start and then once an hour, at a low
// priority, never on the network thread's time.
#pragma once

// Starts the thread with the process's folders and settings (nothing when it
// runs). A run comes at most once an hour, across restarts of the server too.
void StartHousekeeping();
// Ends the thread and waits for it (a run under way finishes first).
void StopHousekeeping();
