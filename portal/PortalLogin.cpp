/*
 * Checks a login in three steps: the throttle is asked about the login and address, the client is
 * read and its password compared, and the outcome is reported to the throttle. mutex_ is held for
 * the throttle steps only, so a slow database doesn't hold up other logins. A blocked attempt and
 * a failed read return early and aren't counted as failures.
 */
#include "portal/PortalLogin.h"

#include "portal/PortalDb.h"
#include "portal/PortalLog.h"
#include "wire/LoginDigest.h"

namespace {
const char* const kFindClient = R"SQL(
SELECT "id", coalesce("ShortName", ''), "Password" FROM "velto_clients"
WHERE "Login" = $1 AND "Login" <> '' AND "Password" IS NOT NULL AND "Password" <> ''
ORDER BY "id" LIMIT 1)SQL";
} // namespace

LoginOutcome TPortalLogin::Check(const std::string& login, const std::string& password, const std::string& address,
                                 int64_t now)
{
    LoginOutcome out;
    const std::string& key = address;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out.blockedSeconds = throttle_.Blocked(login, key, now);
    }
    if (out.blockedSeconds > 0) {
        PortalLog("login refused by the throttle for " + login.substr(0, kMaxLogin) + " from " + address);
        return out;
    }
    bool known = false, match = false;
    // An empty or overlong login, or an overlong password, skips the query and counts as a failure
    // of an unknown login.
    if (login.size() <= kMaxLogin && password.size() <= kMaxPassword && !login.empty()) {
        DbRows r = PortalQuery(kFindClient, {login});
        if (!r.ok) {
            out.databaseDown = true;
            return out;
        }
        if (r.size() == 1) {
            known = true;
            // Both sides through the exchange's digest on a fresh challenge:
            // a comparison in constant time of equal-length texts.
            const std::string challenge = MakeChallenge();
            match = !challenge.empty() &&
                    DigestMatches(LoginDigest(challenge, r.At(0, 2)), LoginDigest(challenge, password));
            if (match) {
                out.clientId = static_cast<int>(r.Int(0, 0));
                out.shortName = r.At(0, 1);
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (match) {
        throttle_.Succeeded(login, key, now);
        PortalLog("login " + login + " (client " + std::to_string(out.clientId) + ") from " + address);
    } else {
        // Cut to 128 characters, since a failed login may be longer and goes to both the throttle
        // and the log.
        const std::string shown = login.substr(0, kMaxLogin);
        for (const std::string& line : TLoginThrottle::LockLines(throttle_.Failed(shown, known, key, now), shown, key))
            PortalLog(line);
        PortalLog("login failed for " + shown + " from " + address);
    }
    return out;
}
