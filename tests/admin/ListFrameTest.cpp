// The list pattern on the cities section: sorting, re-positioning, the
// status line, quick search, and key allocation.
#include <QHeaderView>
#include <QTest>

#include "AdminFixture.h"
#include "admin/directories/FormAddVeltoCity.h"
#include "admin/organisations/FrameClientRelations.h"
#include "admin/tariffs/FrameTariffs.h"
#include "admin/directories/FrameVeltoCities.h"
#include "admin/organisations/FrameVeltoClients.h"

namespace {
// Reads the field row by row in the order shown, so comparing two results checks the order of the
// rows as well as their contents.
QStringList Column(const TListFrame& f, const QString& field)
{
    QStringList out;
    for (int i = 0; i < f.RowCount(); ++i)
        out << f.Model()->Value(i, field).toString();
    return out;
}
} // namespace

TEST_F(AdminTest, TitleClicksCycleAscendingDescendingNone)
{
    TFrameVeltoCities frame(nullptr);
    frame.Refresh();
    QHeaderView* header = frame.Grid()->horizontalHeader();
    // Taken before the first click: the third click must bring back exactly this order, and once
    // the list is sorted it can no longer be read.
    QStringList unsorted = Column(frame, "CityName");
    QStringList asc = unsorted;
    // The expected order comes from QString comparison, the listed one from the database. They
    // agree because the four names start with different capitals: Клин, Москва, Подольск, Тверь.
    std::sort(asc.begin(), asc.end());
    QStringList desc = asc;
    std::reverse(desc.begin(), desc.end());

    struct TStep {
        TListFrame::TSort state;
        QStringList order;
        bool marker;
        Qt::SortOrder qtOrder;
    };
    // The steps are cumulative, one click each on the same frame, so their order is the cycle
    // itself. The Qt order in the last row is a filler, because it is not compared when no marker
    // is shown.
    const TStep steps[] = {{TListFrame::SortAsc, asc, true, Qt::AscendingOrder},
                           {TListFrame::SortDesc, desc, true, Qt::DescendingOrder},
                           {TListFrame::SortNone, unsorted, false, Qt::AscendingOrder}};
    for (const TStep& step : steps) {
        frame.ClickTitle(1);
        EXPECT_EQ(frame.SortState(), step.state);
        EXPECT_EQ(Column(frame, "CityName"), step.order);
        EXPECT_EQ(header->isSortIndicatorShown(), step.marker);
        if (step.marker) {
            EXPECT_EQ(header->sortIndicatorSection(), 1);
            EXPECT_EQ(header->sortIndicatorOrder(), step.qtOrder);
        }
    }
    EXPECT_FALSE(frame.LastStatement().sql.contains("ORDER BY"));
}

// The sort state belongs to the list and not to a column. Were it kept per column, the first click
// on the key would sort ascending and give 1, 2, 3, 4.
TEST_F(AdminTest, SecondColumnContinuesTheCycle)
{
    TFrameVeltoCities frame(nullptr);
    frame.Refresh();
    frame.ClickTitle(1); // city name ascending
    frame.ClickTitle(0); // the key, and the state goes on to descending
    EXPECT_EQ(frame.SortColumn(), 0);
    EXPECT_EQ(frame.SortState(), TListFrame::SortDesc);
    EXPECT_EQ(Column(frame, "id"), QStringList({"4", "3", "2", "1"}));
    EXPECT_TRUE(frame.LastStatement().sql.endsWith(" ORDER BY \"id\" DESC")) << Std(frame.LastStatement().sql);
}

TEST_F(AdminTest, RefreshKeepsTheCurrentRowByKey)
{
    TFrameVeltoCities frame(nullptr);
    frame.Refresh();
    EXPECT_EQ(Std(frame.StatusText()), "Всего: 4");
    ASSERT_TRUE(frame.SetCurrentKey(3));
    frame.ClickTitle(1); // re-sorted: row 3 moved, still current
    EXPECT_EQ(frame.CurrentKey().toInt(), 3);
    // The list is still sorted by name, so the new city lands in row 0 and pushes the others down.
    // A remembered row number would now name another city; the key does not.
    db->Exec("INSERT INTO \"velto_city\" VALUES (5, 'Апрелевка', 1)");
    frame.Refresh();
    EXPECT_EQ(frame.CurrentKey().toInt(), 3);
    EXPECT_EQ(Std(frame.StatusText()), "Всего: 5");

    // The current row was deleted elsewhere: the first row becomes current.
    db->Exec("DELETE FROM \"velto_city\" WHERE \"id\" = 3");
    // Key 3 can't be found any more, and the fallback is row 0, which the ascending sort has given
    // to Апрелевка.
    frame.Refresh();
    EXPECT_EQ(frame.CurrentRow(), 0);
    EXPECT_EQ(Std(frame.CurrentValue("CityName").toString()), "Апрелевка");
}

TEST_F(AdminTest, QuickSearchIsACaseSensitivePrefix)
{
    // The new names cover what the search must tell apart: the same prefix, the prefix in lower
    // case, and the letters in the middle of a word.
    db->Exec(
        "INSERT INTO \"velto_city\" VALUES (5, 'Моршанск', NULL), (6, 'мостовой', NULL), (7, 'ЗаМоскворечье', NULL)");
    TFrameVeltoCities frame(nullptr);
    frame.Refresh();
    const struct {
        const char* typed;
        QStringList names;
    } cases[] = {
        {"Мо", {"Москва", "Моршанск"}},
        {"мо", {"мостовой"}},
        {"оскв", {}}, // contained, not a prefix
        {"Москва", {"Москва"}},
        {"", {"Москва", "Подольск", "Тверь", "Клин", "Моршанск", "мостовой", "ЗаМоскворечье"}},
        {"Мо'; DELETE FROM velto_city; --", {}},
    };
    for (const auto& c : cases) {
        frame.QuickSearch()->setText(QString::fromUtf8(c.typed)); // each change refreshes
        QStringList names = Column(frame, "CityName");
        names.sort();
        QStringList expected = c.names;
        expected.sort();
        EXPECT_EQ(names, expected) << c.typed;
    }
    // Four cities of the fixture and three inserted above make 7: the last typed text was compared
    // as a prefix and not executed.
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_city"), "7");
}

TEST_F(AdminEmptyTest, GetMaxKeyOfAnEmptyTableIsZero)
{
    // SQL's max over no rows is NULL, which has to arrive here as the number 0.
    EXPECT_EQ(dm->GetMaxKey("id", "velto_car_type"), 0);
    db->Exec("INSERT INTO \"velto_car_type\" VALUES (7, 'седан')");
    EXPECT_EQ(dm->GetMaxKey("id", "velto_car_type"), 7);
    EXPECT_EQ(dm->GetMaxKey("id", "velto_regions"), 0);
}

TEST_F(AdminEmptyTest, PickerOnAnEmptyTableReturnsZeroWithoutDialog)
{
    // No modal handler is armed, since nothing is expected to open; 0 means that no record was
    // chosen.
    EXPECT_EQ(SelectCity(), 0);
    EXPECT_EQ(SelectClient(), 0);
}

TEST_F(AdminTest, KeysInTheListActLikeTheirButtons)
{
    TFrameVeltoCities frame(nullptr);
    frame.Refresh();
    ASSERT_TRUE(frame.SetCurrentKey(4));
    // The cases share one list and run in this order, so rowsAfter carries over: F5 raises it from
    // 4 to 5 and the confirmed Delete brings it back to 4.
    struct TCase {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QList<bool> answers;
        int questions;
        const char* dialog; // "new", "edit" or nothing
        int rowsAfter;
    };
    const TCase cases[] = {
        {"Enter edits the current row", Qt::Key_Return, Qt::NoModifier, {}, 0, "edit", 4},
        {"keypad Enter too", Qt::Key_Enter, Qt::KeypadModifier, {}, 0, "edit", 4},
        {"Insert adds", Qt::Key_Insert, Qt::NoModifier, {}, 0, "new", 4},
        {"Delete asks, No keeps", Qt::Key_Delete, Qt::NoModifier, {false}, 1, nullptr, 4},
        {"Ctrl+Delete is not Delete", Qt::Key_Delete, Qt::ControlModifier, {}, 0, nullptr, 4},
        {"F5 reads the rows again", Qt::Key_F5, Qt::NoModifier, {}, 0, nullptr, 5},
        {"Delete asks, Yes deletes", Qt::Key_Delete, Qt::NoModifier, {true}, 1, nullptr, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Written past the frame, so the row count stays at 4 until the key makes the list read
        // again.
        if (c.key == Qt::Key_F5)
            db->Exec("INSERT INTO velto_city (id, \"CityName\") VALUES (9, 'Яхрома')");
        if (c.key == Qt::Key_Delete && c.answers == QList<bool>{true}) {
            ASSERT_TRUE(frame.SetCurrentKey(9)); // the city F5 brought in
        }
        prompter.questions.clear();
        prompter.answers = c.answers;
        QString opened;
        if (c.dialog)
            OnNextModal([&](QWidget* w) {
                auto* d = static_cast<TFormAddVeltoCity*>(w);
                // The key field is enabled for a new record and disabled for an existing one,
                // which tells the two uses of the same dialog apart.
                opened = d->KeyField()->isEnabled() ? "new" : "edit";
                PressCancel(w);
            });
        QTest::keyClick(frame.Grid(), c.key, c.modifiers);
        EXPECT_EQ(opened, c.dialog ? c.dialog : "");
        EXPECT_EQ(prompter.questions.size(), c.questions);
        EXPECT_EQ(frame.RowCount(), c.rowsAfter);
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_city WHERE id = 9"), "0");
}

TEST_F(AdminTest, ColumnsAreWideEnoughForTheirTitlesAndRows)
{
    const QString longName = QStringLiteral("Петропавловск-Камчатский-Сортировочный");
    db->Exec("INSERT INTO velto_city (id, \"CityName\") VALUES (9, '" + Std(longName) + "')");
    TFrameVeltoCities cities(nullptr);
    TFrameTariffs tariffs(nullptr, TFrameTariffs::Service, 1);
    TFrameClientRelations relations(nullptr, 1);
    // The element type is spelled out because a bare braced list of three different pointer types
    // has no common type to deduce.
    for (TListFrame* frame : std::initializer_list<TListFrame*>{&cities, &tariffs, &relations}) {
        frame->resize(1000, 400);
        frame->show();
        frame->Refresh();
        QHeaderView* header = frame->Grid()->horizontalHeader();
        for (int i = 0; i + 1 < header->count(); ++i) {
            QString title = frame->Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            SCOPED_TRACE(Std(title));
            // The size hint is the width the header needs for its title; the row texts are checked
            // below with the long city name.
            EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i));
        }
        frame->hide();
    }
    int cityColumn = 1;
    EXPECT_GE(cities.Grid()->columnWidth(cityColumn), cities.Grid()->fontMetrics().horizontalAdvance(longName));
}
