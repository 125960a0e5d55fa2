/*
 * Gives tests their own PostgreSQL database through libpq and reports SQL and connection errors as
 * non-fatal googletest failures, so the calling code runs on. A TestDatabase creates its database
 * over a short connection to "postgres", then keeps a second connection to the new one for Exec
 * and Query; the destructor closes that before dropping the database. The functions at the end
 * stop and start the whole cluster with pg_ctl. Environment variables say where the cluster is.
 */
#include "TestDb.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestEnv.h"

namespace {
// Together with the process id this keeps names apart, both within a process and between test
// programs running at once: velto_t_4242_0, velto_t_4242_1.
std::atomic<int> g_counter{0};

// Returns the connection even when it failed; the caller must pass it to PQfinish either way.
PGconn* ConnectOrFail(const PgParams& p)
{
    PGconn* c = PQconnectdb(p.ConnInfo().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        ADD_FAILURE() << "test database connection failed: " << PQerrorMessage(c);
    }
    return c;
}

void ExecOn(PGconn* c, const std::string& sql)
{
    PGresult* r = PQexec(c, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        ADD_FAILURE() << "SQL failed: " << PQerrorMessage(c) << "\n" << sql.substr(0, 400);
    PQclear(r);
}
} // namespace

std::string PgParams::ConnInfo() const
{
    // Quotes a value for libpq, so spaces are allowed and a quote or backslash is escaped: a'b
    // becomes 'a\'b'.
    auto q = [](const std::string& v) {
        std::string out = "'";
        for (char ch : v) {
            if (ch == '\'' || ch == '\\')
                out.push_back('\\');
            out.push_back(ch);
        }
        return out + "'";
    };
    return "host=" + q(host) + " port=" + q(port) + " dbname=" + q(dbname) + " user=" + q(user) +
           " password=" + q(password) + " connect_timeout=5";
}

// Only the port decides; the other settings have fallbacks in TestCluster.
bool TestDbAvailable() { return !EnvOr("VELTO_TEST_PGPORT", "").empty(); }

PgParams TestCluster(const std::string& dbname)
{
    return PgParams{EnvOr("VELTO_TEST_PGHOST", "127.0.0.1"), EnvOr("VELTO_TEST_PGPORT", "5432"),
                    EnvOr("VELTO_TEST_PGUSER", "velto"), EnvOr("VELTO_TEST_PGPASSWORD", ""), dbname};
}

TestDatabase::TestDatabase()
{
    std::string name = "velto_t_" + std::to_string(getpid()) + "_" + std::to_string(g_counter++);
    PgParams admin = TestCluster("postgres");
    PGconn* a = ConnectOrFail(admin);
    // Clears a leftover from an earlier process with the same id. DROP and CREATE go separately,
    // because PostgreSQL runs several statements in one PQexec as a transaction and refuses both
    // commands inside one.
    ExecOn(a, "DROP DATABASE IF EXISTS " + name);
    ExecOn(a, "CREATE DATABASE " + name + " TEMPLATE " + EnvOr("VELTO_TEST_TEMPLATE", "velto_template"));
    PQfinish(a);
    params_ = TestCluster(name);
    conn_ = ConnectOrFail(params_);
}

TestDatabase::~TestDatabase()
{
    PQfinish(conn_);
    // Connects without ConnectOrFail, so a cluster that a test left stopped adds no failure here.
    PGconn* a = PQconnectdb(TestCluster("postgres").ConnInfo().c_str());
    if (PQstatus(a) == CONNECTION_OK) {
        // FORCE ends sessions that are still open on the database, which would otherwise block the
        // drop.
        PGresult* r = PQexec(a, ("DROP DATABASE IF EXISTS " + params_.dbname + " WITH (FORCE)").c_str());
        PQclear(r);
    }
    PQfinish(a);
}

void TestDatabase::Exec(const std::string& sql)
{
    // Reconnects after a cluster restart. PQstatus does not ask the server; it shows a broken link
    // only once an earlier call has run into it.
    if (PQstatus(conn_) != CONNECTION_OK)
        PQreset(conn_);
    ExecOn(conn_, sql);
}

std::vector<Row> TestDatabase::Query(const std::string& sql, const std::vector<std::string>& args)
{
    if (PQstatus(conn_) != CONNECTION_OK)
        PQreset(conn_);
    // The pointers refer into args, which outlives the call. No types are passed, so the server
    // infers them from the statement.
    std::vector<const char*> values;
    for (const auto& a : args)
        values.push_back(a.c_str());
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    // Stays empty on an error too; the recorded test failure tells that from a query without rows.
    std::vector<Row> rows;
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        ADD_FAILURE() << "SQL failed: " << PQerrorMessage(conn_) << "\n" << sql;
    } else {
        for (int i = 0; i < PQntuples(r); ++i) {
            Row row;
            for (int j = 0; j < PQnfields(r); ++j)
                row.push_back(PQgetisnull(r, i, j) ? "<NULL>" : PQgetvalue(r, i, j));
            rows.push_back(std::move(row));
        }
    }
    PQclear(r);
    return rows;
}

std::string TestDatabase::Scalar(const std::string& sql, const std::vector<std::string>& args)
{
    auto rows = Query(sql, args);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

void TestDatabase::LoadDemo() { Exec(ReadWholeFile(std::string(VELTO_SOURCE_DIR) + "/schema/demo.sql")); }

namespace {
// pg_ctl on the test cluster, as its owner when we are root (initdb refuses root).
bool PgCtl(const std::string& args)
{
    // False when the cluster's location is not set, as well as when pg_ctl fails. Its output is
    // discarded, so the exit status is all that is left.
    std::string bin = EnvOr("VELTO_TEST_PGBIN", "");
    std::string dir = EnvOr("VELTO_TEST_PGDIR", "");
    if (bin.empty() || dir.empty())
        return false;
    std::string cmd = bin + "/pg_ctl -D '" + dir + "/data' " + args + " >/dev/null 2>&1";
    if (::getuid() == 0)
        cmd = "runuser -u postgres -- " + cmd;
    return std::system(cmd.c_str()) == 0;
}
} // namespace

bool ClusterControlAvailable()
{
    return !EnvOr("VELTO_TEST_PGBIN", "").empty() && !EnvOr("VELTO_TEST_PGDIR", "").empty();
}

// Immediate mode ends the server without a clean shutdown, as a crash would; the next start runs
// recovery first. With -w both calls return only when pg_ctl has seen the change or given up.
bool StopClusterImmediate() { return PgCtl("-m immediate -w stop"); }

bool StartCluster() { return PgCtl("-l '" + EnvOr("VELTO_TEST_PGDIR", "") + "/server.log' -w -t 60 start"); }
