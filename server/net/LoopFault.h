// A fault thrown out of the network loop, for the tests of its recovery (the
// restart of the thread): only tests and their switch in the host arm it.
#pragma once

#include <cstdint>

class TVeltoTransport;

// The first loop pass of `transport` after its n-th accepted connection
// throws, as a fault would. One transport at a time is armed; 0 disarms.
void ArmLoopFault(const TVeltoTransport& transport, uint64_t afterConnections = 1);

// Called by the loop at the start of every pass: throws when a fault is armed
// for this transport and it has accepted that many connections.
void ThrowArmedLoopFault(const TVeltoTransport& transport, uint64_t accepted);
