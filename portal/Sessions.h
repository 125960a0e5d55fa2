// Logged-in partners: a random 256-bit token (the cookie) maps to the
// client id, the session's CSRF token and the time of its last request.
// A session ends after SessionIdle quiet seconds or at logout. The table is
// bounded: when full, expired sessions go first, then the longest idle one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

struct PortalSession {
    int clientId = -1;
    std::string shortName;
    std::string csrf;
    int64_t lastSeen = 0;
};

class TSessions {
public:
    static constexpr size_t kMaxSessions = 10000;

    explicit TSessions(int64_t idleSeconds) : idle_(idleSeconds) {}

    // A new session; its token, empty when the random source failed.
    std::string Open(int clientId, const std::string& shortName, int64_t now);
    // The live session of the token, its idle time restarted.
    std::optional<PortalSession> Touch(const std::string& token, int64_t now);
    void Close(const std::string& token);

    // 64 hex digits from the system's strong generator; empty on failure.
    static std::string RandomToken();

private:
    void Evict(int64_t now);

    int64_t idle_;
    std::mutex mutex_;
    std::unordered_map<std::string, PortalSession> sessions_;
};

// Equal texts, compared in time that does not depend on where they differ.
bool SameToken(const std::string& a, const std::string& b);
