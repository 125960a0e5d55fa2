// The orders browser and the filter builder on orders the server's store
// code wrote: the predefined views, filters with AND/OR groups and bound
// values, the kept filter document, sorting on joined names, the order view.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include "OrdersFixture.h"
#include "PagedOrders.h"
#include "admin/orders/FormAddVeltoOrder.h"
#include "admin/orders/FormFilter.h"
#include "admin/orders/FrameVeltoOrders.h"
#include "admin/base/QueryThread.h"

namespace {
// Sorted by number, so a comparison asks which orders are listed and not in what order. Sorting as
// text would put "10" before "2".
QStringList Keys(const TListFrame& f)
{
    QStringList out;
    for (int i = 0; i < f.RowCount(); ++i)
        out << f.Model()->Value(i, "id").toString();
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    return out;
}

// One condition as an operator builds it: column, operation, value.
struct TCond {
    const char* column; // caption; nullptr for an OR marker
    int operation;      // -1: none chosen
    const char* value;  // typed text, or the chosen entry's text for choice columns
};
// A condition without a column stands for the OR marker; Build looks at the column first and
// ignores the rest.
const TCond kOr{nullptr, -1, nullptr};

// Works the form's own widgets in the order an operator would. The column has to come first,
// because it decides whether the value is chosen from a list or typed, and ChoiceShown is asked
// only after that.
void Build(TFormFilter& f, const std::vector<TCond>& conds)
{
    for (const TCond& c : conds) {
        if (!c.column) {
            f.AddOr();
            continue;
        }
        f.NewCondition();
        // findText gives -1 for a caption that is not in the list, so a misspelt column leaves the
        // condition without one instead of failing here.
        f.ColumnBox()->setCurrentIndex(f.ColumnBox()->findText(QString::fromUtf8(c.column)));
        if (c.operation >= 0)
            f.OperationBox()->setCurrentIndex(c.operation);
        // Leaves the condition unfinished on purpose: the tests use a null value to see that such
        // a row is skipped.
        if (!c.value)
            continue;
        if (f.ChoiceShown()) {
            f.ValueChoice()->setCurrentIndex(f.ValueChoice()->findText(QString::fromUtf8(c.value)));
        } else {
            f.ValueText()->setText(QString::fromUtf8(c.value));
            // Return hands the typed text over to the current condition, as it does for an
            // operator.
            QTest::keyClick(f.ValueText(), Qt::Key_Return);
        }
    }
}

QPushButton* Button(QWidget* dialog, const char* name) { return Child<QPushButton>(dialog, name); }

// Opens "Фильтр" on the frame, builds the conditions and presses "Выполнить".
void RunFilter(TFrameVeltoOrders& frame, const std::vector<TCond>& conds)
{
    // Armed before ShowFilter, which stays in the modal dialog until Execute closes it. The
    // assertion inside leaves only the handler, not the calling test.
    OnNextModal([conds](QWidget* w) {
        auto* f = qobject_cast<TFormFilter*>(w);
        ASSERT_NE(f, nullptr);
        Build(*f, conds);
        Button(w, "Execute")->click();
    });
    frame.ShowFilter();
}
} // namespace

TEST_F(OrdersTest, ViewsSeparateTakenNeverTakenAndAdvanceOrders)
{
    StoreStandardOrders();
    // Fixes what the views must cope with: -1 for an order never taken, 0 for the returned order
    // 3, 1 for order 4, recalled by its publisher 1, and the real takers 2 and 3. A view that
    // looked for -1 alone would lose orders 3 and 4.
    ASSERT_EQ(Scalar("SELECT string_agg(\"Acceptor\"::text, ',' ORDER BY id) FROM velto_orders"),
              "-1,2,0,1,-1,3,-1,-1");
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    struct TCase {
        TFrameVeltoOrders::TView view;
        QAction* action;
        QStringList keys;
    };
    // Order 6 is closed and is missing from these views. Order 5 is listed twice, as not accepted
    // and as preliminary, so the views overlap and their counts do not add up to the total.
    const TCase cases[] = {
        {TFrameVeltoOrders::AllActive, frame.actAllActive, {"1", "2", "3", "4", "5", "7", "8"}},
        {TFrameVeltoOrders::NotAccepted, frame.actNotAccepted, {"1", "3", "4", "5", "7", "8"}},
        {TFrameVeltoOrders::Accepted, frame.actAccepted, {"2"}},
        {TFrameVeltoOrders::Preliminary, frame.actPreliminary, {"5"}},
    };
    EXPECT_EQ(Keys(frame), cases[0].keys) << "the section opens on all active orders";
    for (const TCase& c : cases) {
        c.action->trigger();
        EXPECT_EQ(Keys(frame), c.keys) << Std(c.action->text());
        // The check marks are exclusive: the action just triggered is checked and the other four,
        // the filter's included, are not.
        for (QAction* a :
             {frame.actAllActive, frame.actNotAccepted, frame.actAccepted, frame.actPreliminary, frame.actFilter})
            EXPECT_EQ(a->isChecked(), a == c.action) << Std(a->text());
        EXPECT_EQ(frame.StatusText(), QStringLiteral("Всего: %1").arg(c.keys.size()));
    }
    // The free order shows no acceptor.
    frame.actNotAccepted->trigger();
    // Order 1 has -1 stored as its acceptor, so the cell is read through the display role to see
    // that the number does not show.
    frame.SetCurrentKey(1);
    EXPECT_EQ(frame.Model()->data(frame.Model()->index(frame.CurrentRow(), 3), Qt::DisplayRole).toString(), "");
}

TEST_F(OrdersTest, ContainsFilterFindsTheClosedOrderWithABoundPattern)
{
    StoreStandardOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    // Operation 5 is "contains": the typed word is wrapped to %седан% and matches the "белый
    // седан" of order 6. That order is closed, so the filter must also have replaced the view's
    // condition on active orders.
    RunFilter(frame, {{"Полное описание ТС", 5, "седан"}});
    EXPECT_EQ(Keys(frame), QStringList({"6"}));
    EXPECT_TRUE(frame.actFilter->isChecked());
    EXPECT_FALSE(frame.actAllActive->isChecked());
    EXPECT_EQ(frame.ViewCondition(), " AND ( \"CarDescription\" LIKE ?)");
    // The filter's own value, then the two days of its period.
    EXPECT_EQ(frame.LastStatement().values.mid(0, 1), QVariantList({QStringLiteral("%седан%")}));
    EXPECT_EQ(frame.LastStatement().values.size(), 3);
    // The typed word travels in the bound values and does not appear in the statement's text.
    EXPECT_FALSE(frame.LastStatement().sql.contains("седан"));
}

TEST_F(OrdersTest, OrMarkersSplitTheConditionsIntoAlternatives)
{
    StoreStandardOrders();
    struct TCase {
        const char* name;
        std::vector<TCond> conds;
        QString condition;
        QStringList keys;
    };
    // Publisher 2 has order 6 alone. The date is compared with midnight exactly, so it finds order
    // 7, written at kMidnight, and not order 8 at 10:00 or order 1 at noon. Call sign 77 was given
    // to order 6 with its vehicle details.
    const TCond publisher2{"Публикатор", 0, "Такси-2"};
    const TCond publisher1{"Публикатор", 0, "Такси-1"};
    const TCond onDay{"Дата создания", 0, "14.12.2014"};
    const TCond callSign{"Позывной", 0, "77"};
    // AND binds tighter than OR in SQL, so the alternatives need no brackets of their own:
    // publisher 1 at midnight gives order 7, or the call sign gives order 6. Markers with nothing
    // between them, and conditions lacking an operation or a value, leave no trace in the text.
    const TCase cases[] = {
        {"A OR B", {publisher2, kOr, onDay}, " \"Publisher\" = ? OR \"WriteTime\" = ?", {"6", "7"}},
        {"(A and B) or C",
         {publisher1, onDay, kOr, callSign},
         " \"Publisher\" = ? AND \"WriteTime\" = ? OR \"CarCallNumber\" = ?",
         {"6", "7"}},
        {"date equals midnight only", {onDay}, " \"WriteTime\" = ?", {"7"}},
        {"leading and doubled OR add nothing",
         {kOr, publisher2, kOr, kOr, onDay},
         " \"Publisher\" = ? OR \"WriteTime\" = ?",
         {"6", "7"}},
        {"incomplete conditions are skipped",
         {{"Позывной", -1, "77"}, {"Позывной", 0, nullptr}, onDay},
         " \"WriteTime\" = ?",
         {"7"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame for each case, because a frame keeps its last filter and would open the form
        // with the earlier conditions in it.
        TFrameVeltoOrders frame;
        frame.InitialLoad();
        RunFilter(frame, c.conds);
        // The outer brackets keep an OR inside the filter, so that it cannot bypass what the
        // statement joins to it with AND, such as the period.
        EXPECT_EQ(frame.ViewCondition(), " AND (" + c.condition + ")");
        EXPECT_EQ(Keys(frame), c.keys);
    }
}

TEST_F(OrdersTest, DateAndChoiceValuesAreBoundAsTheirTypes)
{
    // No orders are stored here: the values bound to the statement are what is checked, and they
    // are there even when no row matches.
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    RunFilter(frame, {{"Дата создания", 0, "14.12.2014"}, {"Публикатор", 0, "Такси-2"}, {"Позывной", 3, "7"}});
    QVariantList values = frame.LastStatement().values;
    ASSERT_EQ(values.size(), 5) << "three conditions and the period's two days";
    // A typed date is bound as a timestamp at the start of that day, which is why equality on a
    // date means midnight.
    EXPECT_EQ(values[0], QVariant(QDateTime(QDate(2014, 12, 14), QTime(0, 0))));
    // The choice shows the name Такси-2 but binds the client's key, 2.
    EXPECT_EQ(values[1].toInt(), 2);
    EXPECT_EQ(values[2].toInt(), 7);
}

// A filter reads the orders published in its period (by default the 30 days
// up to the newest order) through the time index; there it finds what it
// found over the whole history, closed orders included.
TEST_F(OrdersTest, FilterReadsItsPeriodAndFindsThereWhatTheWholeHistoryHolds)
{
    StoreStandardOrders();
    // 74 days before 14 December is 1 October, outside the default period. Publisher 1 wrote it,
    // so the publisher case must miss it at first and find it once the period is widened.
    Publish(9, kMidnight - 74 * 86400); // 2014-10-01
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    const struct {
        const char* name;
        std::vector<TCond> conds;
        std::string where;
    } cases[] = {
        {"publisher", {{"Публикатор", 0, "Такси-1"}}, "\"Publisher\" = 1"},
        {"contains, a closed order", {{"Полное описание ТС", 5, "седан"}}, "\"CarDescription\" LIKE '%седан%'"},
        {"no condition", {}, "true"},
    };
    // Counts the expected keys with a condition written out by hand, independent of the form. It
    // has no upper bound, and needs none: the newest publication is on 14 December, the last day
    // of the period.
    auto expected = [this](const std::string& where, const char* from) {
        return Str(Scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM velto_orders WHERE " + where +
                          " AND \"WriteTime\" >= '" + from + "'"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDate first, last;
        OnNextModal([&](QWidget* w) {
            auto* f = static_cast<TFormFilter*>(w);
            first = f->PeriodFirst();
            last = f->PeriodLast();
            Build(*f, c.conds);
            Button(w, "Execute")->click();
        });
        frame.ShowFilter();
        // Both ends count: 16 days from 15 to 30 November and 14 in December make 30. The period
        // follows publication times, so order 5's preliminary time on the 15th does not move its
        // end.
        EXPECT_EQ(first, QDate(2014, 11, 15));
        EXPECT_EQ(last, QDate(2014, 12, 14));
        EXPECT_EQ(Keys(frame).join(','), expected(c.where, "2014-11-15"));
        // The upper end is exclusive. Orders written at noon on the 14th are listed although the
        // period ends on that day, so the second bound value has to lie past the day's start.
        EXPECT_TRUE(frame.LastStatement().sql.contains(
            "\"WriteTime\" >= CAST(? AS timestamp) AND \"WriteTime\" < CAST(? AS timestamp)"));
        // Widened to the oldest order: exactly what the whole history holds.
        OnNextModal([](QWidget* w) {
            // The form opens with the conditions of the run before, so moving the first date and
            // pressing Execute is enough to repeat the same filter over a longer period.
            static_cast<TFormFilter*>(w)->PeriodFirstEdit()->setDate(QDate(2014, 10, 1));
            Button(w, "Execute")->click();
        });
        frame.ShowFilter();
        EXPECT_EQ(Keys(frame).join(','), expected(c.where, "1970-01-01"));
        EXPECT_EQ(frame.FilterFirst(), QDate(2014, 10, 1));
        // The frame is shared by the cases; without this the next one would add its conditions to
        // the kept ones and start from the widened period.
        frame.actAllActive->trigger(); // a view drops the filter and its period
        EXPECT_FALSE(frame.FilterFirst().isValid());
    }
    // A period that ends before it starts is refused and the dialog stays.
    bool stayed = false;
    // The first day, 20 December, is past the last one, the 14th. Visibility is noted before Exit
    // is pressed, and Exit is needed because a refused Execute leaves the dialog open and
    // ShowFilter waiting.
    OnNextModal([&](QWidget* w) {
        auto* f = static_cast<TFormFilter*>(w);
        f->PeriodFirstEdit()->setDate(QDate(2014, 12, 20));
        Button(w, "Execute")->click();
        stayed = w->isVisible();
        Button(w, "Exit")->click();
    });
    frame.ShowFilter();
    EXPECT_TRUE(stayed);
    EXPECT_EQ(prompter.Texts(), QStringList({"Начало периода позже его конца."}));
    EXPECT_TRUE(frame.actAllActive->isChecked());
}

TEST_F(OrdersTest, AllIncompleteConditionsGiveNoConditionAndAnUncheckedFilter)
{
    StoreStandardOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    // Each entry drops out for its own reason: no operation, no value, and a marker with nothing
    // to separate.
    RunFilter(frame, {{"Позывной", -1, "77"}, {"Улица (куда)", 0, nullptr}, kOr});
    EXPECT_TRUE(frame.ViewCondition().isEmpty());
    EXPECT_FALSE(frame.actFilter->isChecked());
    // An empty filter is not the view of active orders: its condition is gone as well, so the
    // closed order 6 is listed with the others.
    EXPECT_EQ(Keys(frame), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"})) << "all orders, closed too";
}

TEST_F(OrdersTest, KeptDocumentReopensTheSameFilterUntilAViewIsChosen)
{
    StoreStandardOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    RunFilter(frame, {{"Публикатор", 0, "Такси-2"}, kOr, {"Дата создания", 0, "14.12.2014"}});
    QStringList first = Keys(frame);
    QString xml = frame.FilterXml();
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>")) << Std(xml);

    QStringList rows;
    // Opens the form again and runs it untouched, so the rows and the result can come from the
    // kept document alone.
    OnNextModal([&rows](QWidget* w) {
        auto* f = static_cast<TFormFilter*>(w);
        for (int i = 0; i < f->List()->count(); ++i)
            rows << f->List()->item(i)->text();
        EXPECT_TRUE(f->ConditionGroup()->isEnabled());
        Button(w, "Execute")->click();
    });
    frame.ShowFilter();
    // The publisher's row shows "2" and not Такси-2: a choice is kept by its key, and the row's
    // text shows that key.
    EXPECT_EQ(rows, QStringList({"\"Публикатор\" равно \"2\"", "ИЛИ", "\"Дата создания\" равно \"14.12.2014\""}));
    EXPECT_EQ(Keys(frame), first);

    // "Выход" keeps everything, the check mark included.
    OnNextModal([](QWidget* w) { Button(w, "Exit")->click(); });
    frame.ShowFilter();
    EXPECT_TRUE(frame.actFilter->isChecked());
    EXPECT_EQ(Keys(frame), first);

    // Choosing a view throws the document away, so the form opened next has no rows, and leaving
    // it through Exit keeps the view chosen here.
    frame.actAccepted->trigger();
    EXPECT_TRUE(frame.FilterXml().isEmpty());
    // Starts at -1, so a handler that never ran is not mistaken for an empty list.
    int count = -1;
    OnNextModal([&count](QWidget* w) {
        count = static_cast<TFormFilter*>(w)->List()->count();
        Button(w, "Exit")->click();
    });
    frame.ShowFilter();
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(frame.actFilter->isChecked());
    EXPECT_TRUE(frame.actAccepted->isChecked());
}

TEST_F(OrdersTest, FilterEditorsFollowTheRowsAndKeepStoredValues)
{
    // The form is used without a frame and without being shown; columns and choices are set before
    // Load.
    TFormFilter f;
    f.SetColumns({{"Позывной", "CarCallNumber", FilterInteger, false},
                  {"Дата создания", "WriteTime", FilterDate, false},
                  {"Тип ТС", "CarrierType", FilterInteger, true}});
    // Entries belong to a column through its field name. Two of these match CarrierType, one of
    // them in other letter case, and the one for Publisher must not turn up in its list.
    f.SetChoices({{"carriertype", 1, "Седан"}, {"CarrierType", 2, "Минивэн"}, {"Publisher", 1, "Такси-1"}});
    f.Load(QString(), QString());
    EXPECT_FALSE(f.ConditionGroup()->isEnabled());
    Build(f, {{"Тип ТС", 0, "Минивэн"}, {"Дата создания", 1, "01.02.2020"}});
    EXPECT_FALSE(f.ValueText()->inputMask().isEmpty()) << "date columns type through the date mask";
    // Clearing the text keeps the stored value.
    f.ValueText()->clear();
    QTest::keyClick(f.ValueText(), Qt::Key_Return);
    EXPECT_EQ(f.List()->item(1)->text(), "\"Дата создания\" больше \"01.02.2020\"");

    // Going back to the first row swaps the date's text editor for the choice list and picks the
    // entry by the stored key 2.
    f.SelectRow(0);
    EXPECT_TRUE(f.ChoiceShown());
    EXPECT_EQ(f.ValueChoice()->count(), 2) << "entries matched without regard to case, other columns left out";
    EXPECT_EQ(f.ValueChoice()->currentText(), "Минивэн");
    EXPECT_EQ(f.List()->item(0)->text(), "\"Тип ТС\" равно \"2\"");

    // The marker becomes the current row, and it has nothing to edit, so the editors are disabled
    // until a condition is selected again.
    f.AddOr();
    EXPECT_FALSE(f.ConditionGroup()->isEnabled());
    f.SelectRow(1);
    EXPECT_FALSE(f.ChoiceShown());
    EXPECT_EQ(f.ValueText()->text(), "01.02.2020");
    EXPECT_EQ(f.OperationBox()->currentIndex(), 1);

    QVariantList values;
    // The marker added above is the last row with no condition behind it, so no OR appears. The
    // two conditions are joined by AND in the order of their rows.
    EXPECT_EQ(f.BuildCondition(&values), " CarrierType = ? AND WriteTime > ?") << "unquoted outside POSTGRESQL";
    f.ClearItems();
    EXPECT_EQ(f.List()->count(), 0);
    EXPECT_TRUE(f.BuildCondition(&values).isEmpty());
}

TEST_F(OrdersTest, UnreadableDocumentStartsAnEmptyFilter)
{
    TFormFilter f;
    f.SetColumns({{"Позывной", "CarCallNumber", FilterInteger, false}});
    // One form loads nothing, a broken document and plain text in turn. In each case the form must
    // end up with no rows and a document of its own that is valid and empty.
    for (const QString& xml : {QString(), QStringLiteral("<FilterItems><broken"), QStringLiteral("not xml")}) {
        f.Load(xml, QStringLiteral("POSTGRESQL"));
        EXPECT_EQ(f.List()->count(), 0);
        EXPECT_TRUE(f.DocumentText().contains("<FilterItems/>")) << Std(f.DocumentText());
    }
}

TEST_F(OrdersTest, SortingByDestinationCityUsesItsName)
{
    StoreStandardOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    ASSERT_EQ(frame.Model()->headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), "Город Куда");
    frame.ClickTitle(7);
    QStringList names;
    for (int i = 0; i < frame.RowCount(); ++i)
        names << frame.Model()->Value(i, "CityNameTo").toString();
    // Destinations are id % 4 + 1, so the active orders 1, 2, 3, 4, 5, 7 and 8 go to cities 2, 3,
    // 4, 1, 2, 4 and 1: all four occur, and three of them twice.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 4) << "the orders go to four cities";
    // Orders to the same city tie on the name. Publication time and then the unique key settle the
    // tie, so the order of the rows is fully determined.
    EXPECT_TRUE(frame.LastStatement().sql.endsWith(" ORDER BY \"CityNameTo\" ASC, \"WriteTime\" DESC, \"id\" DESC"));
    // Only names are compared, so the order within one city does not matter here. The database
    // sorts both sides, which keeps its collation out of the question.
    EXPECT_EQ(Std(names.join(",")),
              Scalar("SELECT string_agg(c.\"CityName\", ',' ORDER BY c.\"CityName\") FROM velto_orders o "
                     "LEFT JOIN velto_city c ON c.id = o.\"CityIdTo\" WHERE o.\"StatusId\" < 100"));
}

TEST_F(OrdersTest, OrderViewShowsTheRowAndItsHistoryReadOnly)
{
    StoreStandardOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    frame.actAccepted->trigger();
    ASSERT_TRUE(frame.SetCurrentKey(2));
    bool checked = false;
    // The checks run while the frame waits in the dialog. An assertion that fails leaves the
    // handler early, and checked then stays false and fails the test at its end.
    OnNextModal([&checked](QWidget* w) {
        auto* d = qobject_cast<TFormAddVeltoOrder*>(w);
        ASSERT_NE(d, nullptr);
        // The title joins the key with UniKey, which the fixture sets to 500 + id.
        EXPECT_EQ(d->windowTitle(), "Заказ 2/502");
        EXPECT_FALSE(d->Buttons()->button(QDialogButtonBox::Ok)->isVisible());
        EXPECT_EQ(d->Tabs()->currentIndex(), 0);
        EXPECT_EQ(d->Tabs()->tabText(0), "История");
        EXPECT_EQ(d->History()->rowCount(), 2) << "publication and acceptance";
        EXPECT_EQ(Child<QLabel>(d, "PublisherName")->text(), "Такси-1");
        EXPECT_EQ(Child<QLabel>(d, "AcceptorName")->text(), "Такси-2");
        EXPECT_EQ(Child<QLineEdit>(d, "StreetFrom")->text(), "Ленина");
        EXPECT_EQ(Child<QLineEdit>(d, "ServiceComission")->text(), "10.00");
        // Order 2 goes to city 2 % 4 + 1 = 3. The combo boxes are compared by the key behind the
        // entry and not by its caption.
        EXPECT_EQ(Child<QComboBox>(d, "CityIdTo")->currentData().toInt(), 3);
        EXPECT_EQ(Child<QComboBox>(d, "CarrierType")->currentData().toInt(), 1);
        // Read-only, and looking it: typing changes nothing, no arrows, no open lists.
        auto* street = Child<QLineEdit>(d, "StreetFrom");
        QTest::keyClicks(street, "xyz");
        EXPECT_EQ(street->text(), "Ленина");
        // The search goes down through all levels, so it also reaches the line edits inside the
        // spin boxes. Their background must equal the dialog's own window colour.
        for (QLineEdit* e : d->findChildren<QLineEdit*>()) {
            EXPECT_TRUE(e->isReadOnly()) << Std(e->objectName());
            EXPECT_EQ(e->palette().color(QPalette::Base), d->palette().color(QPalette::Window)) << Std(e->objectName());
        }
        for (QAbstractSpinBox* b : d->findChildren<QAbstractSpinBox*>()) {
            EXPECT_TRUE(b->isReadOnly()) << Std(b->objectName());
            EXPECT_EQ(b->buttonSymbols(), QAbstractSpinBox::NoButtons);
        }
        for (QComboBox* c : d->findChildren<QComboBox*>())
            EXPECT_FALSE(c->isEnabled()) << Std(c->objectName());
        for (QRadioButton* r : d->findChildren<QRadioButton*>())
            EXPECT_FALSE(r->isEnabled());
        checked = true;
        PressCancel(w);
    });
    // Emits the grid's signal directly in place of a mouse event. The call comes back once the
    // handler has cancelled the dialog, so checked can be read right after it.
    frame.Grid()->doubleClicked(frame.Grid()->currentIndex());
    EXPECT_TRUE(checked);
}

TEST_F(OrdersTest, OrderHistoryShowsEveryColumnOfItsRows)
{
    StoreStandardOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    frame.actAccepted->trigger();
    ASSERT_TRUE(frame.SetCurrentKey(2));
    QStringList titles, accepted;
    OnNextModal([&](QWidget* w) {
        TRowsModel* history = static_cast<TFormAddVeltoOrder*>(w)->History();
        for (int c = 0; c < history->columnCount(); ++c)
            titles << history->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        for (int r = 0; r < history->rowCount(); ++r) {
            // Picks the acceptance row by its state, 3, and passes over the publication.
            if (history->Value(r, "OrderState").toInt() != 3)
                continue;
            // Starts at 1 to leave out the date, the first of the six titles below.
            for (int c = 1; c < history->columnCount(); ++c)
                accepted << history->data(history->index(r, c), Qt::DisplayRole).toString();
        }
        PressCancel(w);
    });
    QTest::keyClick(frame.Grid(), Qt::Key_Return); // Enter opens the view as a double click does
    EXPECT_EQ(titles, QStringList({"Дата", "Статус заказа", "Организация", "Состояние", "Комиссия сервиса",
                                   "Комиссия публикатору"}));
    // Six columns without the date give 5 texts for one row; a second acceptance row would make it
    // 10. The comparison then skips one more, the order's status, and starts at the organisation.
    ASSERT_EQ(accepted.size(), 5) << "one acceptance row";
    EXPECT_EQ(accepted.mid(1), QStringList({"Такси-2", "3", "10.00", "5.00"})) << Std(accepted.join("|"));
}

// Longer than a few pages: 500 orders, every tenth closed, publication times
// in an order of their own (not the keys'), prices and cities repeating.
class PagedOrdersTest : public OrdersTest {
protected:
    void SetUp() override
    {
        OrdersTest::SetUp();
        // Leaving the base SetUp early does not stop this one, and db must be usable before the
        // orders are written.
        if (IsSkipped() || HasFatalFailure())
            return;
        FillPagedOrders(*db);
    }
    // The active orders' keys in the given order, as the database sorts them.
    std::string Expected(const std::string& order, const std::string& where = "o.\"StatusId\" < 100")
    {
        // Sorting in SQL gives names the same collation as the list has. The left joins keep
        // orders whose city or publisher is missing, so a join cannot shorten the expected list.
        return Scalar("SELECT string_agg(o.id::text, ',' ORDER BY " + order +
                      ") FROM velto_orders o LEFT JOIN velto_city ct ON ct.id = o.\"CityIdTo\" "
                      "LEFT JOIN velto_clients p ON p.id = o.\"Publisher\" WHERE " +
                      where);
    }
};

TEST_F(PagedOrdersTest, FirstPageNewestFirstTotalFromCountAndTheRestWhenScrolled)
{
    TFrameVeltoOrders frame;
    frame.resize(900, 500);
    // Shown at a fixed size, because scrolling loads rows only in a grid that has a real viewport.
    frame.show();
    frame.InitialLoad();
    // 500 orders with every tenth closed leave 450.
    EXPECT_EQ(frame.StatusText(), "Всего: 450") << "the total counts every page";
    EXPECT_EQ(frame.RowCount(), 450) << "the scroll bar covers the whole list";
    EXPECT_EQ(frame.LoadedCount(), 200) << "only the first page is read";
    EXPECT_EQ(frame.CurrentRow(), 0);
    const std::string all = Expected("o.\"WriteTime\" DESC, o.id DESC");
    // rfind from position 0 tests for a prefix. The comma added to the loaded keys makes the last
    // one match whole, so that 12 does not pass for the beginning of 123.
    EXPECT_TRUE(all.rfind(Std(ListedKeys(frame).join(",")) + ",", 0) == 0) << "newest first";
    // At the end the grid reads the last page, from the other end.
    frame.Grid()->scrollToBottom();
    Settle();
    // The first 200 and the last 200 are loaded, and the 50 rows between them are still unread
    // until ReadAllPages fetches them.
    EXPECT_EQ(frame.LoadedCount(), 400);
    ReadAllPages(frame);
    EXPECT_EQ(Std(ListedKeys(frame).join(",")), all) << "pages follow each other without gaps or repeats";
    EXPECT_FALSE(frame.Model()->canFetchMore({}));
    EXPECT_EQ(frame.StatusText(), "Всего: 450");
}

TEST_F(PagedOrdersTest, ClickedColumnOrdersTheWholeListInTheDatabase)
{
    struct TCase {
        int column;
        int clicks;
        const char* order;
        const char* sql;
    };
    // Prices and cities repeat, so each order ends with publication time and key; pages could
    // otherwise repeat or lose tied rows. In the ascending time case the second mention of the
    // time changes nothing. Three clicks lead back to no sorting, and the default order remains.
    const TCase cases[] = {
        {4, 1, "o.\"Price\" ASC", " ORDER BY \"Price\" ASC, \"WriteTime\" DESC, \"id\" DESC"},
        {4, 2, "o.\"Price\" DESC", " ORDER BY \"Price\" DESC, \"WriteTime\" DESC, \"id\" DESC"},
        {7, 1, "ct.\"CityName\" ASC", " ORDER BY \"CityNameTo\" ASC, \"WriteTime\" DESC, \"id\" DESC"},
        {2, 2, "p.\"ShortName\" DESC", " ORDER BY \"PublisherName\" DESC, \"WriteTime\" DESC, \"id\" DESC"},
        {0, 1, "o.\"WriteTime\" ASC", " ORDER BY \"WriteTime\" ASC, \"WriteTime\" DESC, \"id\" DESC"},
        {4, 3, "o.\"WriteTime\" DESC", " ORDER BY \"WriteTime\" DESC, \"id\" DESC"},
    };
    for (const TCase& c : cases) {
        // A new frame starts unsorted, so the number of clicks alone decides the state.
        TFrameVeltoOrders frame;
        frame.InitialLoad();
        for (int i = 0; i < c.clicks; ++i)
            frame.ClickTitle(c.column);
        // A click starts the list over: one page is loaded again, however the rows were sorted
        // before.
        EXPECT_EQ(frame.LoadedCount(), 200) << c.order;
        EXPECT_TRUE(frame.LastStatement().sql.endsWith(c.sql)) << Std(frame.LastStatement().sql);
        ReadAllPages(frame);
        EXPECT_EQ(Std(ListedKeys(frame).join(",")),
                  Expected(std::string(c.order) + ", o.\"WriteTime\" DESC, o.id DESC"))
            << c.order;
        EXPECT_EQ(frame.StatusText(), "Всего: 450");
    }
}

TEST_F(PagedOrdersTest, FilterAndViewsCountInTheDatabaseWithBoundValues)
{
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    RunFilter(frame, {{"Полное описание ТС", 5, "седан"}});
    EXPECT_EQ(frame.ViewCondition(), " AND ( \"CarDescription\" LIKE ?)");
    // 125 counts closed orders too, which is why the expected keys are picked by the description
    // alone.
    EXPECT_EQ(frame.StatusText(), "Всего: 125") << "the filter drops the active condition, as before";
    EXPECT_EQ(frame.RowCount(), 125);
    EXPECT_EQ(Std(ListedKeys(frame).join(",")),
              Expected("o.\"WriteTime\" DESC, o.id DESC", "o.\"CarDescription\" LIKE '%седан%'"));
    // The view replaces the filter. No order in this set has been taken, so an empty list with the
    // total 0 is the right answer, and the next view lists all 450 active ones.
    frame.actAccepted->trigger();
    EXPECT_EQ(frame.StatusText(), "Всего: 0");
    frame.actNotAccepted->trigger();
    EXPECT_EQ(frame.StatusText(), "Всего: 450");
}

// Counts the paint events a widget receives.
class TPaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the counter watches the painting without
        // stopping it.
        return false;
    }
};

TEST_F(PagedOrdersTest, WindowPaintsWhileTheDatabaseWorksAndNothingStartsASecondStatement)
{
    TFrameVeltoOrders frame;
    frame.resize(900, 500);
    frame.show();
    frame.InitialLoad();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    TPaintCounter painted;
    // A grid paints its rows on the viewport, so the paint events arrive there and not at the grid
    // itself.
    frame.Grid()->viewport()->installEventFilter(&painted);
    int refreshed = 0;
    // Connected after InitialLoad, so the first load is not counted.
    QObject::connect(&frame, &TListFrame::Refreshed, [&] { ++refreshed; });

    // While the slow statements run, a timer ticks, asks for a repaint, and
    // tries what a click or a key would do: F5 on the list, a second
    // statement straight into the data module.
    int ticks = 0, busyTicks = 0;
    // Starts as true, so the final check also fails if the timer never got as far as trying the
    // second statement.
    bool secondRan = true;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
            ++busyTicks;
        // Asks for a repaint at each tick; without it an unchanged grid would have no reason to
        // paint, and the counter would prove nothing.
        frame.Grid()->viewport()->update();
        // Once only, about 60 ms in, while the first slow statement is still running. The key is
        // posted and waits in the event queue, which owns the event; the data module is called
        // directly and has to answer at once.
        if (ticks == 3) {
            QCoreApplication::postEvent(frame.Grid(), new QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier));
            TRows rows;
            secondRan = dm->SelectPainting({QStringLiteral("SELECT 1"), {}}, &rows);
        }
    });
    // Drops the paints from showing the window, so the count covers the wait alone.
    painted.paints = 0;
    timer.start();
    QElapsedTimer clock;
    clock.start();
    // Evaluated once per statement: the count and the first page each take 0.7 s.
    frame.ApplyFilter(QStringLiteral("(SELECT pg_sleep(?)) IS NOT NULL"), {0.7}, QString());
    const qint64 waited = clock.elapsed();
    // Copied right after the call returns, so that ticks and paints which come later cannot make
    // up for a frozen window.
    const int ticksDuring = ticks, paintsDuring = painted.paints;
    timer.stop();

    // Two statements of 700 ms each.
    EXPECT_GE(waited, 1400) << "the slow statements ran";
    // About 70 ticks fit into the wait; a loaded machine still gives a few.
    EXPECT_GE(ticksDuring, 5) << "the window thread kept running";
    EXPECT_GE(paintsDuring, 2) << "the grid kept painting";
    EXPECT_GE(busyTicks, 5) << "with the busy cursor";
    // The busy cursor has been taken back as often as it was set.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(prompter.Texts(), QStringList{kQueryRunning}) << "refused before reaching the connection";
    // F5 pressed meanwhile refreshed once the filter's statements were done.
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(frame.StatusText(), "Всего: 500");
    EXPECT_EQ(frame.LoadedCount(), 200);
}

TEST(RowsModelDisplay, NoTimeShowsAsAnEmptyCell)
{
    // The start of 1970 stands for "no time" in a column that holds a value in each row.
    const QDateTime none(QDate(1970, 1, 1), QTime(0, 0));
    const QDateTime noon(QDate(2026, 1, 2), QTime(12, 0, 5));
    struct TCase {
        QVariant value;
        TColumnKind kind;
        const char* shown;
    };
    // Exactly that moment is blank, in both kinds; one second later is a real time and is shown in
    // full. The kind decides whether the time of day follows the date.
    const TCase cases[] = {{none, TColumnKind::DateTime, ""},
                           {none, TColumnKind::Date, ""},
                           {noon, TColumnKind::DateTime, "02.01.2026 12:00:05"},
                           {noon, TColumnKind::Date, "02.01.2026"},
                           {QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1)), TColumnKind::DateTime,
                            "01.01.1970 00:00:01"}};
    for (const TCase& c : cases)
        EXPECT_EQ(TRowsModel::Display(c.value, c.kind), QString::fromUtf8(c.shown)) << c.shown;
}
