// The statistics section on orders the server's own store code wrote: a day
// whose counts are known, read through the real section offscreen.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QTableView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QChart>
#include <QtCharts/QXYSeries>

#include "OrdersFixture.h"
#include "admin/MainForm.h"
#include "admin/statistics/FrameStatistics.h"

namespace {
// The day of the fixture and the days around it.
const QDate kDay(2014, 12, 14);

// Takes one field from each record, in row order and as text, so a whole column can be compared
// with a single list.
QStringList Column(const QString& field, const TRows& rows)
{
    QStringList out;
    for (const QSqlRecord& r : rows)
        out << r.value(field).toString();
    return out;
}

// Asks the model and not the painted view, so column counts hidden columns as well.
QString Cell(QTableView* t, int row, int column) { return t->model()->index(row, column).data().toString(); }
} // namespace

class StatisticsTest : public OrdersTest {
protected:
    // Published by `publisher` at `at`; taken by `acceptor` after `wait` seconds.
    Order TakenOrder(int id, std::int64_t at, int publisher, int acceptor, int wait, float service, float pub)
    {
        // Publish stores the free order and hands back a copy. The fields below change that copy
        // alone until AcceptOrderDB writes them.
        Order o = Publish(id, at, publisher);
        o.OrderState = kOrderTaken;
        o.Acceptor = acceptor;
        // The wait is what the median is computed from: order 5, published at 11:00 with a wait of
        // 180, is accepted at 11:03.
        o.AcceptTime = at + wait;
        // The two commissions end up with different organisations in the ranking: the service one
        // counts for the taker, the publisher's one as earned by the publisher.
        o.ServiceComission = service;
        o.PublisherComission = pub;
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_EQ(AcceptOrderDB(store, o), StoreResult::Stored);
        return o;
    }

    // On the day: eight orders published, three of them taken (after 60, 180
    // and 300 s), one returned by its taker, one recalled, two refused.
    // Around it: one the evening before (taken), one at the next midnight.
    void StoreDay()
    {
        // The hourly and ranking tests derive their numbers from these orders, so a change of an
        // hour, a wait, an organisation or a commission here alters their expected values.
        const std::int64_t h = 3600;
        Order result;
        // Tests the lower bound: an order at exactly 00:00 counts for this day, in hour 0.
        Publish(9, kMidnight, 3);                                  // 00:00, first instant of the day
        Publish(1, kMidnight + 10 * h);                            // 10:00, never taken
        TakenOrder(2, kMidnight + 10 * h + 900, 1, 2, 60, 10, 5);  // 10:15
        TakenOrder(3, kMidnight + 10 * h + 1800, 1, 2, 60, 12, 6); // 10:30, given back
        // The return comes at 10:33:20, after the acceptance at 10:31. The order stays among the
        // published but no longer counts as taken, and its commissions of 12 and 6 drop out.
        ASSERT_EQ(ForceReturnOrderDB(store, ref, 3, 2, kMidnight + 10 * h + 2000, result), ReturnResult::Done);
        Publish(4, kMidnight + 11 * h); // 11:00, recalled
        // A recalled order was still free, hence OutOfExchange; the same result is expected for
        // order 10, refused while free, whereas refusing the taken order 6 gives Done.
        ASSERT_EQ(RecallOrderDB(store, ref, 4, 1, kMidnight + 11 * h + 30, result), ReturnResult::OutOfExchange);
        TakenOrder(5, kMidnight + 11 * h, 2, 3, 180, 8, 4);        // 11:00
        TakenOrder(6, kMidnight + 11 * h + 1800, 2, 1, 300, 7, 3); // 11:30, refused after it was taken
        // Unlike the returned order 3, this one still counts as taken and its wait of 300 s stays
        // in the median; just its commissions are gone.
        ASSERT_EQ(RefuseOrderDB(store, ref, 6, 2, result), ReturnResult::Done);
        Publish(10, kMidnight + 12 * h); // 12:00, refused while free
        ASSERT_EQ(RefuseOrderDB(store, ref, 10, 1, result), ReturnResult::OutOfExchange);
        // Published at 23:30 and accepted at 23:31, both before the day begins. Together with
        // order 8 at the next midnight it shows whether a neighbouring day leaks into the counts.
        TakenOrder(7, kMidnight - 1800, 1, 3, 60, 9, 9); // the evening before
        Publish(8, kMidnight + 24 * h);                  // the next midnight
    }

    void Open(TFrameStatistics& frame, const QDate& first, const QDate& last)
    {
        frame.resize(1100, 800);
        frame.SetDates(first, last);
        // The last day is included, so passing the same date twice shows one full day. When
        // reading fails, the messages the prompter collected explain why.
        ASSERT_TRUE(frame.Show()) << Std(prompter.Texts().join('|'));
    }
};

// Today and yesterday are whole UTC days; up to two days go per hour.
struct PeriodCase {
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    TPeriodChoice choice;
    // Filled for TPeriodChoice::Dates; the presets leave both null and count from the day given as
    // today.
    QDate first, last;
    bool valid;
    // Half-open: from is included and to is not, so a single day runs from the 14th to the 15th.
    QDate from, to; // first day, day after the last
    bool hourly;
};

class PeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodTest, Bounds)
{
    const PeriodCase& c = GetParam();
    // Today is passed in as kDay, which keeps the presets independent of the machine's clock.
    TStatPeriod p = MakePeriod(c.choice, kDay, c.first, c.last);
    ASSERT_EQ(p.valid, c.valid) << Std(p.problem);
    // An invalid period must explain itself; its bounds are not looked at.
    if (!c.valid) {
        EXPECT_FALSE(p.problem.isEmpty());
        return;
    }
    // Both bounds are midnights in UTC, whatever time zone the test machine uses.
    EXPECT_EQ(p.from, QDateTime(c.from, QTime(0, 0), Qt::UTC));
    EXPECT_EQ(p.to, QDateTime(c.to, QTime(0, 0), Qt::UTC));
    EXPECT_EQ(p.hourly, c.hourly);
}

// Both ends of a range count as days. Last7 starts 6 days back, on the 8th, and ends before the
// 15th: seven days. In the same way a last day of kDay plus kMaxPeriodDays - 1 is exactly the
// longest period, and one day more is refused. ThisMonth stops after today, not at the month's
// end.
INSTANTIATE_TEST_SUITE_P(
    Choices, PeriodTest,
    ::testing::Values(
        PeriodCase{"Today", TPeriodChoice::Today, {}, {}, true, kDay, kDay.addDays(1), true},
        PeriodCase{"Yesterday", TPeriodChoice::Yesterday, {}, {}, true, kDay.addDays(-1), kDay, true},
        PeriodCase{"Last7", TPeriodChoice::Last7Days, {}, {}, true, kDay.addDays(-6), kDay.addDays(1), false},
        PeriodCase{"Last30", TPeriodChoice::Last30Days, {}, {}, true, kDay.addDays(-29), kDay.addDays(1), false},
        PeriodCase{"ThisMonth", TPeriodChoice::ThisMonth, {}, {}, true, QDate(2014, 12, 1), kDay.addDays(1), false},
        PeriodCase{"LastMonth", TPeriodChoice::LastMonth, {}, {}, true, QDate(2014, 11, 1), QDate(2014, 12, 1), false},
        PeriodCase{"TwoDaysHourly", TPeriodChoice::Dates, kDay, kDay.addDays(1), true, kDay, kDay.addDays(2), true},
        PeriodCase{"ThreeDaysDaily", TPeriodChoice::Dates, kDay, kDay.addDays(2), true, kDay, kDay.addDays(3), false},
        PeriodCase{"LongestAllowed", TPeriodChoice::Dates, kDay, kDay.addDays(kMaxPeriodDays - 1), true, kDay,
                   kDay.addDays(kMaxPeriodDays), false},
        PeriodCase{"TooLong", TPeriodChoice::Dates, kDay, kDay.addDays(kMaxPeriodDays), false, {}, {}, false},
        PeriodCase{"Reversed", TPeriodChoice::Dates, kDay, kDay.addDays(-1), false, {}, {}, false},
        PeriodCase{"MissingDate", TPeriodChoice::Dates, kDay, {}, false, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeriodMonths, CountBackAcrossTheYearAndFromTheFirstDay)
{
    struct TCase {
        QDate today;
        TPeriodChoice choice;
        QDate from, to;
        bool hourly;
    };
    // From 31 March the previous month must start on 1 February, though simply going back a month
    // from the 31st lands at the end of February. On the first of a month ThisMonth is one day
    // long and therefore goes per hour.
    const TCase cases[] = {
        {QDate(2015, 1, 10), TPeriodChoice::LastMonth, QDate(2014, 12, 1), QDate(2015, 1, 1), false},
        {QDate(2015, 1, 10), TPeriodChoice::ThisMonth, QDate(2015, 1, 1), QDate(2015, 1, 11), false},
        {QDate(2015, 3, 31), TPeriodChoice::LastMonth, QDate(2015, 2, 1), QDate(2015, 3, 1), false},
        {QDate(2015, 3, 1), TPeriodChoice::ThisMonth, QDate(2015, 3, 1), QDate(2015, 3, 2), true},
    };
    for (const TCase& c : cases) {
        const TStatPeriod p = MakePeriod(c.choice, c.today);
        ASSERT_TRUE(p.valid) << Std(p.problem);
        EXPECT_EQ(p.from.date(), c.from) << Std(c.today.toString());
        EXPECT_EQ(p.to.date(), c.to) << Std(c.today.toString());
        EXPECT_EQ(p.hourly, c.hourly);
    }
}

TEST_F(StatisticsTest, OneDayPerHour)
{
    StoreDay();
    TFrameStatistics frame;
    Open(frame, kDay, kDay);
    ASSERT_TRUE(frame.Period().hourly);

    const QSqlRecord& t = frame.Buckets().total;
    EXPECT_EQ(t.value("Published").toInt(), 8);
    EXPECT_EQ(t.value("Taken").toInt(), 3);
    // Three taken of eight published: 3 / 8 = 37.5 %.
    EXPECT_DOUBLE_EQ(t.value("Share").toDouble(), 37.5);
    // The waits of 1, 3 and 5 minutes have 3 in the middle; the returned order's wait of 1 minute
    // is left out, or the median would be 2.
    EXPECT_DOUBLE_EQ(t.value("MedianMinutes").toDouble(), 3.0);
    EXPECT_EQ(t.value("Returns").toInt(), 1);
    // Orders 6 and 10: a refusal counts whether the order had been taken or was still free.
    EXPECT_EQ(t.value("Refusals").toInt(), 2);
    EXPECT_EQ(t.value("Recalls").toInt(), 1);
    EXPECT_TRUE(frame.SummaryText().contains("опубликовано 8, принято 3 (37.5 %), медиана до принятия 3 мин"))
        << Std(frame.SummaryText());

    // Every hour has its row; the hours without orders read zero.
    const TRows& rows = frame.Buckets().rows;
    ASSERT_EQ(rows.size(), 24);
    QStringList published = Column("Published", rows);
    QStringList expected;
    for (int i = 0; i < 24; ++i)
        expected << "0";
    expected[0] = "1";
    expected[10] = "3";
    expected[11] = "3";
    expected[12] = "1";
    EXPECT_EQ(published, expected);
    // Orders 1, 2 and 3 were published in this hour. The first was not taken and the third was
    // given back, which leaves order 2.
    EXPECT_EQ(rows[10].value("Taken").toInt(), 1);
    EXPECT_EQ(rows[10].value("Returns").toInt(), 1);
    EXPECT_EQ(rows[11].value("Taken").toInt(), 2);
    // With two waits, 180 and 300 s, the median is their mean: 240 s, or 4 minutes.
    EXPECT_DOUBLE_EQ(rows[11].value("MedianMinutes").toDouble(), 4.0);
    EXPECT_EQ(rows[11].value("Recalls").toInt(), 1);
    EXPECT_EQ(rows[11].value("Refusals").toInt(), 1);
    EXPECT_EQ(rows[12].value("Refusals").toInt(), 1);
    // Nothing was published at 05:00, so there is no share to compute; null keeps that apart from
    // a real 0 %.
    EXPECT_TRUE(rows[5].value("Share").isNull());

    // The table under the chart and the chart hold the same hours.
    QTableView* table = frame.Page(TFrameStatistics::OrdersPage)->Table();
    ASSERT_EQ(table->model()->rowCount(), 24);
    EXPECT_EQ(Cell(table, 11, 0), "14.12.2014 11:00");
    EXPECT_EQ(Cell(table, 11, 1), "3");
    const auto series = frame.Page(TFrameStatistics::OrdersPage)->Chart()->series();
    ASSERT_EQ(series.size(), 2);
    auto* line = qobject_cast<QtCharts::QXYSeries*>(series[0]);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->count(), 24);
    // Three at 10:00 identifies the first line as the published orders, since the taken ones would
    // give 1.
    EXPECT_EQ(line->at(10).y(), 3);
    // The share and the median skip the hours without orders.
    auto* share = qobject_cast<QtCharts::QXYSeries*>(frame.Page(TFrameStatistics::SharePage)->Chart()->series()[0]);
    ASSERT_NE(share, nullptr);
    // Hours 0, 10, 11 and 12 have orders. Hours 0 and 12 had none taken, yet they keep their
    // point, because a share of 0 % is a value.
    EXPECT_EQ(share->count(), 4);
}

TEST_F(StatisticsTest, LongerPeriodsPerDay)
{
    StoreDay();
    TFrameStatistics frame;
    // Three days, one more than the hourly limit, so the rows are 12, 13 and 14 December. The 13th
    // holds just order 7, and order 8 at the midnight after the 14th stays out, which makes 9 in
    // total.
    Open(frame, kDay.addDays(-2), kDay);
    ASSERT_FALSE(frame.Period().hourly);
    EXPECT_EQ(Column("Published", frame.Buckets().rows), QStringList({"0", "1", "8"}));
    EXPECT_EQ(Column("Taken", frame.Buckets().rows), QStringList({"0", "1", "3"}));
    EXPECT_EQ(frame.Buckets().total.value("Published").toInt(), 9);
    // Daily rows are labelled with the date alone; the hourly ones also carry the time.
    EXPECT_EQ(Cell(frame.Page(TFrameStatistics::ReturnsPage)->Table(), 2, 0), "14.12.2014");

    // The next midnight belongs to the next day only.
    Open(frame, kDay.addDays(1), kDay.addDays(1));
    EXPECT_EQ(frame.Buckets().total.value("Published").toInt(), 1);
    EXPECT_EQ(frame.Buckets().total.value("Taken").toInt(), 0);
    // The one order of this day was not taken, so no wait exists and the median is null, not 0.
    EXPECT_TRUE(frame.Buckets().total.value("MedianMinutes").isNull());

    // "Today" counts from the clock the frame is given.
    frame.SetToday([] { return kDay; });
    frame.ChoosePeriod(TPeriodChoice::Today);
    ASSERT_TRUE(frame.Show());
    EXPECT_EQ(frame.Buckets().total.value("Published").toInt(), 8);
    frame.ChoosePeriod(TPeriodChoice::Yesterday);
    ASSERT_TRUE(frame.Show());
    EXPECT_EQ(frame.Buckets().total.value("Published").toInt(), 1);
}

TEST_F(StatisticsTest, EmptyPeriodAndRefusedDates)
{
    TFrameStatistics frame;
    Open(frame, kDay, kDay);
    // No orders are stored, yet the hours still get their 24 rows. The ranking has no such
    // filling: organisations without orders in the period are not listed.
    EXPECT_EQ(frame.Buckets().rows.size(), 24);
    EXPECT_EQ(frame.Buckets().total.value("Published").toInt(), 0);
    EXPECT_TRUE(frame.Ranking().isEmpty());

    frame.SetDates(kDay, kDay.addDays(-3));
    // Refused dates bring a warning and leave the earlier rows in place, in contrast to a query
    // that fails.
    EXPECT_FALSE(frame.Show());
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(prompter.messages[0].kind, TPrompter::Warning);
    // What was shown stays.
    EXPECT_EQ(frame.Buckets().rows.size(), 24);
}

TEST_F(StatisticsTest, FailedQueryLeavesEmptyPages)
{
    StoreDay();
    TFrameStatistics frame;
    Open(frame, kDay, kDay);
    // Dropped after a successful Show, so the frame holds rows and a ranking that the failing
    // second read has to clear.
    db->Exec("DROP TABLE \"velto_orders_log\"");
    EXPECT_FALSE(frame.Show());
    // The database's own message, once; nothing of the earlier period stays.
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_TRUE(prompter.messages[0].text.contains("velto_orders_log")) << Std(prompter.messages[0].text);
    EXPECT_TRUE(frame.Buckets().rows.isEmpty());
    EXPECT_TRUE(frame.Ranking().isEmpty());
    EXPECT_EQ(frame.Page(TFrameStatistics::OrdersPage)->Table()->model()->rowCount(), 0);
    // The chart keeps its two series, so the page is still a complete chart after the failure.
    EXPECT_TRUE(frame.Page(TFrameStatistics::OrdersPage)->Chart()->series().size() == 2);
}

struct RankCase {
    const char* name;
    TRankBy by;
    // From the top of the ranking down; values holds the field of the same rows in the same order.
    QStringList names;
    QStringList values; // of the column ranked by
    // Need not be the ranking key: the Service case ranks by Taken and reads the Service column.
    const char* field;
};

// StatisticsTest is already a gtest fixture, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RankingTest : public StatisticsTest, public ::testing::WithParamInterface<RankCase> {};

TEST_P(RankingTest, Order)
{
    const RankCase& c = GetParam();
    StoreDay();
    TFrameStatistics frame;
    // Chosen before anything is loaded, so the frame has to remember the key until Show builds the
    // ranking.
    frame.RankBy(c.by);
    Open(frame, kDay, kDay);
    // In the Taken and Service cases the three organisations tie at one order each, so these names
    // also fix the order among equals.
    EXPECT_EQ(Column("ShortName", frame.Ranking()), c.names);
    EXPECT_EQ(Column(c.field, frame.Ranking()), c.values);
    QTableView* table = frame.Page(TFrameStatistics::OrganisationsPage)->Table();
    ASSERT_EQ(table->model()->rowCount(), 3);
    EXPECT_EQ(Cell(table, 0, 0), c.names[0]);
}

// On the day: Такси-1 published 5 (one of them taken and kept, commission
// 5), took 1 (refused, so no commission left); Такси-2 published 2 (both
// taken: 4 + 0 after the refusal), took 1 (10); Тверь-Т published 1, took 1 (8).
INSTANTIATE_TEST_SUITE_P(
    Keys, RankingTest,
    ::testing::Values(
        RankCase{"Published", TRankBy::Published, {"Такси-1", "Такси-2", "Тверь-Т"}, {"5", "2", "1"}, "Published"},
        RankCase{"Taken", TRankBy::Taken, {"Такси-1", "Такси-2", "Тверь-Т"}, {"1", "1", "1"}, "Taken"},
        RankCase{"Earned", TRankBy::Earned, {"Такси-1", "Такси-2", "Тверь-Т"}, {"5", "4", "0"}, "Earned"},
        RankCase{"Service", TRankBy::Taken, {"Такси-1", "Такси-2", "Тверь-Т"}, {"0", "10", "8"}, "Service"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatisticsTest, RankingFollowsTheChosenKey)
{
    StoreDay();
    // A fourth organisation that only takes: ranked first by what it took.
    TakenOrder(11, kMidnight + 13 * 3600, 1, 4, 60, 1, 1);
    // With orders 11 and 12 organisation 4 has taken two, against one for each of the others.
    TakenOrder(12, kMidnight + 13 * 3600, 2, 4, 60, 1, 1);
    TFrameStatistics frame;
    Open(frame, kDay, kDay);
    // Changed after loading and without another Show: the ranking and the chart's title must
    // follow at once.
    frame.RankBy(TRankBy::Taken);
    ASSERT_FALSE(frame.Ranking().isEmpty());
    EXPECT_EQ(frame.Ranking().front().value("id").toInt(), 4);
    EXPECT_EQ(frame.Ranking().front().value("Taken").toInt(), 2);
    // Listed although it published nothing, so having taken orders is enough to enter the ranking.
    EXPECT_EQ(frame.Ranking().front().value("Published").toInt(), 0);
    auto* chart = frame.Page(TFrameStatistics::OrganisationsPage)->Chart();
    EXPECT_TRUE(chart->title().contains("принято")) << Std(chart->title());
}

TEST_F(StatisticsTest, ChartSavedAsPng)
{
    StoreDay();
    TFrameStatistics frame;
    Open(frame, kDay, kDay);
    frame.show();
    // Lets the pending layout and paint events run, so the view has its real size before it is
    // saved and compared.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    TempDir dir;
    TChartPage* page = frame.Page(TFrameStatistics::OrdersPage);

    QString error;
    // Typed without an extension; the file is expected under this name with .png added.
    const QString typed = Str(dir.file("заказы"));
    ASSERT_TRUE(page->SaveAsPng(typed, &error)) << Std(error);
    QImage image(typed + ".png");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), page->View()->size());
    // Not a blank picture: the lines are drawn in more than one colour.
    QSet<QRgb> colours;
    // Samples one pixel in sixteen, every fourth in both directions. An evenly filled picture
    // would give a single colour.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3);

    // The next proposal is that folder, named after the page and the period.
    const QString proposed = page->ProposedPath(PeriodText(frame.Period()));
    EXPECT_EQ(QFileInfo(proposed).absolutePath(), QFileInfo(typed).absolutePath());
    EXPECT_EQ(QFileInfo(proposed).fileName(), "Заказы_ опубликовано и принято 14.12.2014.png");

    // The page's button asks with that proposal and writes what is chosen.
    QString offered;
    const QString chosen = Str(dir.file("по кнопке.png"));
    OnNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // Read before selectFile, which replaces the proposal with the chosen file.
        offered = dialog->selectedFiles().value(0);
        dialog->selectFile(chosen);
        // QFileDialog makes accept() protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // The button is on another page than the one saved above, so the remembered folder has to be
    // shared between pages. click() returns after the modal dialog has closed, by which time
    // offered is filled and the file written.
    frame.Page(TFrameStatistics::ReturnsPage)->SaveButton()->click();
    EXPECT_EQ(QFileInfo(offered).absolutePath(), QFileInfo(typed).absolutePath());
    EXPECT_EQ(QFileInfo(offered).fileName(), "Возвраты и отказы 14.12.2014.png");
    EXPECT_FALSE(QImage(chosen).isNull());
    EXPECT_TRUE(prompter.messages.isEmpty());

    // A folder that cannot be written: a failure, and no file left behind.
    const QString blocked = Str(dir.file("no-such-folder/chart.png"));
    // The temporary folder exists but its subfolder does not; saving reports that and does not
    // create the folder.
    EXPECT_FALSE(page->SaveAsPng(blocked, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(blocked));
}

TEST_F(StatisticsTest, SectionOfTheMainWindow)
{
    StoreDay();
    TMainForm form;
    form.resize(1200, 860);
    form.show();
    QAction* action = form.Action(TSection::Statistics);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Статистика");
    auto* frame = qobject_cast<TFrameStatistics*>(form.Frame());
    // Before the action is triggered another frame, or none, is shown. This makes sure that the
    // cast below finds a frame opened by the trigger.
    ASSERT_EQ(frame, nullptr);
    action->trigger();
    frame = qobject_cast<TFrameStatistics*>(form.Frame());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(action->isChecked());
    EXPECT_EQ(frame->Pages()->count(), 4);

    // The stored orders lie in December 2014, so the dates are set explicitly; a preset would
    // count from the machine's today.
    frame->SetDates(kDay, kDay);
    ASSERT_TRUE(frame->Show());
    EXPECT_EQ(frame->Buckets().total.value("Published").toInt(), 8);

    // The month presets beside the day presets.
    auto* choice = Child<QComboBox>(frame, "PeriodChoice");
    QStringList presets;
    for (int i = 0; i < choice->count(); ++i)
        presets << choice->itemText(i);
    EXPECT_EQ(presets, QStringList({"сегодня", "вчера", "последние 7 дней", "последние 30 дней", "этот месяц",
                                    "прошлый месяц", "с даты по дату"}));
    // Every title whole ("Медиана до принятия, мин" was cut).
    for (QTableView* t : frame->findChildren<QTableView*>()) {
        // Goes through the tables of all pages, comparing each visible column with the width its
        // title asks for. Hidden columns are skipped because their width is reported as 0.
        QHeaderView* header = t->horizontalHeader();
        for (int i = 0; i < header->count(); ++i)
            if (!t->isColumnHidden(i))
                EXPECT_GE(t->columnWidth(i), header->sectionSizeHint(i))
                    << Std(t->model()->headerData(i, Qt::Horizontal).toString());
    }

    // Written into VELTO_SCREENSHOT_DIR when set (run under Xvfb).
    const QString dir = qEnvironmentVariable("VELTO_SCREENSHOT_DIR");
    // The checks above run either way; the variable decides just about the pictures.
    if (dir.isEmpty())
        return;
    for (int i = 0; i < 30; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(form.grab().save(dir + "/statistics.png"));
    frame->Pages()->setCurrentIndex(TFrameStatistics::OrganisationsPage);
    // The page switch queues new layout and paint work, so events are run again before the second
    // picture.
    for (int i = 0; i < 30; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(form.grab().save(dir + "/statistics-organisations.png"));
}
