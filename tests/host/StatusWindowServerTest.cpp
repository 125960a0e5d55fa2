// The status window in front of the real server: a start-up that waits for an
// unreachable database, Save in the settings dialog restarting it into the
// right one, logged-in connections, and the close question.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include "StatusWindowTestSupport.h"
#include "TestDb.h"
#include "TestEnv.h"
#include "VeltoClient.h"
#include "host/Application.h"
#include "host/SettingsDialog.h"
#include "host/StatusWindow.h"
#include "log/Log.h"
#include "net/ManualEvent.h"

// After Settings.h: the socket headers define SO_SNDBUF and SO_RCVBUF as macros.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const std::string kSeparator(66, '=');

int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

void TriggerMenu(TStatusWindow& w, const QString& text)
{
    for (QAction* a : w.menuBar()->actions()[0]->menu()->actions())
        if (a->text() == text)
            a->trigger();
}

// Where each text first appears at or after from; npos when missing.
std::vector<size_t> Positions(const std::string& log, size_t from, const std::vector<std::string>& texts)
{
    std::vector<size_t> at;
    for (const std::string& t : texts)
        at.push_back(log.find(t, from));
    return at;
}

class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~CurrentFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};
} // namespace

TEST(StatusWindowServer, WaitingStartUpThenSaveRestartsIntoTheDatabase)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster";
    TestApp();
    TestDatabase db;
    db.LoadDemo();
    TempDir dir;
    CurrentFolder here(dir.path());

    const PgParams& pg = db.params();
    ServerSettings start;
    start.DBAddr = pg.host;
    start.DBPort = std::to_string(FreePort()); // nobody listens there
    start.DBName = pg.dbname;
    start.DBLogin = pg.user;
    start.DBPassword = pg.password;
    start.ServerPort = FreePort();
    start.locale = "C";
    start.AdvancedLog = 1;
    Settings() = start;

    TStatusSource source;
    source.databaseConnected = DatabaseConnected;
    source.connectionCount = LoggedInConnections;
    source.now = [] { return int64_t(0); };
    source.confirmedClose = ConfirmedClose;
    source.restart = [](const ServerSettings& s) {
        Settings() = s;
        RestartApplication();
    };
    source.stop = [] { ShutdownEvent().Set(); };
    source.settingsFolder = dir.path();
    source.settings = start;

    TStatusWindow w(source);
    SetCurrentStatusView(&w);
    w.show();
    w.StartJob([] { InitApplication(); });

    auto log = [] { return ReadWholeFile(ProgramLog().CurrentPath()); };
    auto logHas = [&](const std::string& text) { return log().find(text) != std::string::npos; };

    // The window keeps painting while the start-up retries the database.
    ASSERT_TRUE(SpinUntil([&] { return logHas("PROGRAM: Can't connect to db. Attempt Num=1"); }, 20000));
    const int paints = w.Paints();
    ASSERT_TRUE(SpinUntil([&] { return logHas("PROGRAM: Can't connect to db. Attempt Num=2"); }, 20000));
    EXPECT_GT(w.Paints(), paints + 3);
    EXPECT_EQ(w.centralWidget()->grab().toImage().pixelColor(350, 70), QColor(255, 0, 0));

    // Save with the right port: the waiting start-up gives way to the restart.
    bool saved = false;
    WhenModal<TSettingsDialog>([&](TSettingsDialog* d) {
        d->findChild<QLineEdit*>("DBPort")->setText(QString::fromStdString(pg.port));
        d->findChild<QPushButton*>("Save")->click();
        saved = true;
    });
    TriggerMenu(w, QStringLiteral("Настройки"));
    ASSERT_TRUE(saved);
    ASSERT_TRUE(SpinUntil([&] { return logHas("PROGRAM: starting... Version"); }, 30000)) << log();
    EXPECT_TRUE(SpinUntil(
        [&] { return w.centralWidget()->grab().toImage().pixelColor(350, 70) == QColor(0, 255, 0); }, 2000));

    const std::string text = log();
    const size_t restart = text.find("PROGRAM: restart object");
    ASSERT_NE(restart, std::string::npos);
    std::vector<size_t> at = Positions(
        text, restart,
        {" PROGRAM: set shutdown event/Destroy application", "PROGRAM: END", kSeparator + "\r\n",
         "PROGRAM: set locale LC_ALL", "PROGRAM: Connect to database success", "LOAD: Command_Init",
         "PROGRAM: starting... Version"});
    for (size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << i;
        if (i > 0)
            EXPECT_LT(at[i - 1], at[i]) << i;
    }
    // The old start-up ended without a third attempt, and the new one needed none.
    EXPECT_EQ(text.find("Attempt Num=3"), std::string::npos);
    EXPECT_EQ(text.find("Attempt Num", restart), std::string::npos);
    ServerSettings stored;
    ASSERT_TRUE(LoadSettings(stored, dir.path()));
    EXPECT_EQ(stored.DBPort, pg.port);

    // Two connections, one logged in.
    velto::TVeltoClient a, b;
    // The network thread starts listening just after the start-up's last line.
    ASSERT_TRUE(SpinUntil([&] { return a.Connect("127.0.0.1", start.ServerPort, 500); }, 5000)) << log();
    ASSERT_TRUE(b.Connect("127.0.0.1", start.ServerPort));
    a.Login("taxi1", "demo1", 2000); // the reply is the protocol tests' business
    ASSERT_TRUE(SpinUntil([&] { return logHas("Authent: success taxi1"); }, 5000)) << log();
    EXPECT_TRUE(SpinUntil([&] { return w.Texts().connections == "Connections:1"; }, 2000))
        << w.Texts().connections;

    // Exit, then OK: the close event, and Run ends.
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    TriggerMenu(w, QStringLiteral("Выход"));
    EXPECT_EQ(w.Run(), 0);
    EXPECT_TRUE(logHas("PROGRAM: set close event/WM_CLOSE"));
    DestroyApplication();
    SetCurrentStatusView(nullptr);
}
