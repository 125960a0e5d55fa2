// End to end: what the operator enters in the console is what the exchange
// server works with. An organisation created in the console logs in with the
// login typed there, is offered orders of the city linked there, and
// acceptances are charged by the tariffs entered there.
#include <QCheckBox>
#include <QLineEdit>

#include "AdminFixture.h"
#include "ExchangeServer.h"
#include "admin/directories/FormAddVeltoCity.h"
#include "admin/organisations/FormAddVeltoClient.h"
#include "admin/base/FormClear.h"
#include "admin/organisations/FrameClientCities.h"
#include "admin/tariffs/FrameTariffs.h"
#include "admin/directories/FrameVeltoCities.h"
#include "admin/organisations/FrameVeltoClients.h"
#include "admin/tariffs/TariffDialog.h"

namespace {
// Fills the next tariff dialog.
void AnswerTariff(const char* begin, double percent, double fixed, double minPrice = -1)
{
    OnNextModal([=](QWidget* w) {
        auto* t = static_cast<TTariffDialog*>(w);
        t->BeginTime()->setText(begin);
        t->Percent()->setValue(percent);
        t->Fixed()->setValue(fixed);
        if (minPrice >= 0)
            t->MinPrice()->setValue(minPrice);
        PressOk(w);
    });
}

int Publish(velto::TVeltoClient& c, const velto::OrderRequest& o)
{
    auto r = c.Publish(o);
    if (!r || (*r)["OperationStatus"].asInt() != 0)
        return 0;
    return (*r)["Num"].asInt();
}
} // namespace

TEST(ConsoleExchange, OrganisationFromTheConsoleTradesOnTheExchange)
{
    REQUIRE_TEST_DB();
    ExchangeServer ex;
    TFakePrompter prompter;
    SetPrompter(&prompter);
    TDM dm;
    QString error;
    ASSERT_TRUE(ConnectConsole(dm, ex.db().params(), &error)) << Std(error);

    { // Клин gets a service tariff: 10 % + 5 of at least 300.
        TFrameVeltoCities cities(nullptr);
        cities.Refresh();
        ASSERT_TRUE(cities.SetCurrentKey(4));
        OnNextModal([](QWidget* w) {
            auto* city = static_cast<TFormAddVeltoCity*>(w);
            AnswerTariff("01.01.2020", 10, 5, 300);
            city->Tariffs()->actNew->trigger();
            PressOk(w);
        });
        cities.actEdit->trigger();
    }
    { // A new organisation with a login; then its city and its own tariffs.
        TFrameVeltoClients clients(nullptr);
        clients.Refresh();
        OnNextModal([](QWidget* w) {
            Child<QLineEdit>(w, "FullName")->setText("ООО \"Клин Экспресс\"");
            Child<QLineEdit>(w, "ShortName")->setText("Клин-Э");
            Child<QLineEdit>(w, "Login")->setText("klin4");
            Child<QLineEdit>(w, "Password")->setText("pw-klin");
            PressOk(w);
        });
        clients.actNew->trigger();
        ASSERT_TRUE(clients.SetCurrentKey(4));
        OnNextModal([](QWidget* w) {
            auto* d = static_cast<TFormAddVeltoClient*>(w);
            OnNextModal([](QWidget* picker) {
                static_cast<TListFrame*>(static_cast<TFormClear*>(picker)->Content())->SetCurrentKey(4);
                PressOk(picker);
            });
            d->Cities()->actNew->trigger();
            AnswerTariff("01.01.2020", 3, 2);
            d->PublisherTariffs()->actNew->trigger();
            AnswerTariff("01.01.2020", 8, 1);
            d->ServiceTariffs()->actNew->trigger();
            PressOk(w);
        });
        clients.actEdit->trigger();
    }
    ASSERT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
    dm.Disconnect();

    ex.Start();
    auto klin = ex.Login("klin4", "pw-klin");
    auto taxi2 = ex.Login("taxi2", "demo2");

    // Такси-2 publishes in Клин: the new organisation is offered it and takes it;
    // the service fee comes from the city tariff (price below the minimum).
    int first = Publish(*taxi2, SampleOrder(4, 4, 200));
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitReason(*klin, 3, first));
    auto r = klin->Accept(first);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
    EXPECT_EQ(ex.db().Scalar("SELECT \"Acceptor\" || '|' || \"ServiceComission\" FROM velto_orders WHERE id = $1",
                             {std::to_string(first)}),
              "4|35.00");

    // The new organisation publishes: its own service and publisher tariffs apply.
    int second = Publish(*klin, SampleOrder(4, 4, 500));
    ASSERT_GT(second, 0);
    ASSERT_TRUE(WaitReason(*taxi2, 3, second));
    r = taxi2->Accept(second);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
    EXPECT_EQ(ex.db().Scalar("SELECT \"Acceptor\" || '|' || \"ServiceComission\" || '|' || \"PublisherComission\" "
                             "FROM velto_orders WHERE id = $1",
                             {std::to_string(second)}),
              "2|41.00|17.00");
    SetPrompter(nullptr);
}
