// The settings dialog offscreen: its controls and reading rules, and Save and
// Cancel from the status window's menu with a stand-in restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include "StatusWindowTestSupport.h"
#include "TestEnv.h"
#include "host/gui/SettingsDialog.h"
#include "host/gui/StatusWindow.h"

namespace {
// Finds a control by its object name at any depth below the dialog. A missing one is recorded as a
// failure under that name, but EXPECT does not leave the function, so the null pointer still
// reaches the caller.
template <class T> T* Control(QWidget* dialog, const char* name)
{
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QLineEdit* Edit(QWidget* d, const char* name) { return Control<QLineEdit>(d, name); }
QCheckBox* Box(QWidget* d, const char* name) { return Control<QCheckBox>(d, name); }
void Click(QWidget* d, const char* name) { Control<QPushButton>(d, name)->click(); }

// AdvancedLog is 2 so that the change to 1 on reading back can be seen, and locale is a value that
// has no control in the dialog but must survive it.
ServerSettings Sample()
{
    ServerSettings s;
    s.DBAddr = "db.example";
    s.DBPort = "6543";
    s.DBName = "velto";
    s.DBLogin = "operator";
    s.DBPassword = "s3cret";
    s.ServerPort = 4980;
    s.SocketReadTimeout = 60;
    s.SendBufferSize = 8192;
    s.ReceiveBufferSize = 0;
    s.NETEXCEPT = 1;
    s.AdvancedLog = 2;
    s.KeepAlive = false;
    s.locale = "ru_RU.UTF-8";
    s.DBTimeout = 7;
    return s;
}
} // namespace

TEST(SettingsDialog, OpensWithTheCurrentValues)
{
    TestApp();
    TSettingsDialog d(Sample(), nullptr);
    EXPECT_EQ(d.windowTitle(), "Dialog");
    EXPECT_EQ(Edit(&d, "DBAddr")->text(), "db.example");
    EXPECT_EQ(Edit(&d, "DBPort")->text(), "6543");
    EXPECT_EQ(Edit(&d, "DBName")->text(), "velto");
    EXPECT_EQ(Edit(&d, "DBLogin")->text(), "operator");
    EXPECT_EQ(Edit(&d, "DBPassword")->text(), "s3cret");
    EXPECT_EQ(Edit(&d, "DBPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(&d, "ServerPort")->text(), "4980");
    EXPECT_EQ(Edit(&d, "SocketReadTimeout")->text(), "60");
    EXPECT_EQ(Edit(&d, "SO_SNDBUF")->text(), "8192");
    EXPECT_EQ(Edit(&d, "SO_RCVBUF")->text(), "0");
    EXPECT_EQ(Edit(&d, "DBTimeout")->text(), "7");
    EXPECT_TRUE(Box(&d, "NETEXCEPT")->isChecked());
    EXPECT_TRUE(Box(&d, "AdvancedLog")->isChecked()); // any level but 0
    EXPECT_FALSE(Box(&d, "KeepAlive")->isChecked());
    EXPECT_TRUE(Control<QPushButton>(&d, "Save")->isDefault());

    // Unchanged controls read back the same, except the level: set means 1.
    ServerSettings back = d.Edited();
    ServerSettings want = Sample();
    want.AdvancedLog = 1;
    EXPECT_EQ(back.DBAddr, want.DBAddr);
    EXPECT_EQ(back.DBPassword, want.DBPassword);
    EXPECT_EQ(back.SendBufferSize, want.SendBufferSize);
    EXPECT_EQ(back.DBTimeout, 7);
    EXPECT_EQ(back.AdvancedLog, 1);
    EXPECT_EQ(back.NETEXCEPT, 1);
    EXPECT_FALSE(back.KeepAlive);
    EXPECT_EQ(back.locale, "ru_RU.UTF-8"); // not the dialog's to change

    // Turning each box over covers the other direction, so a box that always read back its first
    // state would fail here.
    Box(&d, "AdvancedLog")->setChecked(false);
    Box(&d, "NETEXCEPT")->setChecked(false);
    Box(&d, "KeepAlive")->setChecked(true);
    back = d.Edited();
    EXPECT_EQ(back.AdvancedLog, 0);
    EXPECT_EQ(back.NETEXCEPT, 0);
    EXPECT_TRUE(back.KeepAlive);
}

TEST(SettingsDialog, TlsFieldsShowAndReadBackTheirValues)
{
    TestApp();
    ServerSettings s = Sample();
    s.TlsPort = 4981;
    s.TlsCert = "server.crt";
    s.TlsKey = "/etc/velto/server.key";
    TSettingsDialog d(s, nullptr);
    EXPECT_EQ(Edit(&d, "TlsPort")->text(), "4981");
    EXPECT_EQ(Edit(&d, "TlsCert")->text(), "server.crt");
    EXPECT_EQ(Edit(&d, "TlsKey")->text(), "/etc/velto/server.key");
    // Port and certificate change while the key stays as it was, which shows that the fields are
    // read back separately.
    Edit(&d, "TlsPort")->setText("0");
    Edit(&d, "TlsCert")->setText("renewed/fullchain.pem");
    const ServerSettings back = d.Edited();
    EXPECT_EQ(back.TlsPort, 0);
    EXPECT_EQ(back.TlsCert, "renewed/fullchain.pem");
    EXPECT_EQ(back.TlsKey, "/etc/velto/server.key");
}

TEST(SettingsDialog, NumberFieldsTakeDigitsOnlyAndReadLikeTheOldReader)
{
    TestApp();
    // A text counts as a whole or not at all: "12a" gives 0, not 12, and a leading space or a
    // minus sign also gives 0. 2147483647 is the largest 32-bit int; one more gives 0 instead of
    // wrapping round.
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"", 0},           {"2222", 2222},
                 {"007", 7},        {"abc", 0},
                 {"12a", 0},        {"-5", 0},
                 {" 5", 0},         {"2147483647", 2147483647},
                 {"2147483648", 0}, {"99999999999999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TSettingsDialog::ReadNumber(QString::fromLatin1(c.text)), c.value) << c.text;

    TSettingsDialog d(Sample(), nullptr);
    for (const char* name :
         {"ServerPort", "SocketReadTimeout", "SO_SNDBUF", "SO_RCVBUF", "DBPort", "DBTimeout", "TlsPort"}) {
        QLineEdit* e = Edit(&d, name);
        e->clear();
        // Real key events pass through the field's input filter, which ReadNumber alone would not
        // show: x, the minus and the space are dropped from "1x2-3 " and 123 remains.
        QTest::keyClicks(e, "1x2-3 ");
        EXPECT_EQ(e->text(), "123") << name;
    }
    // DBPort may list one port per database host.
    Edit(&d, "DBPort")->clear();
    // The comma is kept here, unlike the space and the x, so two ports stay apart.
    QTest::keyClicks(Edit(&d, "DBPort"), "5432, 5433x");
    EXPECT_EQ(d.Edited().DBPort, "5432,5433");
    // A value a hand-edited file put there reads by the same rules.
    ServerSettings odd = Sample();
    odd.SocketReadTimeout = -5;
    TSettingsDialog d2(odd, nullptr);
    EXPECT_EQ(d2.Edited().SocketReadTimeout, 0);
    // A database deadline of 0 (or past 300 s) would stop every command: the default stands instead.
    for (const char* text : {"", "0", "301"}) {
        Edit(&d2, "DBTimeout")->setText(QString::fromLatin1(text));
        EXPECT_EQ(d2.Edited().DBTimeout, 5) << text;
    }
    // A value inside the range must come through, or a reader that returned 5 for everything would
    // pass the loop above.
    Edit(&d2, "DBTimeout")->setText("12");
    EXPECT_EQ(d2.Edited().DBTimeout, 12);
}

TEST(SettingsDialog, MetricsPortAndAddressShowAndReadBackChecked)
{
    TestApp();
    ServerSettings current = Sample();
    current.MetricsPort = 9464;
    current.MetricsAddr = "::1";
    TSettingsDialog d(current, nullptr);
    EXPECT_EQ(Edit(&d, "MetricsPort")->text(), "9464");
    EXPECT_EQ(Edit(&d, "MetricsAddr")->text(), "::1");
    EXPECT_EQ(d.Edited().MetricsPort, 9464);
    EXPECT_EQ(d.Edited().MetricsAddr, "::1");

    QLineEdit* port = Edit(&d, "MetricsPort");
    port->clear();
    QTest::keyClicks(port, "9x1-0 0");
    EXPECT_EQ(port->text(), "9100");
    // Port and address are judged separately: 65535 is the last valid port and 65536 reads as 0
    // while its address stands; a host name or an address with a port falls back to loopback while
    // port 80 stands. Spaces around an address are dropped.
    struct Case {
        const char* port;
        const char* address;
        int portRead;
        const char* addressRead;
    } cases[] = {
        {"", "127.0.0.1", 0, "127.0.0.1"},      {"65535", " 10.1.2.3 ", 65535, "10.1.2.3"},
        {"65536", "127.0.0.1", 0, "127.0.0.1"}, {"80", "metrics.example", 80, "127.0.0.1"},
        {"80", "127.0.0.1:9", 80, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        port->setText(QString::fromLatin1(c.port));
        Edit(&d, "MetricsAddr")->setText(QString::fromLatin1(c.address));
        EXPECT_EQ(d.Edited().MetricsPort, c.portRead) << c.port;
        EXPECT_EQ(d.Edited().MetricsAddr, c.addressRead) << c.address;
    }
}

TEST(SettingsDialog, TextFieldsAreCutToTheirLimits)
{
    TestApp();
    struct Case {
        const char* name;
        int limit;
        // A pointer to member lets one loop compare each control with the setting it feeds.
        std::string ServerSettings::*field;
    } cases[] = {{"DBAddr", 1023, &ServerSettings::DBAddr},       {"DBPort", 127, &ServerSettings::DBPort},
                 {"DBName", 127, &ServerSettings::DBName},        {"DBLogin", 31, &ServerSettings::DBLogin},
                 {"DBPassword", 31, &ServerSettings::DBPassword}, {"TlsCert", 1023, &ServerSettings::TlsCert},
                 {"TlsKey", 1023, &ServerSettings::TlsKey}};
    TSettingsDialog d(Sample(), nullptr);
    for (const Case& c : cases) {
        QLineEdit* e = Edit(&d, c.name);
        EXPECT_EQ(e->maxLength(), c.limit) << c.name;
        // Digits suit every field in the table, DBPort included, so only the length can shorten
        // the text: for DBLogin 71 characters go in and 31 come out. As they are ASCII, size() in
        // bytes equals the character count.
        e->setText(QString(c.limit + 40, QLatin1Char('7')));
        EXPECT_EQ((d.Edited().*c.field).size(), size_t(c.limit)) << c.name;
    }
    // Limits count characters, not bytes.
    Edit(&d, "DBPassword")->setText(QString(40, QChar(0x0436)));
    // This Cyrillic letter takes two bytes in UTF-8, so the stored password is 62 bytes long; it
    // is turned back into a QString to count 31 characters.
    EXPECT_EQ(QString::fromStdString(d.Edited().DBPassword).size(), 31);
    EXPECT_EQ(TSettingsDialog::ReadText(QStringLiteral("абвгд"), 3), "абв");
}

TEST(SettingsDialog, OnlySaveAndCancelEndIt)
{
    TestApp();
    for (const char* button : {"Save", "Cancel"}) {
        TSettingsDialog d(Sample(), nullptr);
        int result = -1;
        // exec() blocks until the dialog ends, so the key press, the close and the click are
        // queued first and run inside its event loop.
        QTimer::singleShot(0, &d, [&] {
            QTest::keyClick(&d, Qt::Key_Escape);
            d.close();
            // Lets any event the two attempts left behind take effect before visibility is
            // checked.
            QApplication::processEvents();
            EXPECT_TRUE(d.isVisible()) << "Escape or the close box ended the dialog";
            Click(&d, button);
        });
        result = d.exec();
        EXPECT_EQ(result, std::string(button) == "Save" ? TSettingsDialog::Saved : TSettingsDialog::Cancelled);
    }
}

// The window's menu item with a stand-in restart that records what it got.
class SettingsFlow : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }

    TStatusSource Source()
    {
        TStatusSource s;
        s.databaseConnected = [] { return false; };
        s.connectionCount = [] { return 0; };
        s.now = [] { return int64_t(0); };
        s.settingsFolder = dir.path();
        LoadSettings(s.settings, dir.path());
        s.restart = [this](const ServerSettings& saved) {
            std::lock_guard<std::mutex> g(lock);
            restarts.push_back(saved);
        };
        return s;
    }

    // Opens the dialog from the menu, lets edit change it, then presses the button.
    void OpenAndPress(TStatusWindow& w, const char* button, std::function<void(QDialog*)> edit = {})
    {
        bool done = false;
        // The handler is set up before the menu item is triggered, since the modal dialog holds
        // trigger() until it is closed. edit runs before the press, so Save sees its changes. If
        // the item is not found, done stays false and the assertion fails.
        WhenModal<TSettingsDialog>([&](TSettingsDialog* d) {
            if (edit)
                edit(d);
            Click(d, button);
            done = true;
        });
        for (QAction* a : w.menuBar()->actions()[0]->menu()->actions())
            if (a->text() == QStringLiteral("Настройки"))
                a->trigger();
        ASSERT_TRUE(done);
    }

    size_t Restarts()
    {
        std::lock_guard<std::mutex> g(lock);
        return restarts.size();
    }

    TempDir dir;
    std::mutex lock;
    std::vector<ServerSettings> restarts;
};

TEST_F(SettingsFlow, SaveWithAnEmptyPortStoresZeroAndRestarts)
{
    WriteWholeFile(dir.file(kSettingsFile), "[MAIN]\r\nServerPort=4000\r\nDBName=velto\r\n");
    TStatusWindow w(Source());
    OpenAndPress(w, "Save", [](QDialog* d) { Edit(d, "ServerPort")->clear(); });
    // The restart arrives some time after the dialog has closed, so the count is awaited before
    // restarts[0] is read.
    ASSERT_TRUE(SpinUntil([&] { return Restarts() == 1; }));
    EXPECT_EQ(restarts[0].ServerPort, 0);
    EXPECT_EQ(restarts[0].DBName, "velto");

    // Loading the folder again checks the file itself, apart from the copy handed to the restart
    // and the one the window keeps.
    ServerSettings stored;
    ASSERT_TRUE(LoadSettings(stored, dir.path()));
    EXPECT_EQ(stored.ServerPort, 0);
    EXPECT_EQ(w.SavedSettings().ServerPort, 0); // the next opening shows what was saved
}

TEST_F(SettingsFlow, AdvancedLogTwoBecomesOneAfterSave)
{
    WriteWholeFile(dir.file(kSettingsFile), "[MAIN]\r\nAdvancedLog=2\r\n");
    TStatusWindow w(Source());
    OpenAndPress(w, "Save");
    // Looked at without waiting: the file has to be written by the time the dialog is done, while
    // the restart may come later.
    EXPECT_NE(ReadWholeFile(dir.file(kSettingsFile)).find("AdvancedLog=1"), std::string::npos);
    ASSERT_TRUE(SpinUntil([&] { return Restarts() == 1; }));
    EXPECT_EQ(restarts[0].AdvancedLog, 1);
}

TEST_F(SettingsFlow, CancelLeavesTheFileAndTheServerUntouched)
{
    const std::string text = "[MAIN]\r\nServerPort=4000\r\nAdvancedLog=2\r\nDBPassword=plain\r\n";
    WriteWholeFile(dir.file(kSettingsFile), text);
    TStatusWindow w(Source());
    OpenAndPress(w, "Cancel", [](QDialog* d) {
        Edit(d, "ServerPort")->setText("1");
        Edit(d, "DBPassword")->setText("changed");
    });
    // The condition is never true, so this just runs for the 200 ms and gives an unwanted restart
    // time to show up before the count is checked.
    SpinUntil([] { return false; }, 200);
    EXPECT_EQ(ReadWholeFile(dir.file(kSettingsFile)), text);
    // Cancel must not create the key file either, even though the settings hold a plain password.
    EXPECT_FALSE(std::filesystem::exists(dir.file(kSettingsKeyFile)));
    EXPECT_EQ(Restarts(), 0u);
    EXPECT_FALSE(w.JobsBusy());
    EXPECT_EQ(w.SavedSettings().ServerPort, 4000);
}

// A restart that waits for a database that never answers, like the real one:
// it gives up only when stopped.
TEST_F(SettingsFlow, SaveWithTheDatabaseDownKeepsTheWindowResponsive)
{
    // These are shared between the test's thread and the one the restart waits on, and are
    // declared before the window so that they outlive it.
    std::atomic<bool> stopped{false};
    std::atomic<int> running{0}, most{0}, started{0};
    TStatusSource source = Source();
    source.stop = [&] { stopped = true; };
    source.restart = [&](const ServerSettings&) {
        // most keeps the highest number of restarts that ran at once: a second one entering before
        // the first had left would raise running, and so most, to 2.
        most = std::max(most.load(), ++running);
        ++started;
        stopped = false; // the restart resets the stop event first
        while (!stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
    };
    TStatusWindow w(std::move(source));
    w.show();
    OpenAndPress(w, "Save");
    ASSERT_TRUE(SpinUntil([&] { return started == 1; }));

    // The main thread still paints on request while the restart waits.
    const int before = w.Paints();
    // The request comes from another thread, which is joined at once; the paint itself can only
    // happen when the main thread handles events in SpinUntil.
    std::thread([&] { w.RequestRepaint(); }).join();
    EXPECT_TRUE(SpinUntil([&] { return w.Paints() > before; }, 1000));

    // A second Save ends the waiting restart before starting its own.
    OpenAndPress(w, "Save", [](QDialog* d) { Edit(d, "DBPort")->setText("5433"); });
    ASSERT_TRUE(SpinUntil([&] { return started == 2; }));
    EXPECT_EQ(most, 1);

    // Closing while a restart waits stops it; Run returns.
    w.Quit();
    EXPECT_EQ(w.Run(), 0);
    EXPECT_EQ(running, 0);
    EXPECT_FALSE(w.JobsBusy());
}

// A stop from outside (SIGTERM) while a modal box is open still ends Run, and
// nothing is saved.
TEST_F(SettingsFlow, QuitWhileAModalBoxIsOpenEndsRun)
{
    for (const char* which : {"settings", "close question"}) {
        const std::string text = "[MAIN]\r\nServerPort=4000\r\n";
        WriteWholeFile(dir.file(kSettingsFile), text);
        TStatusWindow w(Source());
        w.show();
        bool shown = false;
        // Taking a QWidget* lets the same handler serve both kinds of box. Quit is called on a
        // thread of its own, as a stop from outside would be, and joined so that the call is over
        // when the handler returns.
        auto quitFromElsewhere = [&](QWidget*) {
            shown = true;
            std::thread([&] { w.Quit(); }).join();
        };
        if (std::string(which) == "settings") {
            WhenModal<TSettingsDialog>(quitFromElsewhere);
            // Opening the dialog blocks, so it is queued here and happens inside Run's event loop,
            // as does the close below.
            QTimer::singleShot(0, &w, [&] { w.OpenSettings(); });
        } else {
            WhenModal<QMessageBox>(quitFromElsewhere);
            QTimer::singleShot(0, &w, [&] { w.close(); });
        }
        EXPECT_EQ(w.Run(), 0) << which;
        EXPECT_TRUE(shown) << which;
        // The file is written afresh on each pass, so this comparison holds for the box of that
        // pass alone.
        EXPECT_EQ(ReadWholeFile(dir.file(kSettingsFile)), text) << which;
        EXPECT_EQ(Restarts(), 0u) << which;
    }
}
