// Tariff dialogs and tariff lists of cities and organisations.
#include <QTabWidget>

#include "AdminFixture.h"
#include "admin/directories/FormAddVeltoCity.h"
#include "admin/tariffs/FormAddVeltoRateDisp.h"
#include "admin/tariffs/FormAddVeltoRates.h"
#include "admin/tariffs/FrameTariffs.h"

// Drives both dialogs through their common TTariffDialog interface, so the city tariff and the
// organisation tariff have to keep the same date rules and word their complaints alike.
TEST_F(AdminTest, TariffDialogChecksItsDates)
{
    // A null complaint marks a pair that must be accepted. An empty end is valid and leaves the
    // tariff open; a given end must be later than the begin by at least a day, so 01.01 to 01.01
    // is refused while 01.01 to 02.01 passes. With both fields empty it is the missing begin that
    // is reported.
    const struct {
        const char* begin;
        const char* end;
        const char* complaint;
    } cases[] = {
        {"01.01.2015", "", nullptr},
        {"01.01.2015", "02.01.2015", nullptr},
        {"01.01.2015", "01.01.2015", "Дата начала больше даты окончания!"},
        {"01.01.2015", "31.12.2014", "Дата начала больше даты окончания!"},
        {"", "", "Не указана дата начала действия тарифа!"},
        {"", "01.01.2016", "Не указана дата начала действия тарифа!"},
        {"31.02.2015", "", "Неверная дата!"},
    };
    for (bool city : {true, false}) {
        for (const auto& c : cases) {
            // A new dialog for each pair keeps the texts and the result() of one case out of the
            // next.
            std::unique_ptr<TTariffDialog> d;
            if (city)
                d.reset(new TFormAddVeltoRates(nullptr));
            else
                d.reset(new TFormAddVeltoRateDisp(nullptr));
            // The prompter outlives the dialogs, so messages of earlier cases would spoil the
            // count of exactly one.
            prompter.messages.clear();
            d->BeginTime()->setText(c.begin);
            d->EndTime()->setText(c.end);
            d->accept();
            std::string where = std::string(c.begin) + " .. " + c.end;
            if (c.complaint) {
                // This has to stop the test on failure, because messages[0] is read next.
                ASSERT_EQ(prompter.messages.size(), 1) << where;
                EXPECT_EQ(Std(prompter.messages[0].text), c.complaint) << where;
                EXPECT_NE(d->result(), QDialog::Accepted) << where;
            } else {
                EXPECT_TRUE(prompter.messages.isEmpty()) << where;
                EXPECT_EQ(d->result(), QDialog::Accepted) << where;
            }
        }
    }
}

TEST_F(AdminTest, CityTariffIsWrittenAtOnceWithAnOpenEnd)
{
    // The city is loaded as a stored row because a tariff needs an existing city id to point to.
    // The zero row count below shows that the tariff found later comes from this test.
    TRows rows;
    ASSERT_TRUE(dm->Select({"SELECT * FROM \"velto_city\" WHERE \"id\" = 2", {}}, &rows));
    TFormAddVeltoCity city(nullptr);
    city.SetupEdit(rows[0]);
    TFrameTariffs* tariffs = city.Tariffs();
    ASSERT_NE(tariffs, nullptr);
    EXPECT_EQ(tariffs->RowCount(), 0);

    // The handler has to be in place before actNew is triggered, since the modal dialog holds up
    // trigger() until it is closed. The end date is left untouched, which is what should reach the
    // database as null.
    OnNextModal([](QWidget* w) {
        auto* d = static_cast<TTariffDialog*>(w);
        EXPECT_EQ(Std(w->windowTitle()), "Тарифы Сервиса");
        d->BeginTime()->setText("01.03.2015");
        d->Percent()->setValue(7.5);
        d->MinPrice()->setValue(150);
        PressOk(w);
    });
    tariffs->actNew->trigger();
    city.reject(); // "Отмена" on the city keeps the tariff
    // The columns are joined into one string so that a single comparison covers the row. coalesce
    // is needed because in SQL a null operand would turn the whole concatenation into null. The
    // leading 2 is the tariff's own id; the city's id appears only in the condition.
    EXPECT_EQ(
        Scalar("SELECT id || '|' || \"BeginTime\" || '|' || coalesce(\"EndTime\"::text, 'null') || '|' || "
               "\"ServicePercent\" || '|' || \"MinOrderPrice\" FROM velto_rates_service_city WHERE \"CityId\" = 2"),
        "2|2015-03-01 00:00:00|null|7.5000|150.00");
    EXPECT_EQ(tariffs->RowCount(), 1);
    EXPECT_EQ(Std(tariffs->Model()->data(tariffs->Model()->index(0, 0), Qt::DisplayRole).toString()), "01.03.2015");
    EXPECT_EQ(Std(tariffs->Model()->data(tariffs->Model()->index(0, 1), Qt::DisplayRole).toString()), "");

    // The row disappears after the question, so deletion also goes to the database at once,
    // without the city dialog being accepted.
    tariffs->actDelete->trigger();
    EXPECT_EQ(Std(prompter.questions.back()), "ФАРВО|Вы действительно хотите удалить?");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_rates_service_city WHERE \"CityId\" = 2"), "0");
}

TEST_F(AdminTest, OpenEndSurvivesAnUnchangedEdit)
{
    TFrameTariffs tariffs(nullptr, TFrameTariffs::Publisher, 2);
    OnNextModal([](QWidget* w) {
        auto* d = static_cast<TTariffDialog*>(w);
        EXPECT_EQ(Std(w->windowTitle()), "Тариф");
        // An organisation tariff has no minimum price, so MinPrice() returns null here. Code
        // working through TTariffDialog has to expect that.
        EXPECT_EQ(d->MinPrice(), nullptr);
        d->BeginTime()->setText("01.01.2015");
        d->Percent()->setValue(4);
        d->Fixed()->setValue(12.5);
        d->ReturnFee()->setValue(30);
        PressOk(w);
    });
    tariffs.actNew->trigger();
    // The begin date in the condition picks the new tariff out from any others client 2 has.
    EXPECT_EQ(Scalar("SELECT id || '|' || coalesce(\"EndTime\"::text, 'null') || '|' || \"PublisherFixed\" "
                     "FROM velto_rates_disp WHERE \"ClientId\" = 2 AND \"BeginTime\" = '2015-01-01'"),
              "3|null|12.50");

    // Refreshing and then selecting by key makes the edit start from the stored row with id 3.
    tariffs.Refresh();
    ASSERT_TRUE(tariffs.SetCurrentKey(3));
    // OK is pressed with nothing changed. The null end must show as an empty field and go back as
    // null, not turn into some date along the way.
    OnNextModal([](QWidget* w) {
        auto* d = static_cast<TTariffDialog*>(w);
        EXPECT_TRUE(d->EndTime()->IsEmpty());
        EXPECT_EQ(Std(d->BeginTime()->text()), "01.01.2015");
        EXPECT_DOUBLE_EQ(d->ReturnFee()->value(), 30);
        PressOk(w);
    });
    tariffs.actEdit->trigger();
    EXPECT_EQ(Scalar("SELECT coalesce(\"EndTime\"::text, 'null') || '|' || \"PublisherReturnForeit\" "
                     "FROM velto_rates_disp WHERE id = 3"),
              "null|30.00");
}
