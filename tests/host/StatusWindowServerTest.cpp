// The status window in front of the real server: the start-up beside the
// window, logged-in connections, Cancel, Save with the database down, Save
// with it back, and the close question.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include "ServiceTestProcess.h"
#include "StatusWindowTestSupport.h"
#include "TestDb.h"
#include "TestEnv.h"
#include "VeltoClient.h"
#include "host/Application.h"
#include "host/gui/SettingsDialog.h"
#include "host/gui/StatusWindow.h"
#include "log/Log.h"
#include "net/ManualEvent.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const std::string kSeparator(66, '=');

void TriggerMenu(TStatusWindow& w, const QString& text)
{
    for (QAction* a : w.menuBar()->actions()[0]->menu()->actions())
        if (a->text() == text)
            a->trigger();
}

// Opens the settings from the menu, sets the database port and presses the button.
void SettingsWithPort(TStatusWindow& w, const std::string& port, const char* button)
{
    bool pressed = false;
    WhenModal<TSettingsDialog>([&](TSettingsDialog* d) {
        d->findChild<QLineEdit*>("DBPort")->setText(QString::fromStdString(port));
        d->findChild<QPushButton*>(button)->click();
        pressed = true;
    });
    TriggerMenu(w, QStringLiteral("Настройки"));
    ASSERT_TRUE(pressed);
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

QColor StatusPixel(TStatusWindow& w) { return w.centralWidget()->grab().toImage().pixelColor(350, 70); }
} // namespace

TEST(StatusWindowServer, StartSaveWithTheDatabaseDownThenSaveItBack)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster";
    TestApp();
    TestDatabase db;
    db.LoadDemo();
    TempDir dir;
    CurrentFolder here(dir.path());

    const PgParams& pg = db.params();
    const std::string deadPort = std::to_string(FreePort()); // nobody listens there
    ServerSettings start;
    start.DBAddr = pg.host;
    start.DBPort = pg.port;
    start.DBName = pg.dbname;
    start.DBLogin = pg.user;
    start.DBPassword = pg.password;
    start.ServerPort = FreePort();
    start.locale = "C";
    start.AdvancedLog = 1;
    Settings() = start;
    SaveSettings(start, dir.path());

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
    int paints = w.Paints();
    w.StartJob([] { InitApplication(); });

    auto log = [] { return ReadWholeFile(ProgramLog().CurrentPath()); };
    auto logHas = [&](const std::string& text) { return log().find(text) != std::string::npos; };
    auto count = [&](const std::string& text) {
        const std::string l = log();
        int n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1))
            ++n;
        return n;
    };

    // The start-up pauses 10 s before its first attempt; the window paints meanwhile.
    ASSERT_TRUE(SpinUntil([&] { return logHas("PROGRAM: starting... Version"); }, 25000)) << log();
    EXPECT_GT(w.Paints(), paints + 5);
    EXPECT_TRUE(SpinUntil([&] { return StatusPixel(w) == QColor(0, 255, 0); }, 2000));

    // Two connections, one logged in.
    velto::TVeltoClient a, b;
    // The network thread starts listening just after the start-up's last line.
    ASSERT_TRUE(SpinUntil([&] { return a.Connect("127.0.0.1", start.ServerPort, 500); }, 5000)) << log();
    ASSERT_TRUE(b.Connect("127.0.0.1", start.ServerPort));
    a.Login("taxi1", "demo1", 2000); // the reply is the protocol tests' business
    ASSERT_TRUE(SpinUntil([&] { return logHas("Authent: success taxi1"); }, 5000)) << log();
    EXPECT_TRUE(SpinUntil([&] { return w.Texts().connections == "Connections:1"; }, 2000)) << w.Texts().connections;

    // Cancel: the file and the running server stay as they are.
    const std::string file = ReadWholeFile(dir.file(kSettingsFile));
    SettingsWithPort(w, deadPort, "Cancel");
    SpinUntil([] { return false; }, 300);
    EXPECT_EQ(ReadWholeFile(dir.file(kSettingsFile)), file);
    EXPECT_FALSE(logHas("PROGRAM: restart object"));
    EXPECT_FALSE(a.WaitClosed(100));
    EXPECT_EQ(w.Texts().connections, "Connections:1");

    // Save with the database down: the restart retries while the window paints.
    SettingsWithPort(w, deadPort, "Save");
    ASSERT_TRUE(SpinUntil([&] { return logHas("PROGRAM: restart object"); }, 2000));
    paints = w.Paints();
    ASSERT_TRUE(SpinUntil([&] { return logHas("PROGRAM: Can't connect to db. Attempt Num=1"); }, 20000)) << log();
    EXPECT_GT(w.Paints(), paints + 5);
    EXPECT_EQ(StatusPixel(w), QColor(255, 0, 0));
    EXPECT_EQ(w.Texts().connections, "Connections:0");
    EXPECT_TRUE(a.WaitClosed(2000));
    std::string text = log();
    EXPECT_EQ(MissingInOrder(text, text.find("PROGRAM: restart object"),
                             {" PROGRAM: set shutdown event/Destroy application", "PROGRAM: END\r\n",
                              kSeparator + "\r\n", kSeparator + "\r\n", "PROGRAM: set locale LC_ALL",
                              "PROGRAM: test atof=", "PROGRAM: Can't connect to db. Attempt Num=1"}),
              "")
        << text;
    EXPECT_EQ(ReadWholeFile(dir.file(kSettingsFile)).find("DBPort=" + pg.port), std::string::npos);

    // Saving the right port ends the waiting restart and starts again at once.
    SettingsWithPort(w, pg.port, "Save");
    ASSERT_TRUE(SpinUntil([&] { return count("PROGRAM: starting... Version") == 2; }, 25000)) << log();
    EXPECT_TRUE(SpinUntil([&] { return StatusPixel(w) == QColor(0, 255, 0); }, 2000));
    text = log();
    const size_t second = text.rfind("PROGRAM: restart object");
    EXPECT_EQ(MissingInOrder(text, second,
                             {" PROGRAM: set shutdown event/Destroy application", "PROGRAM: END\r\n",
                              kSeparator + "\r\n", kSeparator + "\r\n", "PROGRAM: Connect to database success",
                              "LOAD: Command_Init", "PROGRAM: starting... Version"}),
              "")
        << text;
    EXPECT_EQ(text.find("Attempt Num", second), std::string::npos);
    EXPECT_EQ(count("Attempt Num=2"), 0);
    // The network thread's lines reach the file through its log batch, a moment later.
    EXPECT_TRUE(SpinUntil([&] { return count("VELTO: socket server thread starting") == 2; }, 2000));
    ServerSettings stored;
    ASSERT_TRUE(LoadSettings(stored, dir.path()));
    EXPECT_EQ(stored.DBPort, pg.port);

    // Exit, then OK: the close event, and Run ends.
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    TriggerMenu(w, QStringLiteral("Выход"));
    EXPECT_EQ(w.Run(), 0);
    EXPECT_TRUE(logHas("PROGRAM: set close event/WM_CLOSE"));
    DestroyApplication();
    SetCurrentStatusView(nullptr);
}
