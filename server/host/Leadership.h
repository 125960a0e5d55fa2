// The lead among several servers of one exchange (setting LeaderLock): a
// standby waits for the lock without listening; the leader watches its lock
// and ends the process at once when it is lost, which closes its ports and
// every client before another server can have taken the lead.
#pragma once

#include <string>

class TManualEvent;

// Whether the exchange serves here as the leader (always true without
// LeaderLock once it listens). Answers GET /leader; callable from any thread.
bool Leading();
// Says the exchange listens now (or stopped listening).
void SetLeading(bool leading);

// Without LeaderLock: true at once. With it: tries the lock every second,
// logging and reporting "standby", until it is taken (true: the watch runs)
// or stop is set (false).
bool WaitForLead(const TManualEvent& stop);
// How long the new leader must still wait before it listens, so that a
// leader that lost its session has stopped for certain (0 without LeaderLock).
int TakeoverWaitLeftMs();
// Gives the lead up after the ports are closed: stops the watch, ends the session.
void EndLead();
