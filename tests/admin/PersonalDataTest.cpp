// The "Персональные данные" section offscreen on orders the server's store
// wrote: search, export and erasure by phone with their audit rows, and the
// statistics of the period the same after the retention erased it.
#include <QDir>
#include <QFile>

#include "OrdersFixture.h"
#include "admin/MainForm.h"
#include "admin/privacy/FramePersonalData.h"
#include "admin/statistics/StatisticsQueries.h"
#include "store/PersonalData.h"
#include "store/Retention.h"

namespace {
const QDate kDay(2014, 12, 14);

QString RowsText(const TRows& rows)
{
    QStringList out;
    for (const QSqlRecord& r : rows) {
        QStringList cells;
        for (int i = 0; i < r.count(); ++i)
            cells << r.value(i).toString();
        out << cells.join(',');
    }
    return out.join('\n');
}

class PersonalDataTest : public OrdersTest {
protected:
    // The statistics section's figures of the fixture's day and its week.
    QString Statistics()
    {
        QString all;
        for (const TStatPeriod& p : {MakePeriod(TPeriodChoice::Dates, kDay, kDay, kDay),
                                     MakePeriod(TPeriodChoice::Dates, kDay, kDay.addDays(-3), kDay.addDays(3))}) {
            TStatBuckets buckets;
            EXPECT_TRUE(LoadBuckets(p, &buckets));
            all += RowsText(buckets.rows) + RowsText({buckets.total});
            for (TRankBy by : {TRankBy::Published, TRankBy::Taken, TRankBy::Earned}) {
                TRows ranking;
                EXPECT_TRUE(LoadRanking(p, by, &ranking));
                all += RowsText(ranking);
            }
        }
        return all;
    }
};

TEST_F(PersonalDataTest, RetentionLeavesTheStatisticsOfThePeriodAsTheyWere)
{
    StoreStandardOrders();
    // Most of them closed since, as the exchange closes old orders.
    db->Exec(R"(UPDATE velto_orders SET "StatusId" = 100 WHERE id IN (2, 3, 5, 7))");
    const QString before = Statistics();
    ASSERT_FALSE(before.isEmpty());
    RetentionSettings s;
    s.days = 90;
    const long erased = RetentionPass(store, s, kMidnight + 200 * 86400);
    EXPECT_GE(erased, 5);
    EXPECT_EQ(Scalar(R"(SELECT count(*) FROM velto_orders WHERE "ClientPhone" = '[удалено]')"), std::to_string(erased));
    EXPECT_EQ(Statistics(), before);
}

TEST_F(PersonalDataTest, SearchExportAndEraseByPhone)
{
    StoreStandardOrders();
    // Orders 6 (closed), 4 (recalled) and 1 (free) of one customer, the phone typed differently.
    db->Exec(R"(UPDATE velto_orders SET "ClientPhone" = '8 (912) 555-01-01' WHERE id = 6;
                UPDATE velto_orders SET "ClientPhone" = '+8 912 555 01 01' WHERE id = 1;
                UPDATE velto_orders SET "ClientPhone" = '89125550101' WHERE id = 4)");
    TMainForm form;
    form.show();
    QAction* section = form.Action(TSection::PersonalData);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->text(), QStringLiteral("Персональные данные"));
    section->trigger();
    auto* frame = qobject_cast<TFramePersonalData*>(form.Frame());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->RowCount(), 0);

    frame->Phone()->setText(QStringLiteral("8 912 555-01-01"));
    frame->Search();
    EXPECT_EQ(frame->Found()->text(),
              QStringLiteral("Заказов: 3 (открытых: 1, уже удалённых: 0); даты: 11.12.2014, 14.12.2014"))
        << Std(prompter.Texts().join("|"));

    TempDir dir;
    const QString path = QString::fromStdString(dir.file("request.csv"));
    frame->ChooseExportFile = [&] { return path; };
    frame->Export();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(file.readAll());
    EXPECT_EQ(csv.count('\n'), 4) << Std(csv);
    EXPECT_TRUE(csv.contains(QStringLiteral("Ленина"))) << Std(csv);
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(prompter.Texts().last(), QStringLiteral("Заказов выгружено: 3."));
    EXPECT_EQ(frame->RowCount(), 1);

    // No at the question: nothing erased, nothing recorded.
    prompter.answers = {false};
    frame->Erase();
    EXPECT_EQ(Scalar(R"(SELECT count(*) FROM velto_orders WHERE "ClientPhone" = '[удалено]')"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_privacy_audit"), "1");
    frame->Erase();
    ASSERT_FALSE(prompter.questions.isEmpty());
    EXPECT_TRUE(prompter.questions.last().contains(QStringLiteral("8 912 555-01-01")));
    EXPECT_EQ(
        Scalar(R"(SELECT string_agg(id::text, ',' ORDER BY id) FROM velto_orders WHERE "ClientPhone" = '[удалено]')"),
        "4,6");
    EXPECT_EQ(Scalar(R"(SELECT "StreetFrom" FROM velto_orders WHERE id = 1)"), "Ленина");
    EXPECT_EQ(frame->Found()->text(), QStringLiteral("Заказов: 1 (открытых: 1, уже удалённых: 0); даты: 14.12.2014"));

    // The audit as the list shows it: newest first, the console login, no phone.
    ASSERT_EQ(frame->RowCount(), 2);
    const QString who = QStringLiteral("console:") + dm->UserName;
    EXPECT_EQ(frame->Model()->Rows()[0].value("Action").toString(), QStringLiteral("erase"));
    EXPECT_EQ(frame->Model()->Rows()[0].value("Orders").toInt(), 2);
    EXPECT_EQ(frame->Model()->Rows()[0].value("Who").toString(), who);
    EXPECT_EQ(frame->Model()->Rows()[1].value("Action").toString(), QStringLiteral("export"));
    EXPECT_EQ(frame->Model()->Rows()[1].value("Orders").toInt(), 3);
    EXPECT_EQ(Scalar(R"(SELECT count(*) FROM velto_privacy_audit WHERE "PhoneHash" LIKE '%5550101%')"), "0");

    // A phone too short to be one is refused before anything runs.
    frame->Phone()->setText(QStringLiteral("12"));
    frame->Erase();
    EXPECT_EQ(prompter.Texts().last(), QStringLiteral("Номер телефона: от 5 до 20 цифр."));
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_privacy_audit"), "2");
}

} // namespace
