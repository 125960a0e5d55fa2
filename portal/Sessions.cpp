/*
 * Keeps logged-in sessions in one map behind one mutex: Open draws two random tokens and stores a
 * record, Touch finds and renews it, Close drops it. The caller supplies the time, and an expired
 * record stays until its token is touched or Open finds the table full.
 */
#include "portal/Sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

std::string TSessions::RandomToken()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    static const char* const kHex = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) {
        t += kHex[b >> 4];
        t += kHex[b & 15];
    }
    return t;
}

bool SameToken(const std::string& a, const std::string& b)
{
    // Two empty texts do not match, so a token whose generation failed equals nothing.
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Runs under the lock Open already holds, so it must not take mutex_ itself.
void TSessions::Evict(int64_t now)
{
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.lastSeen >= idle_ ? sessions_.erase(it) : std::next(it);
    if (sessions_.size() < kMaxSessions)
        return;
    // Still full of live sessions, hence not empty: begin() is valid.
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (it->second.lastSeen < oldest->second.lastSeen)
            oldest = it;
    sessions_.erase(oldest);
}

std::string TSessions::Open(int clientId, const std::string& shortName, int64_t now)
{
    std::string token = RandomToken(), csrf = RandomToken();
    if (token.empty() || csrf.empty())
        return {};
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_.size() >= kMaxSessions)
        Evict(now);
    sessions_[token] = PortalSession{clientId, shortName, csrf, now};
    return token;
}

std::optional<PortalSession> TSessions::Touch(const std::string& token, int64_t now)
{
    if (token.size() != 64)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end())
        return std::nullopt;
    // With idle_ at 1800, a session last seen at 1000 lives at 2799 and ends at 2800.
    if (now - it->second.lastSeen >= idle_) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.lastSeen = now;
    return it->second;
}

void TSessions::Close(const std::string& token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(token);
}
