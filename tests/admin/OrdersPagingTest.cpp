// The orders list read by key while another connection writes between the
// page loads: no row twice, none skipped, new orders announced instead of
// slipped in, and the end of the list read from the other end.
#include <QLabel>
#include <QScrollBar>
#include <QSet>

#include "AdminFixture.h"
#include "PagedOrders.h"
#include "admin/orders/FrameVeltoOrders.h"

namespace {
class OrdersPagingTest : public AdminTest {
protected:
    void SetUp() override
    {
        AdminTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FillPagedOrders(*db);
        // Every third order taken a minute after its publication: the
        // acceptance time has NULLs among its values.
        db->Exec("UPDATE velto_orders SET \"AcceptTime\" = \"WriteTime\" + interval '1 minute' WHERE id % 3 = 0");
        frame = std::make_unique<TFrameVeltoOrders>();
        frame->resize(900, 500);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }
    void TearDown() override
    {
        frame.reset();
        AdminTest::TearDown();
    }
    // The active orders' keys in the order, as the database sorts them.
    QStringList Expected(const std::string& order)
    {
        return Str(Scalar("SELECT string_agg(o.id::text, ',' ORDER BY " + order +
                          ", o.\"WriteTime\" DESC, o.id DESC) FROM velto_orders o "
                          "LEFT JOIN velto_city ct ON ct.id = o.\"CityIdTo\" WHERE o.\"StatusId\" < 100"))
            .split(',');
    }
    // Closes orders from another connection, as the exchange does.
    void Close(const QStringList& keys)
    {
        for (const QString& k : keys)
            db->Exec("UPDATE velto_orders SET \"StatusId\" = 100 WHERE id = " + Std(k));
    }
    // New orders published after all the others, from another connection.
    void PublishNew(int first, int count)
    {
        db->Exec(
            "INSERT INTO velto_orders (id, \"CityIdFrom\", \"CityIdTo\", \"CarrierType\", \"Price\", \"StatusId\", "
            "\"WriteTime\", \"Publisher\", \"Acceptor\", \"PreliminaryTime\") SELECT i, 1, 2, 1, 50, 1, "
            "timestamp '2026-02-01', 1, -1, timestamp '1970-01-01' FROM generate_series(" +
            std::to_string(first) + ", " + std::to_string(first + count - 1) + ") AS i");
    }
    static bool Unique(const QStringList& keys)
    {
        return QSet<QString>(keys.begin(), keys.end()).size() == keys.size();
    }

    std::unique_ptr<TFrameVeltoOrders> frame;
};
} // namespace

TEST_F(OrdersPagingTest, RowsWrittenAndClosedBetweenPagesNeitherRepeatNorVanish)
{
    frame->InitialLoad();
    QStringList all = Expected("o.\"WriteTime\" DESC");
    ASSERT_EQ(all.size(), 450);
    ASSERT_EQ(frame->LoadedCount(), 200);
    // Between the page loads: five orders published (OFFSET would show five
    // rows twice), one order on the screen closed and two further down
    // (OFFSET would skip rows).
    PublishNew(501, 5);
    Close({all[10], all[250], all[300]});
    ReadAllPages(*frame);
    QStringList expected = all;
    expected.removeOne(all[250]);
    expected.removeOne(all[300]);
    const QStringList listed = ListedKeys(*frame);
    EXPECT_TRUE(Unique(listed));
    EXPECT_EQ(listed, expected) << "the row read stays as read, the closed ones are not met, nothing is skipped";
    EXPECT_EQ(frame->RowCount(), expected.size()) << "the scroll bar shrinks to the rows met";
    EXPECT_EQ(frame->StatusText(), "Всего: 448");

    // The new orders are announced rather than slipped into the list.
    EXPECT_EQ(frame->NewRowsText(), "");
    EXPECT_EQ(frame->CheckNewRows(), 5);
    EXPECT_EQ(frame->NewRowsText(), "новых заказов: 5");
    auto* news = frame->findChild<QLabel*>("NewRows");
    ASSERT_NE(news, nullptr);
    EXPECT_TRUE(news->isVisible());
    EXPECT_TRUE(news->text().contains("новых заказов: 5")) << Std(news->text());
    // A click on it shows them, at the top.
    emit news->linkActivated("new");
    EXPECT_EQ(ListedKeys(*frame).mid(0, 5), QStringList({"505", "504", "503", "502", "501"}));
    EXPECT_EQ(frame->CurrentRow(), 0);
    EXPECT_EQ(frame->StatusText(), "Всего: 452");
    EXPECT_EQ(frame->NewRowsText(), "");
    EXPECT_FALSE(news->isVisible());
    EXPECT_EQ(frame->CheckNewRows(), 0);

    // F5 does the same.
    PublishNew(506, 2);
    EXPECT_EQ(frame->CheckNewRows(), 2);
    QTest::keyClick(frame->Grid(), Qt::Key_F5);
    EXPECT_EQ(ListedKeys(*frame).mid(0, 2), QStringList({"507", "506"}));
    EXPECT_EQ(frame->StatusText(), "Всего: 454");
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
}

TEST_F(OrdersPagingTest, EndOfTheListIsReadFromTheOtherEndInEverySortOrder)
{
    // Sort orders with NULLs and repeated values in the clicked column.
    struct TCase {
        int column;
        int clicks;
        const char* order;
    };
    const TCase cases[] = {
        {0, 0, "o.\"WriteTime\" DESC"}, {5, 1, "o.\"AcceptTime\" ASC"}, {5, 2, "o.\"AcceptTime\" DESC"},
        {7, 1, "ct.\"CityName\" ASC"},  {4, 2, "o.\"Price\" DESC"},
    };
    int closed = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.order);
        frame->InitialLoad();
        while (frame->SortState() != TListFrame::SortNone)
            frame->ClickTitle(0);
        for (int i = 0; i < c.clicks; ++i)
            frame->ClickTitle(c.column);
        const QStringList all = Expected(c.order);
        ASSERT_EQ(frame->LoadedCount(), 200);
        const int rows = frame->RowCount();
        ASSERT_EQ(rows, all.size());

        // Ctrl+End: the last page only, read backwards by key.
        QTest::keyClick(frame->Grid(), Qt::Key_End, Qt::ControlModifier);
        Settle();
        EXPECT_EQ(frame->CurrentRow(), rows - 1);
        EXPECT_EQ(frame->LoadedCount(), 400) << "not every page between";
        EXPECT_EQ(ListedKeys(*frame).mid(200), all.mid(rows - 200)) << "the last page in its place";
        EXPECT_EQ(frame->CurrentKey().toString(), all.last());

        // One order between the two parts closes, then the middle is read.
        const QString gone = all[225];
        Close({gone});
        ++closed;
        ReadAllPages(*frame);
        QStringList expected = all;
        expected.removeOne(gone);
        const QStringList listed = ListedKeys(*frame);
        EXPECT_TRUE(Unique(listed));
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(frame->RowCount(), expected.size());
        EXPECT_EQ(frame->StatusText(), QString("Всего: %1").arg(450 - closed));
    }

    // Dragging the bar to the end reads the last page the same way.
    while (frame->SortState() != TListFrame::SortNone)
        frame->ClickTitle(0);
    QScrollBar* bar = frame->Grid()->verticalScrollBar();
    bar->setValue(bar->maximum());
    Settle();
    const QStringList all = Expected("o.\"WriteTime\" DESC");
    EXPECT_EQ(frame->LoadedCount(), 400);
    EXPECT_EQ(ListedKeys(*frame).last(), all.last());
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
}
