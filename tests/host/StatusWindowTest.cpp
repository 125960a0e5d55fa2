// The status window offscreen, with a made-up server state behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include "StatusWindowTestSupport.h"
#include "TestEnv.h"
#include "host/gui/DisplayProbe.h"
#include "host/base/ProcessInfo.h"
#include "host/gui/SettingsDialog.h"
#include "host/gui/StatusWindow.h"

namespace {
// A fixed start makes the running time independent of the machine's clock, as the window takes
// both times from its source.
constexpr int64_t kStart = 1'700'000'000;

// The state the window shows, changeable from the test.
struct FakeServer {
    std::atomic<bool> db{true};
    std::atomic<int> count{0};
    std::atomic<int64_t> now{kStart};
    std::atomic<int> closes{0};
    std::string problem; // set before the window paints
    // Must be set before a close is confirmed, because the callback below calls Quit through it
    // without a check.
    TStatusWindow* window = nullptr;

    TStatusSource Source()
    {
        TStatusSource s;
        s.databaseConnected = [this] { return db.load(); };
        s.connectionCount = [this] { return count.load(); };
        s.now = [this] { return now.load(); };
        s.startTime = kStart;
        s.exchangeProblem = [this] { return problem; };
        s.confirmedClose = [this] {
            ++closes;
            window->Quit();
        };
        return s;
    }
};

// Searches one level below the menu bar for an exact text and gives null if there is none, so a
// caller that triggers the result relies on the item being there.
QAction* MenuItem(TStatusWindow& w, const QString& text)
{
    for (QAction* top : w.menuBar()->actions())
        for (QAction* a : top->menu()->actions())
            if (a->text() == text)
                return a;
    return nullptr;
}

QColor StatusPixel(TStatusWindow& w) { return w.centralWidget()->grab().toImage().pixelColor(350, 70); }
} // namespace

TEST(StatusWindow, RunningTimeIsHoursAndMinutesWithoutLeadingZeros)
{
    TestApp();
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "0:0"},       {59 * 60, "0:59"},          {59 * 60 + 59, "0:59"},
                 {61 * 60, "1:1"}, {2 * 3600 + 5 * 60, "2:5"}, {49 * 3600 + 30 * 60, "49:30"},
                 {-120, "0:0"}};
    FakeServer fake;
    TStatusWindow w(fake.Source());
    for (const Case& c : cases) {
        fake.now = kStart + c.seconds;
        EXPECT_EQ(w.Texts().runningTime, c.text) << c.seconds;
    }
}

TEST(StatusWindow, StatusColourFollowsTheDatabaseInTheRenderedImage)
{
    TestApp();
    FakeServer fake;
    fake.count = 1;
    TStatusWindow w(fake.Source());
    w.show();
    EXPECT_EQ(StatusPixel(w), QColor(0, 255, 0));
    EXPECT_EQ(w.Texts().connections, "Connections:1");

    fake.db = false;
    EXPECT_EQ(StatusPixel(w), QColor(255, 0, 0));
    EXPECT_EQ(w.Texts().colour, QColor(255, 0, 0));
    // The outline is the default black pen, outside the fill.
    EXPECT_EQ(w.centralWidget()->grab().toImage().pixelColor(350, 60), QColor(0, 0, 0));
}

// A port that could not be opened is written in red below the other texts.
TEST(StatusWindow, AnExchangeThatDoesNotListenIsShownInRed)
{
    TestApp();
    FakeServer fake;
    TStatusWindow w(fake.Source());
    w.show();
    EXPECT_EQ(w.Texts().problem, "");
    const QImage before = w.centralWidget()->grab().toImage();
    fake.problem = "port 4980 NOT listening";
    EXPECT_EQ(w.Texts().problem, "port 4980 NOT listening");
    const QImage after = w.centralWidget()->grab().toImage();
    int red = 0;
    for (int y = 140; y < 160; ++y)
        for (int x = 0; x < after.width(); ++x)
            if (after.pixelColor(x, y) != before.pixelColor(x, y) && after.pixelColor(x, y).red() > 200 &&
                after.pixelColor(x, y).green() < 80)
                ++red;
    EXPECT_GT(red, 20);
}

TEST(StatusWindow, FixedSizeTitleAndMenu)
{
    TestApp();
    FakeServer fake;
    TStatusWindow w(fake.Source());
    w.show();
    ASSERT_TRUE(SpinUntil([&] { return w.isVisible(); }));
    EXPECT_EQ(w.windowTitle().toStdString(), "Tamrix FARVO Velto Server " + VersionText());
    // The size is that of the central widget without the menu bar, so the drawing area doesn't
    // depend on the menu's height.
    EXPECT_EQ(w.centralWidget()->size(), QSize(411, 300));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    ASSERT_EQ(w.menuBar()->actions().size(), 1);
    EXPECT_EQ(w.menuBar()->actions()[0]->text(), QStringLiteral("Меню"));
    EXPECT_NE(MenuItem(w, QStringLiteral("Настройки")), nullptr);
    EXPECT_NE(MenuItem(w, QStringLiteral("Выход")), nullptr);
}

TEST(StatusWindow, RepaintRequestsFromOtherThreadsNeverWait)
{
    TestApp();
    FakeServer fake;
    TStatusWindow w(fake.Source());
    w.show();
    ASSERT_TRUE(SpinUntil([&] { return w.Paints() > 0; }));
    // Counted after the first paint, so that showing the window is not mistaken for an answer to
    // the requests.
    const int before = w.Paints();

    // The main thread processes no events meanwhile: a request that waited
    // for it would never return.
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i)
            w.RequestRepaint();
    });
    // Joining blocks the main thread, which is what keeps the event loop idle during all 1000
    // requests.
    t.join();
    EXPECT_TRUE(SpinUntil([&] { return w.Paints() > before; }));
    // Requests made before the paint fold into one.
    EXPECT_LE(w.Paints() - before, 3);
}

TEST(StatusWindow, CloseQuestionCancelKeepsRunningAndOkEndsTheLoop)
{
    TestApp();
    FakeServer fake;
    TStatusWindow w(fake.Source());
    fake.window = &w;
    w.show();

    QString title, text;
    // The answer is armed before the menu item is triggered, since a modal box can hold up the
    // trigger until it is answered. Title and text are copied before the click, while the box is
    // still there.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        box->button(QMessageBox::Cancel)->click();
    });
    MenuItem(w, QStringLiteral("Выход"))->trigger();
    EXPECT_TRUE(SpinUntil([&] { return !title.isEmpty(); }));
    // The condition never holds, so this just runs the event loop for 100 ms and gives a wrongly
    // confirmed close time to show up.
    SpinUntil([] { return false; }, 100);
    EXPECT_EQ(title, QStringLiteral("Tamrix FARVO Velto Server"));
    EXPECT_EQ(text, QStringLiteral("Close the program?"));
    EXPECT_EQ(fake.closes, 0);
    EXPECT_TRUE(w.isVisible());

    // OK: the close is confirmed and the loop of Run ends with 0.
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    // The zero timer puts the close inside the loop of Run, so the question is asked and answered
    // while that loop is running.
    QTimer::singleShot(0, &w, [&] { w.close(); });
    EXPECT_EQ(w.Run(), 0);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_FALSE(w.isVisible());
}

TEST(StatusWindow, QuitBeforeTheLoopStillEndsIt)
{
    TestApp();
    FakeServer fake;
    TStatusWindow w(fake.Source());
    w.show();
    // The join makes sure Quit is over before Run begins. Qt ignores a quit while no loop is
    // running, so the window has to remember the request or Run would never return.
    std::thread([&] { w.Quit(); }).join();
    EXPECT_EQ(w.Run(), 0);
}

// Qt would end the process on a display it cannot open; the terminal takes over.
TEST(StatusWindow, WindowOnlyWhereADisplayOpens)
{
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    struct Case {
        const char* platform;
        const char* display;
        bool possible;
    } cases[] = {
        {nullptr, nullptr, false}, // nothing to show a window on
        {nullptr, ":77", false},   // an X display nobody serves
        {"xcb", ":77", false},
        {"offscreen", nullptr, true}, // the operator's explicit choice stands
    };
    for (const Case& c : cases) {
        unsetenv("WAYLAND_DISPLAY");
        c.platform ? setenv("QT_QPA_PLATFORM", c.platform, 1) : unsetenv("QT_QPA_PLATFORM");
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        EXPECT_EQ(WindowPossible(), c.possible)
            << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-");
    }
    // Under xvfb-run the real display opens.
    if (saved[1].value) {
        unsetenv("QT_QPA_PLATFORM");
        setenv("DISPLAY", saved[1].value->c_str(), 1);
        EXPECT_TRUE(WindowPossible()) << *saved[1].value;
    }
    for (const Saved& s : saved)
        s.value ? setenv(s.name.c_str(), s.value->c_str(), 1) : unsetenv(s.name.c_str());
}
