// Schema updates on the real PostgreSQL: from the first shipped schema to the
// fresh one, interrupted updates run again, a second run, the server's start
// line and the tool's command line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "TestDb.h"
#include "TestEnv.h"
#include "dbupdate/DbUpdate.h"
#include "dbupdate/SchemaCheck.h"
#include "log/Log.h"
#include "store/DbConnection.h"

namespace {

// These tests run schema updates against throwaway databases and check the results through the
// update function, the server's start line and the tool itself. Each test gets two databases: one
// as TestDatabase creates it, and one stripped back to the version 1 schema. Apply runs the
// updates over a connection of its own and keeps the log text. Version and Catalogue then read
// back what the database really holds, so a test does not rest on the run's own report alone.
struct ConnFree {
    // PQconnectdb hands back an object even when the connection fails, and that object needs
    // PQfinish too. unique_ptr does not call the deleter for null.
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

class DbUpdateTest : public ::testing::Test {
protected:
    // A skip here also skips the test body, so no test meets the null database pointers.
    void SetUp() override
    {
        if (!TestDbAvailable())
            GTEST_SKIP() << "no test cluster (run through scripts/test or scripts/dev-pg)";
        fresh = std::make_unique<TestDatabase>();
        // This database starts like the other one. Dropping the public schema with CASCADE empties
        // it, and the raised message level keeps the notices about each dropped object quiet.
        old = std::make_unique<TestDatabase>();
        // The schema as version 1 shipped it, and nothing else.
        old->Exec("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
        old->Exec(ReadWholeFile(std::string(VELTO_SOURCE_DIR) + "/tests/dbupdate/velto-1.sql"));
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed
    // connection is therefore reported and still returned.
    static Conn Connect(const TestDatabase& db)
    {
        Conn c(PQconnectdb(db.params().ConnInfo().c_str()));
        EXPECT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
        return c;
    }
    // Each run has its own session, closed on return, so a second run inherits no session state
    // from the first.
    UpdateRun Apply(const TestDatabase& db, const std::vector<SchemaUpdate>& updates)
    {
        Conn c = Connect(db);
        // Cleared first, so that the text describes the latest run only and a run without messages
        // leaves it empty.
        lines.clear();
        return ApplyUpdates(c.get(), updates, "9.9.9.9", [this](const std::string& l) { lines += l + "\n"; });
    }
    // Tables, columns, constraints and indexes with their definitions, and the version rows.
    static std::vector<Row> Catalogue(TestDatabase& db)
    {
        std::vector<Row> out;
        // Every query is ordered, because the rows end up in one list that is compared element by
        // element. Columns sort by name, so a column that an update appended at the end still
        // matches. The version is cast to int, since as text "10" would sort before "2".
        for (const char* sql : {
                 "SELECT table_name, column_name, data_type, coalesce(column_default, ''), is_nullable "
                 "FROM information_schema.columns WHERE table_schema = 'public' ORDER BY 1, 2",
                 "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint "
                 "WHERE connamespace = 'public'::regnamespace ORDER BY 1, 2",
                 "SELECT tablename, indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1, 2",
                 "SELECT c.relname, i.indisvalid::text FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                 "WHERE c.relnamespace = 'public'::regnamespace ORDER BY 1",
                 "SELECT \"DBVersion\", \"Fix\", \"ProgramName\" FROM velto_db_version ORDER BY \"DBVersion\"::int",
                 "SELECT id::text, \"StatusName\" FROM velto_orders_status ORDER BY id",
             })
            for (Row& r : db.Query(sql))
                out.push_back(std::move(r));
        return out;
    }
    // stoi throws when the query yields no number, which fails the test.
    int Version(TestDatabase& db) { return std::stoi(db.Scalar(kSchemaVersionSql)); }

    std::unique_ptr<TestDatabase> fresh, old;
    // A member because the log callback in Apply appends to it, one newline after each message.
    std::string lines;
};

TEST_F(DbUpdateTest, VersionOnePlusEveryUpdateIsTheFreshSchemaAndASecondRunDoesNothing)
{
    const std::vector<SchemaUpdate>& updates = BuiltInUpdates();
    // With an empty list the loop over the updates below would check nothing and still pass.
    ASSERT_FALSE(updates.empty());
    const int newest = LatestSchemaVersion(updates);
    EXPECT_EQ(Version(*fresh), newest) << "velto.sql records every update";
    EXPECT_EQ(Version(*old), 1);

    UpdateRun run = Apply(*old, updates);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.before, 1);
    EXPECT_EQ(run.after, newest);
    // The old database stands at version 1 and none of these updates is recorded there, so all of
    // them must run.
    EXPECT_EQ(run.applied, static_cast<int>(updates.size()));
    for (const SchemaUpdate& u : updates)
        EXPECT_NE(lines.find(u.file + " applied: schema version " + std::to_string(u.version)), std::string::npos);
    // The main check: updating step by step and creating from scratch must give the same
    // definitions and the same version rows.
    EXPECT_EQ(Catalogue(*old), Catalogue(*fresh));
    EXPECT_EQ(old->Scalar("SELECT \"ProductVersion\" FROM velto_db_version WHERE \"DBVersion\" = $1",
                          {std::to_string(newest)}),
              "9.9.9.9");

    // Counted before the second run, to show that it adds no version row even where the newest
    // version stays the same.
    const std::string rows = old->Scalar("SELECT count(*) FROM velto_db_version");
    run = Apply(*old, updates);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.applied, 0);
    EXPECT_EQ(lines, "");
    EXPECT_EQ(old->Scalar("SELECT count(*) FROM velto_db_version"), rows);
}

TEST_F(DbUpdateTest, AnUpdateThatFailsMidwayLeavesNoRecordAndRunsAgainCleanly)
{
    // One above the newest version, so on a fresh database the test's update is the only pending
    // one.
    const int next = LatestSchemaVersion(BuiltInUpdates()) + 1;
    // With 7 as the next version the name is "0007-test.sql". The same name is later looked up in
    // the ProgramName column.
    const std::string name = "000" + std::to_string(next) + "-test.sql";
    struct Case {
        const char* what;
        std::string sql;
        const char* left;    // what the failure leaves: an index, and whether it is valid
        const char* mend;    // what the operator mends before running again
        std::string dropped; // the log line of the second run about the leftover
    };
    // Both failures come from the two rows inserted below. City 5 occurs twice, which breaks the
    // unique index, and price 0 breaks the check. A concurrent build cannot run inside a
    // transaction, so its failure leaves an invalid index, which IF NOT EXISTS alone would skip on
    // the next run. The second case creates t_price without IF NOT EXISTS, so its second run
    // succeeds only if the first one rolled that index back.
    const Case cases[] = {
        {"concurrent: the unique index fails on duplicates, invalid",
         "-- velto-update: concurrent\n"
         "CREATE INDEX CONCURRENTLY IF NOT EXISTS \"t_price\" ON \"velto_orders\" (\"Price\");\n"
         "CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS \"t_city\"\n    ON \"velto_orders\" (\"CityIdFrom\");\n",
         "t_city false", "UPDATE velto_orders SET \"CityIdFrom\" = 6 WHERE id = 2",
         "dropping the invalid index t_city"},
        {"in one transaction: the check fails, the index is rolled back",
         "CREATE INDEX \"t_price\" ON \"velto_orders\" (\"Price\");\n"
         "ALTER TABLE \"velto_orders\" ADD CONSTRAINT \"t_positive\" CHECK (\"Price\" > 0);\n",
         "", "UPDATE velto_orders SET \"Price\" = 1 WHERE id = 1", ""},
    };
    // Gives "t_city false" for an invalid index and an empty string when there is no such index,
    // since string_agg over no rows is null.
    const char* indexes = "SELECT coalesce(string_agg(c.relname || ' ' || i.indisvalid::text, ','), '') "
                          "FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE c.relname IN ('t_city')";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new database for each case, so leftovers of one failure cannot affect the next.
        TestDatabase db;
        db.Exec("INSERT INTO velto_orders (id, \"CityIdFrom\", \"Price\") VALUES (1, 5, 0), (2, 5, 10)");
        const std::vector<SchemaUpdate> updates{BuiltInUpdates().begin(), BuiltInUpdates().end()};
        std::vector<SchemaUpdate> withTest = updates;
        withTest.push_back(SchemaUpdate{next, name, c.sql});

        UpdateRun run = Apply(db, withTest);
        EXPECT_FALSE(run.ok);
        // The built-in updates are already recorded in a fresh database, so nothing counts as
        // applied before the failure.
        EXPECT_EQ(run.applied, 0);
        EXPECT_NE(lines.find(name + " failed: "), std::string::npos) << lines;
        EXPECT_EQ(Version(db), next - 1);
        EXPECT_EQ(db.Scalar(indexes), c.left);

        db.Exec(c.mend);
        run = Apply(db, withTest);
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_EQ(run.applied, 1);
        EXPECT_EQ(Version(db), next);
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM velto_db_version WHERE \"ProgramName\" = $1", {name}), "1");
        // The underscore is escaped because LIKE would otherwise take it for any character and
        // match other names that start with t.
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                            "WHERE c.relname LIKE 't\\_%' AND NOT i.indisvalid"),
                  "0");
        if (!c.dropped.empty())
            EXPECT_NE(lines.find(c.dropped), std::string::npos) << lines;
    }
}

TEST_F(DbUpdateTest, ARunWhileAnotherHoldsTheDatabaseChangesNothing)
{
    Conn other = Connect(*old);
    // The number must be the one the update run locks with. The lock belongs to this session and
    // lasts until it ends.
    PGresult* r = PQexec(other.get(), "SELECT pg_advisory_lock(74100002)");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
    PQclear(r);
    // The run has to give up at once: this same thread holds the lock, so waiting for it would
    // hang the test.
    UpdateRun run = Apply(*old, BuiltInUpdates());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "another run of velto-dbupdate holds the database");
    EXPECT_EQ(Version(*old), 1);
    other.reset(); // the lock ends with its session
    run = Apply(*old, BuiltInUpdates());
    EXPECT_TRUE(run.ok) << run.error;
}

TEST_F(DbUpdateTest, TheServerSaysAtStartWhenTheDatabaseIsBehind)
{
    TempDir logDir;
    ASSERT_TRUE(ProgramLog().Open(logDir.file("VeltoServer.log")));
    SetLogLevel(0);
    const int newest = LatestSchemaVersion(BuiltInUpdates());
    // With newest at 4, the old database must announce "3 updates pending". An empty line means
    // that no "DB: " message may appear.
    struct {
        TestDatabase* db;
        int version;
        std::string line;
    } cases[] = {
        {old.get(), 1, "DB: schema version 1, " + std::to_string(newest - 1) + " updates pending: run velto-dbupdate"},
        {fresh.get(), newest, ""},
    };
    for (const auto& c : cases) {
        TDbConnection db;
        const PgParams& p = c.db->params();
        ASSERT_TRUE(db.ConnectDB(p.host, p.port, p.user, p.password, p.dbname));
        // Flushed before measuring, so that earlier buffered text cannot land behind the mark and
        // be taken for this case's output.
        ProgramLog().Flush();
        const size_t mark = ReadWholeFile(ProgramLog().CurrentPath()).size();
        EXPECT_EQ(LogSchemaState(db), c.version);
        ProgramLog().Flush();
        const std::string log = ReadWholeFile(ProgramLog().CurrentPath()).substr(mark);
        if (c.line.empty())
            EXPECT_EQ(log.find("DB: "), std::string::npos) << log;
        else
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    // The log and its level are shared by the whole process, so both are put back for the tests
    // that follow.
    ProgramLog().Close();
    SetLogLevel(1);
}

// The tool's exit code and what it printed.
std::pair<int, std::string> RunTool(const std::string& args)
{
    // The shell started by popen parses this line, so arguments with spaces must come quoted.
    // Error output is merged in to be checked as well.
    const std::string cmd = std::string(VELTO_BINARY_DIR) + "/bin/velto-dbupdate " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    const int status = p ? pclose(p) : -1;
    // Gives -1 when the tool was ended by a signal or could not be started, which no expected exit
    // code equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Keeps a path or connection string together as one shell argument. Nothing is escaped, so the
// text must not contain a single quote.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST_F(DbUpdateTest, TheToolChecksThenAppliesFromTheSettingsOrAConnectionString)
{
    const int newest = LatestSchemaVersion(BuiltInUpdates());
    const PgParams& p = old->params();
    TempDir config;
    WriteWholeFile(config.file("VeltoServer.ini"), "[MAIN]\nDBAddr=" + p.host + "\nDBPort=" + p.port +
                                                       "\nDBName=" + p.dbname + "\nDBLogin=" + p.user +
                                                       "\nDBPassword=" + p.password + "\n");
    const std::string byConfig = "--config " + Quoted(config.path());
    const std::string byConnInfo = "--conninfo " + Quoted(p.ConnInfo());

    // Exit code 1 means that updates are pending. The check goes through the settings and the
    // update below through the connection string, so the final check also shows that both reach
    // the same database.
    auto [code, out] = RunTool("--check " + byConfig);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("DB: schema version 1, newest " + std::to_string(newest)), std::string::npos) << out;
    for (const SchemaUpdate& u : BuiltInUpdates())
        EXPECT_NE(out.find("DB: pending " + u.file), std::string::npos) << out;

    std::tie(code, out) = RunTool(byConnInfo);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("up to date"), std::string::npos) << out;
    EXPECT_EQ(Version(*old), newest);

    std::tie(code, out) = RunTool("--check " + byConfig);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("pending"), std::string::npos) << out;

    // A database nobody can reach, and a mistake on the command line.
    std::tie(code, out) = RunTool("--check --conninfo 'host=127.0.0.1 port=1 dbname=x connect_timeout=2'");
    EXPECT_EQ(code, 2) << out;
    // A wrong option has its own code, 64, apart from 1 for pending updates and 2 for an
    // unreachable database.
    EXPECT_EQ(RunTool("--frobnicate").first, 64);
}

} // namespace
