// What one connection may cost the exchange: every network limit in one place
// (docs/security.md and docs/reliability.md list the same table).
#pragma once

#include <cstddef>
#include <cstdint>

namespace NetLimits {
// Received bytes that do not yet end a message; more closes the connection.
constexpr size_t kReceiveBytes = 1u << 20;
// Received complete lines not yet handled; more stops reading the connection
// until they are handled.
constexpr size_t kCommandBacklogBytes = 1u << 20;
// Unsent output of a connection (engine buffer, queued replies and pushes)
// above which its own further commands wait unread until it drains.
constexpr size_t kSoftOutputBytes = 1u << 20;
// Unsent output at which the connection is closed (what others cause it).
constexpr size_t kHardOutputBytes = 64u << 20;
// Commands of one connection handled in one loop pass, by count and by time,
// so that every other connection's commands run in every pass.
constexpr int kCommandsPerPass = 32;
constexpr int kCommandMsPerPass = 5;
// Seconds a logged-in connection may stay silent.
constexpr int kIdleSeconds = 600;
// Seconds a connection has to log in.
constexpr int kLoginSeconds = 60;
// Seconds a connection of the TLS port has to finish its handshake.
constexpr int kTlsHandshakeSeconds = 10;
// Connections not logged in from one peer address; more are closed at accept.
constexpr int kUnloggedPerPeer = 64;
// Milliseconds the listener rests when accept finds no descriptor (or memory).
constexpr int kAcceptRestMs = 200;
// Seconds between two log lines of resting listener.
constexpr int kAcceptRestLogSeconds = 60;
// Freed buffer bytes after which the heap is given back to the system, and
// how often at most (milliseconds).
constexpr size_t kTrimAfterBytes = 1u << 20;
constexpr int64_t kTrimEveryMs = 1000;
// The same while connections are being closed for the memory budget: the
// holes their buffers leave in the heap would otherwise stay resident.
constexpr int64_t kTrimUnderBudgetMs = 50;
} // namespace NetLimits
