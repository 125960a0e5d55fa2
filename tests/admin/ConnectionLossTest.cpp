// The database stops under a running console and comes back: an action
// reconnects once and goes on, every error box says what went wrong, no key
// comes from a failed query, and a dialog whose save failed keeps its text.
#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include <QScrollBar>
#include <QSet>

#include "AdminFixture.h"
#include "PagedOrders.h"
#include "admin/directories/FrameVeltoCarTypes.h"
#include "admin/orders/FrameVeltoOrders.h"

namespace {
class ConnectionLossTest : public AdminTest {
protected:
    void SetUp() override
    {
        if (!ClusterControlAvailable())
            GTEST_SKIP() << "the test cluster cannot be stopped here";
        AdminTest::SetUp();
    }
    void TearDown() override
    {
        StartCluster(); // whatever a failed test left behind
        AdminTest::TearDown();
    }
    // Every message so far had a text of its own.
    void ExpectTexts()
    {
        for (const TFakePrompter::TMessage& m : prompter.messages)
            EXPECT_FALSE(m.text.trimmed().isEmpty()) << "an empty \"" << Std(m.title) << "\" box";
    }
};

// Rejects whatever modal dialog shows within the interval; true if one did.
bool ModalShownDuring(const std::function<void()>& action)
{
    bool shown = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&shown] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            d->reject();
        }
    });
    timer.start(300);
    action();
    return shown;
}
} // namespace

TEST_F(ConnectionLossTest, RefreshAndNewRecoverOnceTheDatabaseIsBack)
{
    TFrameVeltoCarTypes frame(nullptr);
    frame.Refresh();
    ASSERT_EQ(frame.RowCount(), 3);
    ASSERT_TRUE(StopClusterImmediate());

    frame.Refresh();
    EXPECT_EQ(prompter.messages.size(), 1);
    EXPECT_FALSE(ModalShownDuring([&] { frame.actNew->trigger(); })) << "no key proposed from a failed query";
    EXPECT_EQ(prompter.messages.size(), 2);
    ExpectTexts();

    ASSERT_TRUE(StartCluster());
    prompter.messages.clear();
    frame.Refresh();
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
    EXPECT_EQ(frame.RowCount(), 3) << "the console reconnected by itself";
    bool proposed = false;
    OnNextModal([&](QWidget* w) {
        EXPECT_EQ(Child<QSpinBox>(w, "id")->value(), 4);
        proposed = true;
        PressCancel(w);
    });
    frame.actNew->trigger();
    EXPECT_TRUE(proposed);
}

TEST_F(ConnectionLossTest, FailedSaveKeepsTheDialogOpenWithWhatWasTyped)
{
    TFrameVeltoCarTypes frame(nullptr);
    frame.Refresh();
    ASSERT_TRUE(frame.SetCurrentKey(2));
    int attempts = 0;
    OnNextModal([&](QWidget* w) {
        auto* name = Child<QLineEdit>(w, "CarTypeName");
        ASSERT_NE(name, nullptr);
        name->setText("кабриолет");
        ASSERT_TRUE(StopClusterImmediate());
        PressOk(w);
        ++attempts;
        EXPECT_TRUE(w->isVisible()) << "the failed save keeps the dialog open";
        EXPECT_EQ(name->text(), "кабриолет");
        ASSERT_EQ(prompter.messages.size(), 1);
        ExpectTexts();
        ASSERT_TRUE(StartCluster());
        PressOk(w);
        ++attempts;
        EXPECT_FALSE(w->isVisible()) << Std(prompter.Texts().join("; "));
        if (w->isVisible())
            PressCancel(w);
    });
    frame.actEdit->trigger();
    EXPECT_EQ(attempts, 2);
    // The fixture's own connection died with the database: read through the console's.
    TRows rows;
    ASSERT_TRUE(dm->Select({"SELECT \"CarTypeName\" FROM velto_car_type WHERE id = 2", {}}, &rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(0).toString(), "кабриолет");
    EXPECT_EQ(prompter.messages.size(), 1);
}

TEST_F(ConnectionLossTest, FailedPageSaysSoAndTheNextScrollReadsItOnceTheDatabaseIsBack)
{
    FillPagedOrders(*db);
    TFrameVeltoOrders frame;
    frame.resize(900, 500);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.InitialLoad();
    ASSERT_EQ(frame.LoadedCount(), 200);
    ASSERT_EQ(frame.RowCount(), 450);
    ASSERT_TRUE(StopClusterImmediate());

    QScrollBar* bar = frame.Grid()->verticalScrollBar();
    bar->setValue(bar->maximum());
    Settle();
    EXPECT_EQ(frame.LoadedCount(), 200);
    EXPECT_TRUE(frame.StatusText().startsWith("Всего: 450. Строки не прочитаны: ")) << Std(frame.StatusText());
    EXPECT_TRUE(frame.StatusText().endsWith("Прокрутка списка повторит чтение.")) << Std(frame.StatusText());
    EXPECT_TRUE(prompter.messages.isEmpty()) << "the status line tells, no box per scroll";
    // Scrolling while the database is still away tries again and says so again.
    bar->setValue(bar->maximum() / 2);
    Settle();
    EXPECT_TRUE(frame.StatusText().contains("Строки не прочитаны")) << Std(frame.StatusText());
    // The announcement's count fails quietly too.
    EXPECT_EQ(frame.CheckNewRows(), -1);
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));

    ASSERT_TRUE(StartCluster());
    bar->setValue(bar->maximum());
    Settle();
    EXPECT_EQ(frame.StatusText(), "Всего: 450");
    EXPECT_EQ(frame.LoadedCount(), 400) << "the last page, read by the scroll";
    ReadAllPages(frame);
    const QStringList keys = ListedKeys(frame);
    EXPECT_EQ(keys.size(), 450);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 450);
    EXPECT_EQ(frame.CheckNewRows(), 0);
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
}
