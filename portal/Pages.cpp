/*
 * Turns each request into one reply. HandleRequest serves the two style sheets without a session,
 * then looks up the session cookie, and only then tells the login, the logout and the partner's
 * pages apart. Pages get their client id from the session, through PageUser, and not from the
 * request. Page renders the templates and gives them the partner's name and CSRF token, which a
 * logout must send back. The login form has no session yet, so its token travels in a cookie of
 * its own and is compared with the form field.
 */
#include "portal/Pages.h"

#include <set>

#include "portal/Format.h"
#include "portal/PortalDb.h"
#include "portal/Queries.h"
#include "portal/Templates.h"

namespace {
// Browsers accept a cookie with the __Host- prefix only if it is Secure, has Path=/ and names no
// Domain, so Cookie must keep to that.
constexpr const char* kSessionCookie = "__Host-velto-session";
constexpr const char* kLoginCookie = "__Host-velto-login";

// A negative maxAge leaves Max-Age out, which makes a cookie that ends with the browser session; 0
// makes the browser delete it.
std::string Cookie(const std::string& name, const std::string& value, int maxAge)
{
    return name + "=" + value + "; Path=/; Secure; HttpOnly; SameSite=Strict" +
           (maxAge >= 0 ? "; Max-Age=" + std::to_string(maxAge) : "");
}

std::string CookieOf(const HttpRequest& r, const char* name)
{
    auto it = r.cookies.find(name);
    return it == r.cookies.end() ? "" : it->second;
}

std::string FormOf(const HttpRequest& r, const char* name)
{
    auto it = r.form.find(name);
    return it == r.form.end() ? "" : it->second;
}

HttpReply Forbidden()
{
    HttpReply r = Page("message.html", PageUser{},
                       {{"title", QStringLiteral("Запрос отклонён")},
                        {"text",
                         QStringLiteral("Форма устарела или пришла не с этого сайта. Откройте страницу заново.")}});
    r.status = 403;
    return r;
}

HttpReply LoginPage(const HttpRequest& request, const std::string& message, const std::string& login, int status)
{
    // A token already in the cookie is used again, so that a login form open in another tab stays
    // valid. Its hour starts anew with each form.
    std::string token = CookieOf(request, kLoginCookie);
    if (token.size() != 64)
        token = TSessions::RandomToken();
    HttpReply r = Page("login.html", PageUser{},
                       {{"login_csrf", QString::fromStdString(token)},
                        {"message", QString::fromStdString(message)},
                        {"login", QString::fromStdString(login)}});
    r.status = status;
    r.headers.emplace_back("Set-Cookie", Cookie(kLoginCookie, token, 3600));
    return r;
}

HttpReply Login(const HttpRequest& request, PortalState& state, int64_t now)
{
    const std::string token = CookieOf(request, kLoginCookie);
    // The length is tested first, because a request with neither the cookie nor the field would
    // leave two empty strings to compare.
    if (token.size() != 64 || !SameToken(token, FormOf(request, "csrf")))
        return Forbidden();
    const std::string login = FormOf(request, "login");
    const LoginOutcome out = state.login.Check(login, FormOf(request, "password"), request.remote, now);
    // The order of these tests matters: a throttled login and an unreachable database also leave
    // clientId at -1 and would otherwise be reported as a wrong password.
    if (out.blockedSeconds > 0)
        return LoginPage(request,
                         "Слишком много неудачных попыток входа. Повторите через " +
                             std::to_string(out.blockedSeconds) + " с.",
                         login, 429);
    if (out.databaseDown)
        return LoginPage(request, "База данных биржи недоступна. Повторите позже.", login, 503);
    if (out.clientId <= 0)
        return LoginPage(request, "Неверный логин или пароль.", login, 401);
    const std::string session = state.sessions.Open(out.clientId, out.shortName, now);
    if (session.empty())
        return LoginPage(request, "Вход сейчас невозможен. Повторите позже.", login, 503);
    HttpReply r = Redirect("/");
    r.headers.emplace_back("Set-Cookie", Cookie(kSessionCookie, session, -1));
    r.headers.emplace_back("Set-Cookie", Cookie(kLoginCookie, "", 0));
    return r;
}

// The names each page takes; any other one is refused, so that no
// parameter can name another partner.
bool OnlyKeys(const HttpRequest& r, std::set<std::string> allowed)
{
    // An empty set allows no parameter at all: /tariffs?a=1 falls through to Not found in
    // HandleRequest.
    for (const auto& [key, value] : r.query)
        if (!allowed.count(key))
            return false;
    return true;
}
} // namespace

HttpReply Page(const char* templateName, const PageUser& user, QVariantHash values)
{
    // PageUser{} has clientId -1, so pages shown without a session get neither a partner nor a
    // csrf value.
    if (user.clientId > 0) {
        values.insert("partner", QString::fromStdString(user.shortName));
        values.insert("csrf", QString::fromStdString(user.csrf));
    }
    HttpReply r;
    r.body = RenderPage(templateName, values);
    // An empty rendering is taken as a failure and answered in plain text, which needs no
    // template.
    if (r.body.empty()) {
        r.status = 500;
        r.type = "text/plain; charset=utf-8";
        r.body = "Внутренняя ошибка портала.\n";
    }
    return r;
}

HttpReply NotFound(const PageUser* user)
{
    HttpReply r = Page("message.html", user ? *user : PageUser{},
                       {{"title", QStringLiteral("Не найдено")},
                        {"text", QStringLiteral("Такой страницы или заказа нет среди ваших.")}});
    r.status = 404;
    return r;
}

HttpReply Redirect(const std::string& location)
{
    HttpReply r;
    // 303 makes the browser fetch the target with GET even after a POST, so reloading the page
    // after a login doesn't send the password again.
    r.status = 303;
    r.type = "text/plain; charset=utf-8";
    r.headers.emplace_back("Location", location);
    return r;
}

HttpReply HandleRequest(const HttpRequest& request, PortalState& state, int64_t now)
{
    const std::string& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (get && (path == "/static/portal.css" || path == "/static/print.css")) {
        HttpReply r;
        r.type = "text/css; charset=utf-8";
        // The prefix /static/ is 8 characters long, which leaves portal.css or print.css. The
        // exact match above keeps other names from StaticFile.
        r.body = StaticFile(path.substr(8));
        r.headers.emplace_back("Cache-Control", "private, max-age=3600");
        return r;
    }
    const std::string token = CookieOf(request, kSessionCookie);
    std::optional<PortalSession> session = state.sessions.Touch(token, now);
    if (path == "/login") {
        if (request.method == "POST")
            return Login(request, state, now);
        if (!get)
            return NotFound(nullptr);
        if (session)
            return Redirect("/");
        return LoginPage(request, request.query.count("expired") ? "Сеанс завершён. Войдите снова." : "", "", 200);
    }
    if (!session) {
        // An old cookie is dropped with the redirect.
        HttpReply r = Redirect(token.empty() ? "/login" : "/login?expired=1");
        if (!token.empty())
            r.headers.emplace_back("Set-Cookie", Cookie(kSessionCookie, "", 0));
        return r;
    }
    const PageUser user{session->clientId, session->shortName, session->csrf};
    if (path == "/logout") {
        // Logout takes only a POST with the session's token, so a plain link can't end a session.
        if (request.method != "POST")
            return NotFound(&user);
        if (!SameToken(session->csrf, FormOf(request, "csrf")))
            return Forbidden();
        state.sessions.Close(token);
        HttpReply r = Redirect("/login");
        r.headers.emplace_back("Set-Cookie", Cookie(kSessionCookie, "", 0));
        return r;
    }
    if (!get)
        return NotFound(&user);
    if (path == "/" && OnlyKeys(request, {}))
        return OverviewPage(user, now);
    if (path == "/orders" && OnlyKeys(request, {"from", "to", "role", "city", "state", "status", "before"}))
        return OrdersPage(user, request);
    // The prefix is 8 characters here too: /orders/812 gives 812. The bare /orders was handled
    // above.
    if (path.rfind("/orders/", 0) == 0 && OnlyKeys(request, {})) {
        if (auto id = ParseId(path.substr(8)))
            return OrderPage(user, *id);
        return NotFound(&user);
    }
    if ((path == "/statement" || path == "/statement.csv") && OnlyKeys(request, {"month"}))
        return StatementPage(user, request, now, path == "/statement.csv");
    if (path == "/tariffs" && OnlyKeys(request, {}))
        return TariffsPage(user);
    return NotFound(&user);
}
