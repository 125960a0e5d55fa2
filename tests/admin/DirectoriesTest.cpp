// Cities, regions and vehicle types: dialogs, inserts, delete batches, keys.
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include <thread>

#include "AdminFixture.h"
#include "admin/directories/FormAddVeltoCarType.h"
#include "admin/directories/FormAddVeltoCity.h"
#include "admin/directories/FormAddVeltoRegion.h"
#include "admin/directories/FrameVeltoCarTypes.h"
#include "admin/directories/FrameVeltoCities.h"
#include "admin/directories/FrameVeltoRegions.h"

// Runs the three directories through their list frames and dialogs and checks what reaches the
// database, the prompter and the lookups. An action blocks until its dialog closes, so the handler
// that fills in the dialog is queued before the action is triggered. Deletions open no dialog of
// their own: the prompter answers their question. Several tests change the database behind an open
// dialog to see how a save copes with a row or key that is no longer as it was.
TEST_F(AdminTest, DirectoryDialogsJoinTheirComplaints)
{
    struct TCase {
        // Each case makes a fresh dialog, which the unique_ptr in the loop then owns. Key 0 is
        // passed on purpose, so that the key is refused along with the empty name.
        std::function<TEditDialog*()> make;
        const char* nameField;
        const char* keyOnly;
        const char* both;
    };
    const TCase cases[] = {
        {[] {
             auto* d = new TFormAddVeltoCity(nullptr);
             d->SetupNew(0);
             return d;
         },
         "CityName", "Ключ", "Не указано название городаКлюч"},
        {[] {
             auto* d = new TFormAddVeltoRegion(nullptr);
             d->SetupNew(0);
             return d;
         },
         "RegionName", "Ключ", "Не указано название регионаКлюч"},
        {[] {
             auto* d = new TFormAddVeltoCarType(nullptr);
             d->SetupNew(0);
             return d;
         },
         "CarTypeName", "Ключ", "не введено наименованиеКлюч"},
    };
    // Three tries on one dialog. With nothing filled in, both complaints come joined in one box;
    // with the name given, only the key's remains; with key 9 as well, the dialog is accepted and
    // the message count stays at 2.
    for (const TCase& c : cases) {
        std::unique_ptr<TEditDialog> d(c.make());
        prompter.messages.clear();
        d->accept();
        ASSERT_EQ(prompter.messages.size(), 1);
        EXPECT_EQ(Std(prompter.messages[0].text), c.both);
        EXPECT_NE(d->result(), QDialog::Accepted);
        Child<QLineEdit>(d.get(), c.nameField)->setText("Имя");
        d->accept();
        EXPECT_EQ(Std(prompter.messages.back().text), c.keyOnly);
        Child<QSpinBox>(d.get(), "id")->setValue(9);
        d->accept();
        EXPECT_EQ(prompter.messages.size(), 2);
        EXPECT_EQ(d->result(), QDialog::Accepted);
    }
}

TEST_F(AdminTest, NewCityWithoutRegionAndNoTariffTab)
{
    TFrameVeltoCities frame(nullptr);
    frame.Refresh();
    OnNextModal([](QWidget* w) {
        auto* d = static_cast<TFormAddVeltoCity*>(w);
        EXPECT_EQ(d->Tabs()->count(), 1) << "no tariffs for an unsaved city";
        // The fixture has four cities, so the next key, 5, is proposed. It can still be changed,
        // unlike the key of a saved city.
        EXPECT_EQ(d->KeyField()->value(), 5);
        EXPECT_TRUE(d->KeyField()->isEnabled());
        EXPECT_EQ(Child<QComboBox>(w, "RegionId")->count(), 3); // none + two regions
        Child<QLineEdit>(w, "CityName")->setText("Дубна");
        PressOk(w);
    });
    frame.actNew->trigger();
    EXPECT_EQ(Scalar("SELECT \"CityName\" || ':' || coalesce(\"RegionId\"::text, 'null') FROM velto_city WHERE id = 5"),
              "Дубна:null");
    frame.SetCurrentKey(5);
    // The country is empty too, not just the region, when a city has no region.
    EXPECT_EQ(Std(frame.CurrentValue("RegionName").toString()), "");
    EXPECT_EQ(Std(frame.CurrentValue("CountryName").toString()), "");
    EXPECT_EQ(dm->QVeltoCities().size(), 5) << "the city lookup is re-read";

    // Editing shows the key disabled, the region chosen, and the tariffs.
    frame.SetCurrentKey(2);
    OnNextModal([](QWidget* w) {
        auto* d = static_cast<TFormAddVeltoCity*>(w);
        EXPECT_FALSE(d->KeyField()->isEnabled());
        EXPECT_EQ(d->Tabs()->count(), 2);
        EXPECT_EQ(Std(d->Tabs()->tabText(1)), "Тарифы");
        EXPECT_EQ(d->RegionId().toInt(), 1);
        // Index 0 is the entry for no region, so OK must replace the stored region 1 with NULL.
        Child<QComboBox>(w, "RegionId")->setCurrentIndex(0);
        PressOk(w);
    });
    frame.actEdit->trigger();
    EXPECT_EQ(Scalar("SELECT coalesce(\"RegionId\"::text, 'null') FROM velto_city WHERE id = 2"), "null");
}

TEST_F(AdminTest, DeletingACityKeepsOrdersAndDropsItsTariffsAndLinks)
{
    AddOrder(1, 1, -1, 1, 2, 1);
    AddOrder(2, 2, -1, 2, 1, 1);
    TFrameVeltoCities frame(nullptr);
    frame.Refresh();
    frame.SetCurrentKey(1);

    // The single prepared answer, No, is used up by the first question. The second deletion finds
    // none prepared and goes ahead.
    prompter.answers = {false};
    frame.actDelete->trigger();
    ASSERT_EQ(prompter.questions.size(), 1);
    EXPECT_EQ(Std(prompter.questions[0]), "ФАРВО|Вы действительно хотите удалить? Москва");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_city WHERE id = 1"), "1") << "No keeps everything";

    frame.actDelete->trigger();
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_city WHERE id = 1"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_orders"), "2");
    // Only the reference to the deleted city is emptied, at whichever end it stands: order 1 went
    // from 1 to 2 and becomes null-2, order 2 went from 2 to 1 and becomes 2-null.
    EXPECT_EQ(Scalar("SELECT coalesce(\"CityIdFrom\"::text, 'null') || '-' || coalesce(\"CityIdTo\"::text, 'null') "
                     "FROM velto_orders WHERE id = 1"),
              "null-2");
    EXPECT_EQ(Scalar("SELECT coalesce(\"CityIdFrom\"::text, 'null') || '-' || coalesce(\"CityIdTo\"::text, 'null') "
                     "FROM velto_orders WHERE id = 2"),
              "2-null");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_rates_service_city WHERE \"CityId\" = 1"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_clients_city WHERE city_id = 1"), "0");
    // Three of the fixture's seven links were to city 1, so four must remain.
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_clients_city"), "4");
    EXPECT_EQ(frame.RowCount(), 3);
    EXPECT_EQ(dm->QVeltoCities().size(), 3);
}

TEST_F(AdminTest, DeletingRegionsAndVehicleTypesLeavesEmptyReferences)
{
    // The last argument is the vehicle type, so this order refers to type 2, deleted below.
    AddOrder(1, 1, -1, 1, 2, 2);
    {
        TFrameVeltoCarTypes frame(nullptr);
        frame.Refresh();
        frame.SetCurrentKey(2);
        frame.actDelete->trigger();
        EXPECT_EQ(Std(prompter.questions.back()), "ФАРВО|Вы действительно хотите удалить? универсал");
    }
    EXPECT_EQ(Scalar("SELECT coalesce(\"CarrierType\"::text, 'null') FROM velto_orders WHERE id = 1"), "null");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_car_type"), "2");
    EXPECT_EQ(dm->QVeltoCarTypes().size(), 2);
    {
        TFrameVeltoRegions frame(nullptr);
        frame.Refresh();
        frame.SetCurrentKey(1);
        frame.actDelete->trigger();
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_city WHERE \"RegionId\" IS NULL"), "3");
    // The cities themselves must survive the loss of their region: all four are still there.
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_city"), "4");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_regions"), "1");
}

TEST_F(AdminTest, AFailingDeleteBatchChangesNothing)
{
    AddOrder(1, 1, -1, 1, 1, 1);
    // The trigger makes the deletion of the city row itself fail. Whatever the batch has done to
    // orders, tariffs and links must then be undone with it, which holds only if the whole batch
    // is one transaction.
    db->Exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
             "$$ BEGIN RAISE EXCEPTION 'город нельзя удалить'; END $$;"
             "CREATE TRIGGER refuse BEFORE DELETE ON velto_city FOR EACH ROW EXECUTE FUNCTION refuse();");
    TFrameVeltoCities frame(nullptr);
    frame.Refresh();
    frame.SetCurrentKey(1);
    frame.actDelete->trigger();
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_TRUE(prompter.messages[0].text.contains("город нельзя удалить")) << Std(prompter.messages[0].text);
    // Both ends of the order refer to city 1, so a batch that was only partly undone would show a
    // NULL here.
    EXPECT_EQ(Scalar("SELECT \"CityIdFrom\" || '-' || \"CityIdTo\" FROM velto_orders WHERE id = 1"), "1-1");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_rates_service_city WHERE \"CityId\" = 1"), "1");
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_clients_city WHERE city_id = 1"), "3");
    // The console goes on: the connection still works.
    frame.Refresh();
    EXPECT_EQ(frame.RowCount(), 4);
}

TEST_F(AdminTest, ATypedKeyThatIsTakenFailsWithTheDatabaseText)
{
    TFrameVeltoCarTypes frame(nullptr);
    frame.Refresh();
    OnNextModal([](QWidget* w) {
        // Typed over the proposed key. A proposed key that gets taken is replaced by the next one,
        // as the test with two consoles shows, but a typed one must be refused, not quietly
        // changed.
        Child<QSpinBox>(w, "id")->setValue(2);
        Child<QLineEdit>(w, "CarTypeName")->setText("кабриолет");
        PressOk(w);
        // The failed save keeps the dialog open with what was typed.
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(Child<QLineEdit>(w, "CarTypeName")->text(), "кабриолет");
        PressCancel(w);
    });
    frame.actNew->trigger();
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_TRUE(prompter.messages[0].text.contains("velto_car_type_pkey")) << Std(prompter.messages[0].text);
    EXPECT_EQ(Scalar("SELECT \"CarTypeName\" FROM velto_car_type WHERE id = 2"), "универсал");
}

// Another console holds the key lock and inserts the proposed key; ours waits
// for it and then takes the next key instead of colliding.
TEST_F(AdminTest, KeyTakersWaitForEachOther)
{
    TFrameVeltoCarTypes frame(nullptr);
    frame.Refresh();
    TestDatabase* other = db.get();
    std::thread commit;
    OnNextModal([&](QWidget* w) {
        EXPECT_EQ(Child<QSpinBox>(w, "id")->value(), 4);
        Child<QLineEdit>(w, "CarTypeName")->setText("кабриолет");
        // The transaction stays open, so the lock and row 4 are held but not yet visible to the
        // console. This lock mode conflicts with itself and with the lock an INSERT takes, so the
        // console's save has to wait.
        other->Exec("BEGIN; LOCK TABLE \"velto_car_type\" IN SHARE ROW EXCLUSIVE MODE;"
                    "INSERT INTO \"velto_car_type\" VALUES (4, 'лимузин');");
        // The commit needs a thread of its own, because PressOk blocks this one until the lock is
        // released. The pause gives the save time to start waiting.
        commit = std::thread([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            other->Exec("COMMIT");
        });
        PressOk(w); // the insert then waits for the lock until the other commits
    });
    frame.actNew->trigger();
    // Joined before the result is read, so that the thread is done with the connection.
    commit.join();
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
    EXPECT_EQ(
        Scalar("SELECT string_agg(id || '=' || \"CarTypeName\", ',' ORDER BY id) FROM velto_car_type WHERE id > 3"),
        "4=лимузин,5=кабриолет");
}

// Another console deleted the row while its dialog was open: OK says so,
// keeps the dialog, and stores nothing.
TEST_F(AdminTest, EditingARowDeletedMeanwhileSaysSoAndStoresNothing)
{
    struct TCase {
        const char* table;
        int key;
        // Makes the list frame for the case; the loop owns it and deletes it before the next
        // table's turn.
        std::function<TListFrame*()> make;
        const char* nameField;
    };
    const TCase cases[] = {
        {"velto_city", 2, [] { return new TFrameVeltoCities(nullptr); }, "CityName"},
        {"velto_regions", 1, [] { return new TFrameVeltoRegions(nullptr); }, "RegionName"},
        {"velto_car_type", 1, [] { return new TFrameVeltoCarTypes(nullptr); }, "CarTypeName"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.table);
        prompter.messages.clear();
        std::unique_ptr<TListFrame> frame(c.make());
        frame->Refresh();
        ASSERT_TRUE(frame->SetCurrentKey(c.key));
        bool stayed = false;
        // The row is deleted only once the dialog is open and filled, so the save is the first
        // step to meet its absence. The UPDATE then matches nothing, which the database doesn't
        // count as an error.
        OnNextModal([&](QWidget* w) {
            db->Exec(std::string("DELETE FROM ") + c.table + " WHERE id = " + std::to_string(c.key));
            Child<QLineEdit>(w, c.nameField)->setText("Новое имя");
            PressOk(w);
            // Taken before Cancel, since afterwards the dialog is closed in either case.
            stayed = w->isVisible();
            PressCancel(w);
        });
        frame->actEdit->trigger();
        EXPECT_TRUE(stayed) << "what was typed stays in the open dialog";
        ASSERT_EQ(prompter.messages.size(), 1);
        EXPECT_EQ(prompter.messages[0].text, kRowGone);
        EXPECT_EQ(Scalar(std::string("SELECT count(*) FROM ") + c.table + " WHERE id = " + std::to_string(c.key)), "0");
    }
}
