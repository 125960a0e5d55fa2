// The partner's login: its exchange Login and Password, checked against
// velto_clients as the exchange checks them (first client by id with that
// exact login; an empty login or password never matches), behind the
// exchange's login throttle with tables of the portal's own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "exchange/LoginThrottle.h"

struct LoginOutcome {
    int clientId = -1; // positive on success
    std::string shortName;
    int64_t blockedSeconds = 0; // > 0: refused by the throttle, not checked
    bool databaseDown = false;
};

class TPortalLogin {
public:
    static constexpr size_t kMaxLogin = 128;
    static constexpr size_t kMaxPassword = 256;

    LoginOutcome Check(const std::string& login, const std::string& password, const std::string& address, int64_t now);

private:
    std::mutex mutex_;
    TLoginThrottle throttle_;
};
