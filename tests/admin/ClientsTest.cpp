// Organisations: the dialog, its inserts and updates, the delete cascade, and
// the four lists of a saved organisation.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "AdminFixture.h"
#include "admin/organisations/FormAddVeltoClient.h"
#include "admin/organisations/FormAddVeltoDispRelation.h"
#include "admin/base/FormClear.h"
#include "admin/organisations/FrameClientCities.h"
#include "admin/organisations/FrameClientRelations.h"
#include "admin/tariffs/FrameTariffs.h"
#include "admin/organisations/FrameVeltoClients.h"
#include "admin/tariffs/TariffDialog.h"

namespace {
// Works the organisation dialog and its lists as an operator would, then checks the stored rows
// with SQL and the recorded boxes and questions. A list action opens the dialog modally, while
// EditDialogFor fills one straight from a database row. On the modal route a handler is queued
// with OnNextModal first, because the action returns only after the dialog has closed. A nested
// dialog gets a handler of its own, queued before the click that opens it.
QStringList TabTexts(const QTabWidget* tabs)
{
    QStringList t;
    for (int i = 0; i < tabs->count(); ++i)
        t << tabs->tabText(i);
    return t;
}

// Builds the edit dialog without showing it, so a test can use its inner lists outside a modal
// loop. The caller must keep the returned pointer for as long as it uses a list taken from the
// dialog.
std::unique_ptr<TFormAddVeltoClient> EditDialogFor(TDM& dm, int key)
{
    TRows rows;
    dm.Select({"SELECT * FROM \"velto_clients\" WHERE \"id\" = ?", {key}}, &rows);
    auto d = std::make_unique<TFormAddVeltoClient>(nullptr);
    d->SetupEdit(rows.value(0));
    return d;
}
} // namespace

// Both names are empty, and the two complaints must arrive in one box, joined with nothing between
// them. The refusal leaves result() short of Accepted.
TEST_F(AdminTest, OrganisationNeedsBothNames)
{
    TFormAddVeltoClient d(nullptr);
    d.SetupNew(4);
    d.accept();
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(Std(prompter.messages[0].text), "не введено наименованиене введено наименование");
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(TabTexts(d.Tabs()), QStringList({"Общие", "Договор"}));
    EXPECT_EQ(Child<QLineEdit>(&d, "Password")->echoMode(), QLineEdit::Password);
}

TEST_F(AdminTest, NewOrganisationStoresDefaultsNullCredentialsAndWholeCredit)
{
    TFrameVeltoClients frame(nullptr);
    frame.Refresh();
    EXPECT_EQ(Std(frame.StatusText()), "Всего: 3");
    OnNextModal([](QWidget* w) {
        EXPECT_EQ(Child<QSpinBox>(w, "id")->value(), 4);
        EXPECT_EQ(Child<QSpinBox>(w, "TimeZone")->value(), 4);
        EXPECT_EQ(Child<QSpinBox>(w, "ContractNum")->value(), 1);
        EXPECT_TRUE(Child<QCheckBox>(w, "IsDisp")->isChecked());
        Child<QLineEdit>(w, "FullName")->setText("ООО \"Новое такси\"");
        Child<QLineEdit>(w, "ShortName")->setText("Новое");
        // The value tells cutting from rounding: the stored credit must be 2.00, while rounding
        // 2.75 would give 3.00.
        Child<QDoubleSpinBox>(w, "CreditLimit")->setValue(2.75);
        Child<QCheckBox>(w, "IsTest")->setChecked(true);
        PressOk(w);
    });
    frame.actNew->trigger();
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
    // The columns are glued together so that one comparison covers the row. coalesce is needed
    // where NULL is expected, since || with a NULL operand makes the whole string NULL. The
    // untouched login and password must be NULL, not empty text.
    EXPECT_EQ(
        Scalar("SELECT \"ShortName\" || '|' || coalesce(\"Login\", 'null') || '|' || coalesce(\"Password\", 'null') "
               "|| '|' || \"CreditLimit\" || '|' || \"TimeZone\" || '|' || \"ContractNum\" || '|' || \"IsTest\" "
               "|| '|' || \"IsDisp\" || '|' || \"IsService\" || '|' || (\"DateCreate\" IS NOT NULL) "
               "|| '|' || coalesce(\"ContractEndedBy\"::text, 'null') FROM velto_clients WHERE id = 4"),
        "Новое|null|null|2.00|4|1|true|true|false|true|null");
    EXPECT_EQ(frame.RowCount(), 4);
    EXPECT_EQ(dm->QVeltoClients().size(), 4);
}

TEST_F(AdminTest, EditingStoresNewValuesAndClearedCredentialsAsNull)
{
    TFrameVeltoClients frame(nullptr);
    frame.Refresh();
    frame.SetCurrentKey(2);
    OnNextModal([](QWidget* w) {
        auto* d = static_cast<TFormAddVeltoClient*>(w);
        EXPECT_FALSE(d->KeyField()->isEnabled());
        EXPECT_EQ(TabTexts(d->Tabs()),
                  QStringList({"Общие", "Договор", "Города", "Отношения", "Тарифы организации", "Тарифы сервиса"}));
        EXPECT_EQ(d->Tabs()->currentIndex(), 0);
        EXPECT_EQ(Std(Child<QLineEdit>(w, "Login")->text()), "taxi2");
        EXPECT_DOUBLE_EQ(Child<QDoubleSpinBox>(w, "CreditLimit")->value(), 5000);
        Child<QLineEdit>(w, "Login")->clear();
        Child<QLineEdit>(w, "Password")->clear();
        Child<QLineEdit>(w, "INN")->setText("5036000000");
        Child<QLineEdit>(w, "KPP")->setText("503601001");
        PressOk(w);
    });
    frame.actEdit->trigger();
    // The dates are compared inside the database, so the check needs no clock or date format: the
    // save must have moved DateUpdate past DateCreate.
    EXPECT_EQ(Scalar("SELECT coalesce(\"Login\", 'null') || '|' || coalesce(\"Password\", 'null') || '|' || \"INN\" "
                     "|| '|' || \"KPP\" || '|' || (\"DateUpdate\" > \"DateCreate\") FROM velto_clients WHERE id = 2"),
              "null|null|5036000000|503601001|true");
}

// PostgreSQL can put the values of the failing row into the detail of a CHECK violation, and here
// they include the typed password. The box must still name the constraint, so that the operator
// learns why the save failed.
TEST_F(AdminTest, PasswordStaysOutOfErrorMessages)
{
    // Adding the constraint also checks the rows already stored, so their passwords must be
    // shorter than 8 characters; that of organisation 1 has 5. The one typed below has 11 and is
    // refused.
    db->Exec("ALTER TABLE velto_clients ADD CONSTRAINT short_password CHECK (length(\"Password\") < 8)");
    TFrameVeltoClients frame(nullptr);
    frame.Refresh();
    frame.SetCurrentKey(1);
    OnNextModal([](QWidget* w) {
        Child<QLineEdit>(w, "Password")->setText("Sekr3t-Pa55");
        PressOk(w);
        EXPECT_TRUE(w->isVisible()) << "the failed save keeps the dialog open";
        PressCancel(w);
    });
    frame.actEdit->trigger();
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_TRUE(prompter.messages[0].text.contains("short_password")) << Std(prompter.messages[0].text);
    EXPECT_FALSE(prompter.messages[0].text.contains("Sekr3t-Pa55")) << Std(prompter.messages[0].text);
    EXPECT_EQ(Scalar("SELECT \"Password\" FROM velto_clients WHERE id = 1"), "demo1");
}

// The organisation is deleted while it is publisher, acceptor, either end of an exchange setting,
// and owner of tariffs and city links. Rows of the others stand beside its own to show where the
// deletion stops.
TEST_F(AdminTest, DeletingAnOrganisationLeavesNoRowOfIt)
{
    // The second and third arguments are publisher and acceptor. Organisation 1 publishes order 1
    // and accepts order 2, so both go, even though 2 published the latter. Order 3 is between 2
    // and 3 and stays.
    AddOrder(1, 1, -1, 1, 2, 1);
    AddOrder(2, 2, 1, 1, 2, 1);
    AddOrder(3, 2, 3, 1, 2, 1);
    // The settings added are 3>1 and 2>3, next to the fixture's 1>2. Deleting organisation 1
    // removes the two it takes part in, which leaves the count of 1 checked below.
    db->Exec("INSERT INTO velto_orders_log VALUES (1, now(), 1, 1, 0, 0, 0), (3, now(), 1, 3, 3, 1, 1);"
             "INSERT INTO velto_rates_service VALUES (2, 1, '2024-01-01', NULL, 5, 0, 0);"
             "INSERT INTO velto_disp_relation VALUES (3, 1, false, true, 0), (2, 3, false, false, 5);");
    TFrameVeltoClients frame(nullptr);
    frame.Refresh();
    frame.SetCurrentKey(1);
    frame.actDelete->trigger();
    EXPECT_EQ(Std(prompter.questions.back()), "ФАРВО|Вы действительно хотите удалить? Такси-1");
    const char* const leftovers[] = {
        "SELECT count(*) FROM velto_orders WHERE \"Publisher\" = 1 OR \"Acceptor\" = 1",
        "SELECT count(*) FROM velto_orders_log WHERE \"ClientId\" = 1",
        "SELECT count(*) FROM velto_rates_disp WHERE \"ClientId\" = 1",
        "SELECT count(*) FROM velto_rates_service WHERE \"ClientId\" = 1",
        "SELECT count(*) FROM velto_clients_city WHERE dispatcher_id = 1",
        "SELECT count(*) FROM velto_disp_relation WHERE \"From\" = 1 OR \"To\" = 1",
        "SELECT count(*) FROM velto_clients WHERE id = 1",
    };
    for (const char* sql : leftovers)
        EXPECT_EQ(Scalar(sql), "0") << sql;
    // The others keep theirs.
    EXPECT_EQ(Scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM velto_orders"), "3");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_rates_service WHERE \"ClientId\" = 3"), "1");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_disp_relation"), "1");
    EXPECT_EQ(frame.RowCount(), 2);
    EXPECT_EQ(dm->QVeltoClients().size(), 2);
}

// A city may be linked to an organisation more than once, and each link is a row with its own key.
// Removal therefore has to go by the link's key, not by the city's.
TEST_F(AdminTest, ACityLinkedTwiceShowsTwice)
{
    auto d = EditDialogFor(*dm, 3);
    TFrameClientCities* cities = d->Cities();
    ASSERT_NE(cities, nullptr);
    EXPECT_EQ(cities->RowCount(), 2); // Тверь, Москва
    OnNextModal([](QWidget* w) {
        auto* picker = qobject_cast<TFormClear*>(w);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(Std(w->windowTitle()), "Города");
        auto* frame = static_cast<TListFrame*>(picker->Content());
        EXPECT_EQ(frame->RowCount(), 4);
        ASSERT_TRUE(frame->SetCurrentKey(1));
        PressOk(w);
    });
    cities->actNew->trigger();
    d->reject(); // the link stays: list actions are written at once
    QStringList names;
    for (int i = 0; i < cities->RowCount(); ++i)
        names << cities->Model()->Value(i, "CityName").toString();
    names.sort();
    EXPECT_EQ(names, QStringList({"Москва", "Москва", "Тверь"}));
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_clients_city WHERE dispatcher_id = 3 AND city_id = 1"), "2");
    // The fixture's links end at 7, so the new one is 8. That key tells it from the older link to
    // the same city.
    EXPECT_EQ(Scalar("SELECT max(id) FROM velto_clients_city"), "8");

    // Removing one link asks with the city's name and removes exactly that link.
    ASSERT_TRUE(cities->SetCurrentKey(8));
    cities->actDelete->trigger();
    EXPECT_EQ(Std(prompter.questions.back()), "ФАРВО|Вы действительно хотите убрать из списка ? Москва");
    EXPECT_EQ(Scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM velto_clients_city WHERE dispatcher_id = 3"),
              "6,7");
}

// An UPDATE that matches no row is no error to the database, so the console has to report the
// missing organisation itself. Both writes from the open dialog are tried: a city link, stored at
// once, and the organisation's own fields, stored on OK.
TEST_F(AdminTest, AnOrganisationDeletedMeanwhileGetsNoLinkAndNoUpdate)
{
    TFrameVeltoClients frame(nullptr);
    frame.Refresh();
    ASSERT_TRUE(frame.SetCurrentKey(3));
    bool stayed = false;
    OnNextModal([&](QWidget* w) {
        // Another console deletes the organisation while its dialog is open.
        db->Exec("DELETE FROM velto_clients_city WHERE dispatcher_id = 3");
        db->Exec("DELETE FROM velto_clients WHERE id = 3");
        auto* d = static_cast<TFormAddVeltoClient*>(w);
        OnNextModal([](QWidget* picker) {
            auto* list = static_cast<TListFrame*>(static_cast<TFormClear*>(picker)->Content());
            ASSERT_TRUE(list->SetCurrentKey(1));
            PressOk(picker);
        });
        d->Cities()->actNew->trigger();
        Child<QLineEdit>(w, "INN")->setText("5036000000");
        PressOk(w);
        // Read before Cancel, which closes the dialog whatever the save did.
        stayed = w->isVisible();
        PressCancel(w);
    });
    frame.actEdit->trigger();
    EXPECT_TRUE(stayed) << "the failed save keeps the dialog open";
    ASSERT_EQ(prompter.messages.size(), 2) << Std(prompter.Texts().join("; "));
    EXPECT_EQ(prompter.messages[0].text, kRowGone) << "adding a city";
    EXPECT_EQ(prompter.messages[1].text, kRowGone) << "saving the organisation";
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_clients_city WHERE dispatcher_id = 3"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_clients WHERE id = 3"), "0");
}

TEST_F(AdminTest, ExchangeSettingRefusesSelfNoneAndADuplicatePair)
{
    TFormAddVeltoDispRelation d(nullptr);
    d.Setup(1);
    EXPECT_EQ(d.Organisation()->count(), 3);
    // 0 stands for no choice at all. 1 is the dialog's own organisation, which the box does offer,
    // and 2 is refused because the fixture already holds the setting 1>2. One dialog takes all
    // three refusals in turn.
    const struct {
        int to;
        const char* complaint;
    } cases[] = {
        {0, "Не введено краткое название организации!"},
        {1, "Ошибка"},
        {2, "Настройка обмена с этой организацией уже есть!"},
    };
    for (const auto& c : cases) {
        prompter.messages.clear();
        if (c.to == 0)
            d.Organisation()->setCurrentIndex(-1);
        else
            d.SelectOrganisation(c.to);
        d.accept();
        ASSERT_EQ(prompter.messages.size(), 1) << c.to;
        EXPECT_EQ(Std(prompter.messages[0].text), c.complaint);
        EXPECT_NE(d.result(), QDialog::Accepted);
    }
}

TEST_F(AdminTest, ExchangeSettingsAreAddedEditedAndShownWithTicks)
{
    auto d = EditDialogFor(*dm, 1);
    TFrameClientRelations* relations = d->Relations();
    ASSERT_EQ(relations->RowCount(), 1);
    OnNextModal([](QWidget* w) {
        // "..." picks through the organisations list.
        OnNextModal([](QWidget* picker) {
            EXPECT_EQ(Std(picker->windowTitle()), "Организации");
            static_cast<TListFrame*>(static_cast<TFormClear*>(picker)->Content())->SetCurrentKey(3);
            PressOk(picker);
        });
        // click() returns only after the picker has closed, so the picked key can be read right
        // after it.
        Child<QToolButton>(w, "Pick")->click();
        auto* r = static_cast<TFormAddVeltoDispRelation*>(w);
        EXPECT_EQ(r->ToKey(), 3);
        Child<QSpinBox>(w, "Priority")->setValue(45);
        Child<QCheckBox>(w, "NotSend")->setChecked(true);
        PressOk(w);
    });
    relations->actNew->trigger();
    EXPECT_EQ(Scalar("SELECT \"NotSend\" || '|' || \"NotRecv\" || '|' || \"Priority\" FROM velto_disp_relation "
                     "WHERE \"From\" = 1 AND \"To\" = 3"),
              "true|false|45");
    // In this list a row's key is the other organisation, so 3 finds the setting 1>3.
    ASSERT_TRUE(relations->SetCurrentKey(3));
    TRowsModel* m = relations->Model();
    int row = relations->CurrentRow();
    // The flags are shown by decoration alone: column 1 is NotSend, column 2 is NotRecv. The
    // display text must stay empty, or the word for the flag would stand beside the tick.
    EXPECT_FALSE(m->data(m->index(row, 1), Qt::DecorationRole).isNull()) << "tick for NotSend true";
    EXPECT_TRUE(m->data(m->index(row, 2), Qt::DecorationRole).isNull()) << "nothing for NotRecv false";
    EXPECT_EQ(m->data(m->index(row, 2), Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::white));
    EXPECT_EQ(Std(m->data(m->index(row, 1), Qt::DisplayRole).toString()), "");

    OnNextModal([](QWidget* w) {
        auto* r = static_cast<TFormAddVeltoDispRelation*>(w);
        // The pair of organisations identifies the setting, so both controls that could change it
        // are disabled when editing.
        EXPECT_FALSE(r->Organisation()->isEnabled());
        EXPECT_FALSE(r->PickButton()->isEnabled());
        EXPECT_EQ(r->Priority(), 45);
        Child<QCheckBox>(w, "NotSend")->setChecked(false);
        Child<QCheckBox>(w, "NotRecv")->setChecked(true);
        PressOk(w);
    });
    relations->actEdit->trigger();
    EXPECT_EQ(Scalar("SELECT \"NotSend\" || '|' || \"NotRecv\" || '|' || \"Priority\" FROM velto_disp_relation "
                     "WHERE \"From\" = 1 AND \"To\" = 3"),
              "false|true|45");
    // An update that matched on \"From\" alone would have given the setting 1>2 the priority 45 as
    // well.
    EXPECT_EQ(Scalar("SELECT \"Priority\" FROM velto_disp_relation WHERE \"From\" = 1 AND \"To\" = 2"), "30");

    ASSERT_TRUE(relations->SetCurrentKey(3));
    relations->actDelete->trigger();
    EXPECT_EQ(Std(prompter.questions.back()), "ФАРВО|Вы действительно хотите удалить? Тверь-Т");
    EXPECT_EQ(Scalar("SELECT string_agg(\"From\" || '>' || \"To\", ',') FROM velto_disp_relation"), "1>2");
}

// Each of the two tariff lists holds one row, so a double click handled by the wrong list would
// still open a tariff. The values tell them apart: the publisher's begins on 01.06.2023, the
// service one on 01.01.2024.
TEST_F(AdminTest, DoubleClickInServiceTariffsOpensTheServiceTariff)
{
    db->Exec("INSERT INTO velto_rates_disp VALUES (5, 3, '2023-06-01', NULL, 1, 2, 3)");
    auto d = EditDialogFor(*dm, 3);
    // The dialog is shown, the tab chosen and the events processed before the cell is measured.
    // Until then the grid has no settled layout, and the click could miss the cell.
    d->show();
    d->Tabs()->setCurrentWidget(d->ServiceTariffs());
    QTableView* grid = d->ServiceTariffs()->Grid();
    ASSERT_EQ(d->ServiceTariffs()->RowCount(), 1);
    ASSERT_EQ(d->PublisherTariffs()->RowCount(), 1);
    QApplication::processEvents();
    QRect cell = grid->visualRect(grid->model()->index(0, 2));
    ASSERT_TRUE(grid->viewport()->rect().contains(cell.center()));
    // The handler's checks run only if a dialog opens. Without this flag a double click that did
    // nothing would pass.
    bool opened = false;
    OnNextModal([&opened](QWidget* w) {
        auto* t = static_cast<TTariffDialog*>(w);
        EXPECT_EQ(Std(t->BeginTime()->text()), "01.01.2024");
        EXPECT_DOUBLE_EQ(t->Percent()->value(), 8);
        EXPECT_DOUBLE_EQ(t->ReturnFee()->value(), 15);
        opened = true;
        PressCancel(w);
    });
    // A real double click: press and release, then the double click itself.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(opened);
}
