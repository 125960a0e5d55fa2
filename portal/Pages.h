// The portal's pages: routing, the login and logout, and the session and
// CSRF checks in front of every page. Pages of one order, the orders list,
// the statement and the tariffs live in files of their own.
#pragma once

#include <cstdint>

#include <QString>
#include <QVariantHash>
#include <QVariantList>

#include "portal/Http.h"
#include "portal/PortalLogin.h"
#include "portal/Sessions.h"

struct PortalState {
    explicit PortalState(int64_t idleSeconds) : sessions(idleSeconds) {}
    TSessions sessions;
    TPortalLogin login;
};

HttpReply HandleRequest(const HttpRequest& request, PortalState& state, int64_t now);

// What every page of a logged-in partner knows.
struct PageUser {
    int clientId = -1;
    std::string shortName;
    std::string csrf;
};

// A page with the names the base template needs.
HttpReply Page(const char* templateName, const PageUser& user, QVariantHash values);
HttpReply NotFound(const PageUser* user);
HttpReply Redirect(const std::string& location);

HttpReply OverviewPage(const PageUser& user, int64_t now);
HttpReply OrdersPage(const PageUser& user, const HttpRequest& request);
HttpReply OrderPage(const PageUser& user, int orderId);
HttpReply StatementPage(const PageUser& user, const HttpRequest& request, int64_t now, bool csv);
HttpReply TariffsPage(const PageUser& user);
