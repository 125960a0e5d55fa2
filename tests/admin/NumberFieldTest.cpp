// Numbers typed into the console's number fields: either decimal separator
// under any locale, nothing dropped, unreadable text refused on OK.
#include <QLocale>
#include <QTest>

#include "AdminFixture.h"
#include "admin/tariffs/FormAddVeltoRates.h"
#include "admin/directories/FormAddVeltoRegion.h"
#include "admin/server/FormServerProp.h"
#include "admin/base/NumberField.h"

namespace {
// The value counts only when ok is true. The decimals limit the digits after the separator, though
// a fraction of zeros passes even with 0 decimals.
struct TParseCase {
    const char* text;
    int decimals;
    bool ok;
    double value;
};
// With 0 decimals "600,0" is still 600, but "600,9" is refused and not rounded. "0,1234" fits 4
// decimals and "0,12345" does not. Spaces around a number pass, a space inside it does not, and
// "1,234.5" shows that no separator is taken for a thousands mark.
const TParseCase kParseCases[] = {
    {"12,5", 2, true, 12.5}, {"12.5", 2, true, 12.5}, {"2,75", 2, true, 2.75},  {"-3,25", 2, true, -3.25},
    {",5", 2, true, 0.5},    {" 7 ", 0, true, 7},     {"600", 0, true, 600},    {"600,0", 0, true, 600},
    {"600,9", 0, false, 0},  {"600.9", 0, false, 0},  {"1,234.5", 2, false, 0}, {"12,345", 2, false, 0},
    {"1 000", 2, false, 0},  {"abc", 2, false, 0},    {"1e3", 2, false, 0},     {"", 2, false, 0},
    {"-", 2, false, 0},      {"12,5.", 2, false, 0},  {"0,12345", 4, false, 0}, {"0,1234", 4, true, 0.1234},
};

// Restores the default locale after a test changed it.
struct TLocaleScope {
    explicit TLocaleScope(const QLocale& l) { QLocale::setDefault(l); }
    // Goes back to the C locale and not to a remembered one, so these scopes are not for nesting:
    // the end of an inner one would also end the outer one's locale.
    ~TLocaleScope() { QLocale::setDefault(QLocale::c()); }
};
} // namespace

TEST(NumberParse, EitherSeparatorAndNothingElse)
{
    // The C locale writes a decimal point, the Russian and German ones a comma, so a parser
    // leaning on the default locale would give different answers for the same text.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia), QLocale(QLocale::German)}) {
        TLocaleScope scope(locale);
        for (const TParseCase& c : kParseCases) {
            // A start value that no case expects, so a parse that reports success without storing
            // a number is noticed.
            double v = -1;
            EXPECT_EQ(ParseNumber(QString::fromUtf8(c.text), c.decimals, &v), c.ok)
                << c.text << " decimals " << c.decimals << " " << Std(locale.name());
            if (c.ok)
                EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

// Typed key by key into a city tariff's fee, under two locales: stored as
// read, or refused with a message and the dialog left open with the text.
TEST_F(AdminTest, TypedFeeIsReadWithEitherSeparatorOrRefused)
{
    struct TCase {
        const char* typed;
        bool accepted;
        double value;
    };
    // "1,005" has three digits after the separator and is refused, neither rounded nor read as a
    // thousand and five.
    const TCase cases[] = {{"12,5", true, 12.5}, {"12.5", true, 12.5}, {"0,75", true, 0.75},
                           {"12,5,1", false, 0}, {"12 5", false, 0},   {"1,005", false, 0}};
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia)}) {
        TLocaleScope scope(locale);
        for (const TCase& c : cases) {
            prompter.messages.clear();
            TFormAddVeltoRates d(nullptr);
            d.show();
            // Filled in so that the fee alone decides whether OK goes through.
            d.BeginTime()->setText("01.01.2015");
            // Selected first, so the typed keys replace the field's starting text instead of being
            // added to it.
            d.Fixed()->selectAll();
            QTest::keyClicks(d.Fixed(), QString::fromUtf8(c.typed));
            EXPECT_EQ(d.Fixed()->text(), QString::fromUtf8(c.typed)) << "no character dropped: " << c.typed;
            d.Percent()->setFocus(); // leaving the field keeps the text
            EXPECT_EQ(d.Fixed()->text(), QString::fromUtf8(c.typed)) << c.typed;
            d.accept();
            if (c.accepted) {
                EXPECT_TRUE(prompter.messages.isEmpty()) << c.typed << ": " << Std(prompter.Texts().join("; "));
                EXPECT_EQ(d.result(), QDialog::Accepted) << c.typed;
                EXPECT_DOUBLE_EQ(d.Fixed()->value(), c.value) << c.typed;
            } else {
                ASSERT_EQ(prompter.messages.size(), 1) << c.typed;
                EXPECT_TRUE(prompter.messages[0].text.contains(QString::fromUtf8(c.typed)))
                    << Std(prompter.messages[0].text);
                EXPECT_NE(d.result(), QDialog::Accepted) << c.typed;
                EXPECT_EQ(d.Fixed()->text(), QString::fromUtf8(c.typed));
            }
        }
    }
}

TEST_F(AdminTest, SecondsTakeWholeNumbersOnly)
{
    struct TCase {
        const char* typed;
        const char* stored;
    };
    // The stored text is two columns joined by a comma: "45,86400" is 45 in the edited column and
    // the untouched 86400 in the other.
    const TCase cases[] = {{"600,9", nullptr}, {"600.9", nullptr}, {"45", "45,86400"}, {"120,0", "120,86400"}};
    db->Exec("UPDATE velto_param SET \"ExpiredTime\" = 300, \"DBExpiredTime\" = 86400");
    // The row was changed by direct SQL, so the data module has to read it again before the dialog
    // is opened.
    dm->ReReadServerProp();
    for (const TCase& c : cases) {
        prompter.messages.clear();
        bool refused = false;
        // EditServerProp blocks in its dialog, so the handler is armed beforehand and leaves its
        // finding in refused.
        OnNextModal([&](QWidget* w) {
            auto* d = qobject_cast<TFormServerProp*>(w);
            ASSERT_NE(d, nullptr);
            d->ExpiredField()->selectAll();
            QTest::keyClicks(d->ExpiredField(), QString::fromUtf8(c.typed));
            PressOk(w);
            // Still visible after OK means refused. The handler must then cancel the dialog
            // itself, or EditServerProp would not return.
            if (w->isVisible()) {
                refused = true;
                PressCancel(w);
            }
        });
        // Read anew for each case, because an accepted value stays in the table: "120,0" starts
        // from 45, not from 300.
        std::string before = Scalar("SELECT \"ExpiredTime\" || ',' || \"DBExpiredTime\" FROM velto_param");
        EditServerProp(nullptr);
        std::string after = Scalar("SELECT \"ExpiredTime\" || ',' || \"DBExpiredTime\" FROM velto_param");
        if (c.stored) {
            EXPECT_FALSE(refused) << c.typed;
            EXPECT_EQ(after, c.stored) << c.typed;
        } else {
            EXPECT_TRUE(refused) << c.typed;
            EXPECT_EQ(after, before) << c.typed << ": nothing stored";
            ASSERT_EQ(prompter.messages.size(), 1) << c.typed;
            EXPECT_TRUE(prompter.messages[0].text.contains("не целое число")) << Std(prompter.messages[0].text);
        }
    }
}

// Whole-number spin boxes (keys, codes, seconds) keep what was typed, even
// letters, and OK refuses what they cannot read with a message naming the
// field; readable whole numbers are taken.
TEST_F(AdminTest, WholeNumberFieldsRefuseWhatTheyCannotRead)
{
    struct TCase {
        const char* field;
        const char* typed;
        int value;
        const char* message;
    };
    // A null message means accepted. "12,0" counts as whole and "12,5" does not; "-4" is readable,
    // so it gets the range message instead, whose upper end is the largest 32-bit int.
    const TCase cases[] = {
        {"RegionCode", "77", 77, nullptr},
        {"RegionCode", "12,0", 12, nullptr},
        {"RegionCode", "7a", 0, "Поле \"Код региона\": \"7a\" не целое число."},
        {"RegionCode", "abc", 0, "Поле \"Код региона\": \"abc\" не целое число."},
        {"RegionCode", "12,5", 0, "Поле \"Код региона\": \"12,5\" не целое число."},
        {"RegionCode", "-4", 0, "Поле \"Код региона\": число должно быть от 0 до 2147483647."},
        {"id", "x9", 0, "Поле \"Ключ записи\": \"x9\" не целое число."},
        {"id", "12", 12, nullptr},
    };
    for (const TCase& c : cases) {
        prompter.messages.clear();
        TFormAddVeltoRegion d(nullptr);
        d.SetupNew(5);
        d.show();
        // The name is filled in so that the number field is what OK has to decide on.
        Child<QLineEdit>(&d, "RegionName")->setText("Тверская");
        auto* field = Child<QSpinBox>(&d, c.field);
        field->setFocus();
        field->selectAll();
        // Typed as keys, not set as text, so that the field's own validation runs; a plain
        // QSpinBox would drop the letters.
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        EXPECT_EQ(field->text(), QString::fromUtf8(c.typed)) << "no character dropped: " << c.typed;
        Child<QLineEdit>(&d, "RegionName")->setFocus(); // leaving the field keeps the text
        EXPECT_EQ(field->text(), QString::fromUtf8(c.typed)) << c.typed;
        d.accept();
        if (!c.message) {
            EXPECT_TRUE(prompter.messages.isEmpty()) << c.typed << ": " << Std(prompter.Texts().join("; "));
            EXPECT_EQ(d.result(), QDialog::Accepted) << c.typed;
            EXPECT_EQ(field->value(), c.value) << c.typed;
        } else {
            EXPECT_EQ(prompter.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.typed;
            EXPECT_NE(d.result(), QDialog::Accepted) << c.typed;
            EXPECT_EQ(field->text(), QString::fromUtf8(c.typed)) << "kept for correcting";
        }
    }
}
