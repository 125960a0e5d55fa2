/*
 * Runs the portal's statements over libpq. Each thread that calls PortalQuery has its own
 * connection in t_db, opened by Connect when needed and closed by ClosePortalDb or at the end of
 * the thread. Results are copied into DbRows and don't depend on the connection afterwards.
 * g_settings is shared by the threads and read without a lock, so ConfigurePortalDb must run
 * before the first of them queries.
 */
#include "portal/PortalDb.h"

#include <cstdlib>

#include <libpq-fe.h>

#include "portal/PortalLog.h"

namespace {
PortalSettings g_settings;

struct ThreadConnection {
    PGconn* conn = nullptr;
    ~ThreadConnection() { Close(); }
    void Close()
    {
        if (conn)
            PQfinish(conn);
        conn = nullptr;
    }
};
thread_local ThreadConnection t_db;

PGconn* Connect()
{
    // DBTimeout is in seconds: 5 gives a connect_timeout of 5 and, in milliseconds, a
    // statement_timeout of 5000.
    const std::string timeout = std::to_string(g_settings.DBTimeout);
    // The role may only read; the session says so too, and no statement
    // may hold a request thread longer than the database wait.
    // No JIT: compiling a page's statement cost more than running it (0.6 s
    // of a 1.1 s statement on a million orders).
    const std::string options = "-c default_transaction_read_only=on -c jit=off -c statement_timeout=" +
                                std::to_string(g_settings.DBTimeout * 1000);
    // Keys and values pair up by index and both end with a null, so an entry added to one needs
    // its partner at the same place in the other.
    const char* keys[] = {"host",       "port",
                          "dbname",     "user",
                          "password",   "connect_timeout",
                          "options",    "application_name",
                          "keepalives", "target_session_attrs",
                          nullptr};
    const char* values[] = {g_settings.DBAddr.c_str(),
                            g_settings.DBPort.c_str(),
                            g_settings.DBName.c_str(),
                            g_settings.DBLogin.c_str(),
                            g_settings.DBPassword.c_str(),
                            timeout.c_str(),
                            options.c_str(),
                            "velto-portal",
                            "1",
                            "any",
                            nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        // libpq wants PQfinish even for a connection that failed.
        PQfinish(c);
        return nullptr;
    }
    return c;
}
} // namespace

std::string DbRows::At(size_t row, size_t col, const std::string& fallback) const
{
    // A cell outside the result gives the fallback too, so an empty or failed result can be read
    // without a size check.
    if (row >= rows.size() || col >= rows[row].size() || !rows[row][col])
        return fallback;
    return *rows[row][col];
}

long long DbRows::Int(size_t row, size_t col) const { return std::strtoll(At(row, col, "0").c_str(), nullptr, 10); }

double DbRows::Real(size_t row, size_t col) const { return std::strtod(At(row, col, "0").c_str(), nullptr); }

void ConfigurePortalDb(const PortalSettings& s) { g_settings = s; }

void ClosePortalDb() { t_db.Close(); }

DbRows PortalQuery(const char* sql, const std::vector<std::string>& params)
{
    DbRows out;
    // The second try is for a connection lost under the statement: the status check closes it and
    // Connect opens another. Repeating does no harm because the session only reads. A failed
    // Connect returns at once, and a statement that fails on a live connection, by its timeout for
    // example, isn't repeated.
    for (int attempt = 0; attempt < 2 && !out.ok; ++attempt) {
        if (t_db.conn && PQstatus(t_db.conn) != CONNECTION_OK)
            t_db.Close();
        if (!t_db.conn)
            t_db.conn = Connect();
        if (!t_db.conn)
            return out;
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const std::string& p : params)
            values.push_back(p.c_str());
        PGresult* r = PQexecParams(t_db.conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 0);
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            out.ok = true;
            const int n = PQntuples(r), m = PQnfields(r);
            out.rows.resize(static_cast<size_t>(n));
            // PQgetvalue gives an empty string for NULL as well, so PQgetisnull is asked first.
            // The texts belong to r and must be copied before PQclear.
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < m; ++j)
                    out.rows[static_cast<size_t>(i)].push_back(PQgetisnull(r, i, j)
                                                                   ? std::nullopt
                                                                   : std::optional<std::string>(PQgetvalue(r, i, j)));
        } else if (PQstatus(t_db.conn) == CONNECTION_OK) {
            // The statement itself failed: no second try. The message names no value.
            PortalLog(std::string("database: ") + PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
            attempt = 2;
        }
        PQclear(r);
    }
    return out;
}
