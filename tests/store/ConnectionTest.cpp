/*
 * Runs the connection object db against a real database: connecting and reconnecting, single
 * statements, transactions, pipelines, transactions sent ahead of their answers, and the retry
 * loop. The fixture hands each test a connected db; tables are made through tdb. Where the log
 * matters, a test takes LogMark first and reads LogSince afterwards, so that only its own lines
 * count. A Statement pairs a name with its SQL and is prepared once per connection, which is why
 * reconnects and first uses have cases of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "StoreFixture.h"
#include "store/DbRetry.h"

namespace {
using ConnectionTest = StoreTest;

TEST_F(ConnectionTest, ConnectSucceedsAndReportsTheStateChange)
{
    int calls = 0;
    bool seen = false;
    // The hook overwrites seen on each call, so its final value shows what IsConnected said during
    // the last one. It must already be true by then, or a hook that repaints the state would show
    // the old one.
    db.SetStateHook([&] {
        ++calls;
        seen = db.IsConnected();
    });
    size_t mark = LogMark();
    const PgParams& p = tdb->params();
    ASSERT_TRUE(db.ConnectDB(p.host, p.port, p.user, p.password, p.dbname));
    EXPECT_TRUE(db.IsConnected());
    EXPECT_TRUE(seen);
    EXPECT_EQ(calls, 2); // disconnect, then connect
    // The flag is meant to be read by the status window's thread.
    bool other = false;
    // The join ends the thread before other is read, so a plain bool is enough here.
    std::thread([&] { other = db.ConnectedFlag().load(); }).join();
    EXPECT_TRUE(other);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("] DisconnectDB"), std::string::npos);
    EXPECT_NE(log.find("] ConnectDB success"), std::string::npos);
}

TEST_F(ConnectionTest, WrongPasswordFailsAndLeavesNoConnection)
{
    size_t mark = LogMark();
    bool painted = false;
    db.SetStateHook([&] { painted = true; });
    const PgParams& p = tdb->params();
    EXPECT_FALSE(db.ConnectDB(p.host, p.port, p.user, p.password + "x", p.dbname));
    EXPECT_FALSE(db.IsConnected());
    // The hook must run on a failed connect too, as the connection held before the attempt is
    // gone.
    EXPECT_TRUE(painted);
    EXPECT_NE(LogSince(mark).find("]ERR: ConnectDB not success"), std::string::npos);
    // Statements now fail at once, without a crash, and are logged.
    DbResult r = db.Exec(Statement{"t_one", "SELECT 1"}, {});
    EXPECT_FALSE(r.ok());
    // A statement the server refuses gets the same status 7 in StatusRulesAndFailureTexts, so the
    // status alone does not tell a missing connection from bad SQL.
    EXPECT_EQ(r.status(), 7);
    EXPECT_NE(LogSince(mark).find("ERR: SQLQuery result Error=7, ErrorString="), std::string::npos);
    // Reconnect uses what the last ConnectDB was given: still the wrong password.
    EXPECT_FALSE(db.ReconnectDB());
}

TEST_F(ConnectionTest, ValuesThatLookLikeConnectionSyntaxStayValues)
{
    const PgParams& p = tdb->params();
    // With a connection string, "x host=elsewhere" could redirect the connection.
    EXPECT_FALSE(db.ConnectDB(p.host, p.port, p.user, p.password, p.dbname + " host=192.0.2.1"));
    // The same call with the plain database name succeeds, so the refusal above came from the name
    // and not from the other parameters.
    EXPECT_TRUE(db.ConnectDB(p.host, p.port, p.user, p.password, p.dbname));
}

TEST_F(ConnectionTest, ReconnectKeepsTheParametersAndStatementsStillWork)
{
    Statement st{"t_param", "SELECT $1::int + 1"};
    // Values travel as strings and the SQL casts them: "41" becomes 41, and the answer is 42.
    DbResult a = db.Exec(st, {"41"});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.integer(0, 0), 42);
    size_t mark = LogMark();
    ASSERT_TRUE(db.ReconnectDB());
    // ReconnectDB closes, and ConnectDB closes again before it opens.
    std::string log = LogSince(mark);
    // The second search starts one character after the first hit, so a single log line cannot pass
    // for two.
    size_t first = log.find("DisconnectDB");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("DisconnectDB", first + 1), std::string::npos);
    // The prepared statement is prepared again on the new connection.
    DbResult b = db.Exec(st, {"1"});
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.integer(0, 0), 2);
}

TEST_F(ConnectionTest, StatusRulesAndFailureTexts)
{
    Statement select{"t_sel", "SELECT 1"};
    Statement create{"t_create", "CREATE TEMP TABLE t (a text)"};
    EXPECT_TRUE(db.Exec(select, {}, Accept::RowsOnly).ok());
    // The server runs this SELECT without error, yet the result is not ok, because Accept decides
    // whether rows or a plain command counts as success. Quiet keeps the expected failure out of
    // the log.
    EXPECT_FALSE(db.Exec(select, {}, Accept::CommandOnly, FailureLog::Quiet).ok());
    EXPECT_TRUE(db.Exec(create, {}, Accept::CommandOnly).ok());

    size_t mark = LogMark();
    Statement bad{"t_bad", "SELECT * FROM \"no_such_table\""};
    DbResult r = db.Exec(bad, {});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status(), 7);
    EXPECT_NE(r.error().find("no_such_table"), std::string::npos);
    EXPECT_NE(LogSince(mark).find("ERR: SQLQuery result Error=7, ErrorString=ERROR:  relation \"no_such_table\""),
              std::string::npos);

    mark = LogMark();
    // WithStatement puts the SQL text into the log line, where the default above gives only the
    // status and the error. Quiet, below, writes nothing at all.
    db.Exec(bad, {}, Accept::RowsOrCommand, FailureLog::WithStatement);
    EXPECT_NE(LogSince(mark).find("ERR:     SQLQuery 'SELECT * FROM \"no_such_table\"' result Error=7"),
              std::string::npos);
    mark = LogMark();
    db.Exec(bad, {}, Accept::RowsOrCommand, FailureLog::Quiet);
    EXPECT_EQ(LogSince(mark), "");
}

TEST_F(ConnectionTest, TransactionCommitsOrLeavesNothing)
{
    tdb->Exec("CREATE TABLE t (a text)");
    Statement ins{"t_ins", "INSERT INTO t (a) VALUES ($1)"};
    // The body's return value decides: the insert succeeded, but false still rolls it back.
    EXPECT_FALSE(db.Transaction([&] {
        EXPECT_TRUE(db.Exec(ins, {"gone"}).ok());
        return false;
    }));
    // Here the insert is undone because a later statement fails: the division by zero makes the
    // body return false.
    EXPECT_FALSE(db.Transaction([&] {
        db.Exec(ins, {"gone too"});
        return db.Exec(Statement{"t_fail", "SELECT 1/0"}, {}).ok();
    }));
    EXPECT_TRUE(db.Transaction([&] { return db.Exec(ins, {"kept"}).ok(); }));
    EXPECT_EQ(Scalar("SELECT string_agg(a, ',') FROM t"), "kept");
}

TEST_F(ConnectionTest, ALastStatementLeavesWithTheCommitAndOnlySuccessIsCommitted)
{
    // Unique at commit: both inserts succeed, the COMMIT itself fails.
    tdb->Exec("CREATE TABLE t (a text UNIQUE DEFERRABLE INITIALLY DEFERRED)");
    Statement ins{"t_ins", "INSERT INTO t (a) VALUES ($1)"};
    Statement insNumber{"t_ins_number", "INSERT INTO t (a) VALUES ($1::integer::text)"};
    // A last statement with the COMMIT in its round trip.
    auto thenCommit = [&](const Statement& st, const std::vector<std::string>& values) {
        // The true asks for the COMMIT to go along with the steps. ExecPipeline returns one result
        // per step, so the single result is moved out of the temporary vector.
        return std::move(db.ExecPipeline({{st, values}}, true).front());
    };
    struct Case {
        const char* name;
        std::function<bool()> body;
        bool committed;
    };
    // The cases share table t, so rows committed by one are still there for the next. In the last
    // one both inserts of "twice" pass, since the unique check is deferred, and the duplicate only
    // shows at the COMMIT; Transaction must then return false.
    const std::vector<Case> cases{
        {"alone", [&] { return thenCommit(ins, {"alone"}).ok(); }, true},
        {"after another", [&] { return db.Exec(ins, {"first"}).ok() && thenCommit(ins, {"second"}).ok(); }, true},
        {"failing as it runs", [&] { return db.Exec(ins, {"lost"}).ok() && thenCommit(insNumber, {"x"}).ok(); }, false},
        {"failing alone", [&] { return thenCommit(insNumber, {"y"}).ok(); }, false},
        {"failing at the commit", [&] { return db.Exec(ins, {"twice"}).ok() && thenCommit(ins, {"twice"}).ok(); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db.Transaction(c.body), c.committed);
        // Nothing is left open or half done: the next statement runs on its own.
        EXPECT_TRUE(db.Exec(Statement{"t_one", "SELECT 1"}, {}).ok());
    }
    // Only the first two cases leave rows. "lost" and "twice" are missing although their first
    // inserts had succeeded.
    EXPECT_EQ(Scalar("SELECT string_agg(a, ',' ORDER BY a) FROM t"), "alone,first,second");
    // Outside a transaction it is a plain statement.
    EXPECT_TRUE(thenCommit(ins, {"plain"}).ok());
    EXPECT_EQ(Scalar("SELECT count(*) FROM t WHERE a = 'plain'"), "1");
}

TEST_F(ConnectionTest, APipelineStopsAtItsFirstFailureAndCommitsOnlyWhenEveryStepSucceeded)
{
    tdb->Exec("CREATE TABLE t (a text)");
    const Statement ins{"t_ins", "INSERT INTO t (a) VALUES ($1)"};
    const Statement insNumber{"t_ins_number", "INSERT INTO t (a) VALUES ($1::integer::text)"};
    const Statement missing{"t_missing", "INSERT INTO no_such_table VALUES ($1)"};
    const std::vector<std::string> one{"1"}, word{"w"}, kept{"kept"};
    struct Case {
        const char* name;
        std::vector<DbStep> steps;
        // A step that failed and a step that never ran are both not ok; notRun tells them apart.
        std::vector<bool> ok, notRun; // per step
        bool committed;
        size_t errorLines;
    };
    // A step that fails as it runs leaves the earlier ones ok, as in "the last fails". One that
    // cannot be prepared stops the pipeline before any step runs, so there the first step is
    // notRun and the second carries the error.
    const std::vector<Case> cases{
        {"all succeed", {{ins, kept}, {insNumber, one}}, {true, true}, {false, false}, true, 0},
        {"the first fails", {{insNumber, word}, {ins, one}}, {false, false}, {false, true}, false, 1},
        {"the last fails", {{ins, one}, {insNumber, word}}, {true, false}, {false, false}, false, 1},
        {"one cannot be prepared", {{ins, one}, {missing, one}}, {false, false}, {true, false}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t mark = LogMark();
        std::vector<DbResult> r;
        const bool committed = db.Transaction([&] {
            // The results go to a vector outside the body, so they can be checked after the
            // transaction has ended.
            r = db.ExecPipeline(c.steps, true);
            return std::all_of(r.begin(), r.end(), [](const DbResult& x) { return x.ok(); });
        });
        EXPECT_EQ(committed, c.committed);
        ASSERT_EQ(r.size(), c.steps.size());
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].ok(), c.ok[i]) << i;
            EXPECT_EQ(r[i].notRun(), c.notRun[i]) << i;
        }
        // Skipped steps log nothing, so a failing pipeline adds one error line however many steps
        // it had.
        EXPECT_EQ(Occurrences(LogSince(mark), "ERR: "), c.errorLines);
        EXPECT_TRUE(db.Exec(Statement{"t_one", "SELECT 1"}, {}).ok());
    }
    // Both rows come from the first case. The other cases insert "1" as well, and a second "1"
    // here would mean that one of them had been committed.
    EXPECT_EQ(Scalar("SELECT string_agg(a, ',' ORDER BY a) FROM t"), "1,kept");

    // Outside a transaction the steps still leave together and answer in order.
    const std::vector<std::string> none;
    const Statement two{"t_two", "SELECT 2"}, count{"t_count", "SELECT count(*) FROM t"};
    std::vector<DbResult> r = db.ExecPipeline({{two, none}, {count, none}}, true);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text(0, 0), "2");
    // The count is 2 because t holds "1" and "kept".
    EXPECT_EQ(r[1].text(0, 0), "2");
}

TEST_F(ConnectionTest, TransactionsSentAheadEndEachOnItsOwnInTheOrderSent)
{
    tdb->Exec("CREATE TABLE t (a text)");
    const Statement ins{"t_ins", "INSERT INTO t (a) VALUES ($1)"};
    const Statement insNumber{"t_ins_number", "INSERT INTO t (a) VALUES ($1::integer::text)"};
    const Statement fresh{"t_fresh", "INSERT INTO t (a) VALUES ($1 || '!')"};
    std::vector<std::string> told;
    // Builds a callback that writes its outcome and then one word per step into told, for example
    // "second failed ok error skipped". It holds told by reference, so told must outlive every
    // transaction sent with it.
    auto record = [&](const char* name) {
        return [&told, name](SentOutcome outcome, std::vector<DbResult>& r) {
            std::string line = name;
            line += outcome == SentOutcome::Committed ? " committed"
                    : outcome == SentOutcome::Failed  ? " failed"
                                                      : " ?";
            for (const DbResult& x : r)
                line += x.ok() ? " ok" : x.notRun() ? " skipped" : " error";
            told.push_back(line);
        };
    };
    // The first send prepares its statements; the rest queue behind it unanswered.
    ASSERT_TRUE(db.SendTransaction({{&ins, {"a"}}, {&insNumber, {"1"}}}, record("first")));
    // A failed step must not leave its transaction open for those behind it.
    ASSERT_TRUE(db.SendTransaction({{&ins, {"b"}}, {&insNumber, {"word"}}, {&ins, {"b2"}}}, record("second")));
    // This is sent while the failure of the second is still unread. It must commit all the same,
    // because each one sent is a transaction of its own.
    ASSERT_TRUE(db.SendTransaction({{&insNumber, {"3"}}}, record("third")));
    // Preparing would wait for an answer behind the others: not now.
    EXPECT_FALSE(db.SendTransaction({{&fresh, {"x"}}}, record("unprepared")));
    // A value the database cannot hold goes the waiting way, which refuses it.
    EXPECT_FALSE(db.SendTransaction({{&ins, {std::string("z\0z", 3)}}}, record("zero byte")));
    // The two refused sends are not counted, and their callbacks do not appear in told later
    // either: after false, the caller still has the work to do.
    EXPECT_EQ(db.SentCount(), 3u);
    EXPECT_TRUE(told.empty());

    // Any other use of the connection collects first, in the order sent.
    EXPECT_EQ(db.Exec(Statement{"t_all", "SELECT string_agg(a, ',' ORDER BY a) FROM t"}, {}).text(0, 0), "1,3,a");
    EXPECT_EQ(told, (std::vector<std::string>{"first committed ok ok", "second failed ok error skipped",
                                              "third committed ok"}));
    EXPECT_EQ(db.SentCount(), 0u);

    // A done may send again; the collection takes that one too.
    told.clear();
    // The callback sends "d" while "c" is being collected, so the collection has to go on until
    // nothing is left, not stop at the number it started with.
    ASSERT_TRUE(db.SendTransaction({{&ins, {"c"}}}, [&](SentOutcome outcome, std::vector<DbResult>&) {
        told.push_back(outcome == SentOutcome::Committed ? "c committed" : "c not");
        EXPECT_TRUE(db.SendTransaction({{&ins, {"d"}}}, record("d")));
    }));
    db.CollectSent();
    EXPECT_EQ(told, (std::vector<std::string>{"c committed", "d committed ok"}));
    EXPECT_EQ(Scalar("SELECT string_agg(a, ',' ORDER BY a) FROM t"), "1,3,a,c,d");
}

TEST_F(ConnectionTest, RetryStopsAtSuccessOrAtAFinalFailureAndReconnectsBetween)
{
    int tries = 0;
    size_t mark = LogMark();
    // Tries 1 and 2 return Failed and try 3 returns Done, well below the limit of 10.
    EXPECT_TRUE(RunWithRetry(db, RetryPolicy{10, FailureLog::Quiet, true},
                             [&](FailureLog) { return ++tries < 3 ? Attempt::Failed : Attempt::Done; }));
    EXPECT_EQ(tries, 3);
    std::string log = LogSince(mark);
    size_t successes = 0;
    for (size_t at = log.find("ConnectDB success"); at != std::string::npos; at = log.find("ConnectDB success", at + 1))
        ++successes;
    // Two reconnects for three tries: one after each failure, none before the first try or after
    // the success.
    EXPECT_EQ(successes, 2u);

    tries = 0;
    // Final ends the loop at once with false, for failures that another try would not mend.
    EXPECT_FALSE(RunWithRetry(db, Retry::InsertOrder, [&](FailureLog) {
        ++tries;
        return Attempt::Final;
    }));
    EXPECT_EQ(tries, 1);
    tries = 0;
    // The first field of the policy counts every try, the first included: with 4 the body runs
    // four times and then the loop gives up.
    EXPECT_FALSE(RunWithRetry(db, RetryPolicy{4, FailureLog::Quiet, false}, [&](FailureLog) {
        ++tries;
        return Attempt::Failed;
    }));
    EXPECT_EQ(tries, 4);
}

TEST_F(ConnectionTest, QuotesAndBackslashesTravelUnchanged)
{
    tdb->Exec("CREATE TABLE t (a text)");
    const std::string texts[] = {"O'Brien", "back\\slash", "'; DROP TABLE t; --", "\"quoted\"", "Улица \\' '"};
    Statement ins{"t_ins", "INSERT INTO t (a) VALUES ($1)"};
    Statement sel{"t_sel", "SELECT a FROM t WHERE a = $1"};
    // Each text is both stored and searched for as a parameter, so it has to arrive unchanged both
    // ways. The later rounds also need the table to be there still after the text with DROP TABLE.
    for (const auto& text : texts) {
        ASSERT_TRUE(db.Exec(ins, {text}).ok()) << text;
        DbResult r = db.Exec(sel, {text});
        ASSERT_EQ(r.rows(), 1) << text;
        EXPECT_EQ(r.text(0, 0), text);
    }
}
} // namespace
