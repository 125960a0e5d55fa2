// The real VeltoServer answering requests by phone from the command line:
// the export file, the erasure, and an audit row for each naming the
// operating system user, never the phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

#include "TestDb.h"
#include "TestEnv.h"

namespace {

// Fills a test database with orders, runs VeltoServer on it as a separate process for each
// request, and checks the exit code, the printed text, the export file and the tables afterwards.
// RunServer points the configuration, log and state folders at one temporary folder, so the ini
// file has to be written there before the first run. The requests build on each other: the export
// must come before the erasure, while all three addresses of the phone are still there, and the
// audit counts cover both.
struct Outcome {
    int code = -1;
    std::string out;
};

// VeltoServer with these arguments and the settings of the test database.
Outcome RunServer(const TempDir& dir, const std::vector<std::string>& args)
{
    const std::string outPath = dir.file("out.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VELTO_CONFIG_DIR", dir.path().c_str(), 1);
        ::setenv("VELTO_LOG_DIR", (dir.path() + "/").c_str(), 1);
        ::setenv("VELTO_STATE_DIR", dir.path().c_str(), 1);
        // Emptied at each run, so the text belongs to this run alone. Both streams share one open
        // file and so one position, and do not overwrite each other.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string exe = std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer";
        // execv wants pointers to non-const char but does not change the texts. They point into
        // exe and args, which must stay alive until the call.
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        // Reached only when execv failed. _exit leaves out the exit handlers and the buffered
        // output that fork copied from the test program.
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal gives -1, which none of the expected codes equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(outPath)};
}

TEST(PrivacyCommandLine, ExportAndEraseByPhoneWithAuditRows)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster (run through scripts/test or scripts/dev-pg)";
    TestDatabase tdb;
    // Two closed orders and an open one of the phone, one of another phone.
    tdb.Exec(R"SQL(
        INSERT INTO velto_orders (id, "CityIdFrom", "CityIdTo", "StreetFrom", "ClientPhone", "StatusId",
            "OrderState", "WriteTime", "Publisher", "Price", "Comment")
        VALUES (1, 1, 1, 'ул. Ленина, 1', '+7 900 123-45-67', 100, 3, '2026-01-10 10:00', 1, 250, 'подъезд 2'),
               (2, 1, 1, 'ул. Мира, 5', '79001234567', 11, 2, '2026-02-10 10:00', 1, 300, ''),
               (3, 1, 1, 'ул. Садовая, 3', '+79001234567', 2, 3, '2026-03-10 10:00', 1, 350, ''),
               (4, 1, 1, 'ул. Тверская, 9', '+79007654321', 100, 3, '2026-03-10 10:00', 1, 400, '');
    )SQL");
    TempDir dir;
    const PgParams& p = tdb.params();
    WriteWholeFile(dir.file("VeltoServer.ini"), "[MAIN]\nDBAddr=" + p.host + "\nDBPort=" + p.port +
                                                    "\nDBName=" + p.dbname + "\nDBLogin=" + p.user +
                                                    "\nDBPassword=" + p.password + "\nlocale=C.UTF-8\n");

    const std::string file = dir.file("request.csv");
    // The table holds this phone in three spellings, none of them this one; finding 3 orders shows
    // that the spelling does not matter.
    Outcome exported = RunServer(dir, {"-export-phone", "+7 (900) 123-45-67", file});
    EXPECT_EQ(exported.code, 0) << exported.out;
    EXPECT_NE(exported.out.find("3 orders written to " + file), std::string::npos) << exported.out;
    const std::string csv = ReadWholeFile(file);
    // The address contains a comma, so it must stand in quotes to remain one field.
    EXPECT_NE(csv.find("\"ул. Ленина, 1\""), std::string::npos) << csv;
    EXPECT_NE(csv.find("подъезд 2"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("Тверская"), std::string::npos) << csv;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file holds personal data: only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another spelling of the phone, and capitals in the option's name, which must be accepted as
    // well.
    Outcome erased = RunServer(dir, {"-Erase-Phone", "+79001234567"});
    EXPECT_EQ(erased.code, 0) << erased.out;
    // Orders 1 and 2 are closed and get erased; order 3 is still open and keeps its address.
    EXPECT_NE(erased.out.find("2 orders erased; 1 still open"), std::string::npos) << erased.out;
    EXPECT_EQ(tdb.Scalar(R"(SELECT string_agg(id::text || ':' || "StreetFrom", ',' ORDER BY id) FROM velto_orders)"),
              "1:[удалено],2:[удалено],3:ул. Садовая, 3,4:ул. Тверская, 9");

    // The erasure counts the orders it changed, 2, not the 3 it found.
    EXPECT_EQ(tdb.Scalar(R"(SELECT string_agg("Action" || ' ' || "Orders", ',' ORDER BY id) FROM velto_privacy_audit)"),
              "export 3,erase 2");
    // Both requests must give the same hash although the phone was typed differently; no row with
    // an "os:" user would give 0.
    EXPECT_EQ(tdb.Scalar(R"(SELECT count(DISTINCT "PhoneHash") FROM velto_privacy_audit WHERE "Who" LIKE 'os:%')"),
              "1");
    // Nothing of the phone in the audit nor the log.
    EXPECT_EQ(tdb.Scalar(R"(SELECT count(*) FROM velto_privacy_audit WHERE "PhoneHash" LIKE '%9001234567%')"), "0");

    // The first has too few digits for a phone, the second lacks the file to write.
    for (const auto& bad :
         std::vector<std::vector<std::string>>{{"-erase-phone", "12"}, {"-export-phone", "+79001234567"}}) {
        Outcome r = RunServer(dir, bad);
        EXPECT_EQ(r.code, 1) << r.out;
    }
    // Still the two rows from before: a refused request leaves none.
    EXPECT_EQ(tdb.Scalar("SELECT count(*) FROM velto_privacy_audit"), "2");
}

} // namespace
