// Reports: the chooser and its folder message, new templates through the
// designer, the shipped templates on known data, every export read back by a
// reader of its format; the server settings dialog and the two read-only
// sections.
#include <KReport3/KReportDesigner>

#include <QDate>
#include <QDateEdit>
#include <QSpinBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include "OrdersFixture.h"
#include "admin/reports/FormReports.h"
#include "admin/server/FormServerProp.h"
#include "admin/server/FrameDatabaseUpdates.h"
#include "admin/orders/FrameVeltoOrders.h"
#include "admin/MainForm.h"
#include "admin/QtTranslations.h"
#include "admin/reports/ReportDesignerDialog.h"
#include "admin/reports/ReportEngine.h"
#include "admin/reports/ReportPreview.h"
#include "admin/reports/ReportSource.h"

#include <KReport3/KReportRenderObjects>

namespace {
// The path is compiled in, so the shipped templates are found whatever folder the tests are
// started from.
const QString kSource = QStringLiteral(VELTO_SOURCE_DIR);

// Output of a tool, "" when it fails.
QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // A tool that is not installed fails the wait as well, since it never started. One still
    // running after 30 seconds is killed when p goes out of scope. Callers therefore see a null
    // string and fail on its content instead of hanging.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The option -layout keeps the columns of a printed line side by side, which the checks for texts
// running into each other rely on. The final "-" sends the text to standard output, where Run
// picks it up.
QString PdfText(const QString& pdf) { return Run("pdftotext", {"-layout", pdf, "-"}); }
// With -p unzip writes just the bytes of the entry, without its own listing, so an exact
// comparison such as the one on the mimetype entry works.
QString ZipEntry(const QString& zip, const QString& entry) { return Run("unzip", {"-p", zip, entry}); }

using TGrid = QVector<QStringList>;

// Grows the grid as needed, so cells may come in any order and gaps become empty strings. On an
// empty grid, row 1 and column 2 give an empty row 0 and a row 1 of three cells with the text in
// the last.
void PutCell(TGrid& grid, int row, int column, const QString& text)
{
    while (grid.size() <= row)
        grid.push_back({});
    while (grid[row].size() <= column)
        grid[row] << QString();
    grid[row][column] = text;
}

// Trailing empty cells dropped: what a reader sees in each row.
TGrid Trimmed(TGrid grid)
{
    // The grid came by value, so the caller's copy stays whole. Empty cells in the middle remain,
    // as in "Итого", "", "", "22", "11", and a row that loses all its cells still counts as a row.
    for (QStringList& row : grid)
        while (!row.isEmpty() && row.last().isEmpty())
            row.removeLast();
    return grid;
}

// The first sheet of an xlsx file as texts: shared strings resolved, numbers as written.
TGrid ReadXlsx(const QString& path)
{
    // A cell of a shared string holds just an index, so the strings are gathered first, in file
    // order. The index fits as long as each shared string has a single t element.
    QStringList strings;
    QXmlStreamReader shared(ZipEntry(path, "xl/sharedStrings.xml"));
    // The reader also reports its end after an XML error, so an entry that could not be unpacked
    // (an empty text) ends the loop at once and leaves the list empty.
    while (!shared.atEnd())
        if (shared.readNext() == QXmlStreamReader::StartElement && shared.name() == QLatin1String("t"))
            strings << shared.readElementText();
    TGrid grid;
    QXmlStreamReader sheet(ZipEntry(path, "xl/worksheets/sheet1.xml"));
    // Both stay at -1 until a cell with a readable address is met; a value element before that is
    // ignored.
    int row = -1, column = -1;
    bool shared_ = false;
    while (!sheet.atEnd()) {
        if (sheet.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (sheet.name() == QLatin1String("c")) {
            static const QRegularExpression ref(QStringLiteral("^([A-Z]+)(\\d+)$"));
            QRegularExpressionMatch m = ref.match(sheet.attributes().value("r").toString());
            // Column letters are a number in base 26 whose digits run from 1 to 26: "E" gives 5,
            // "AA" gives 1 * 26 + 1 = 27. One is taken off afterwards, so A is column 0 and AA is
            // column 26.
            column = 0;
            for (QChar ch : m.captured(1))
                column = column * 26 + (ch.unicode() - 'A' + 1);
            column -= 1;
            // An address the expression does not match has empty captures, so row and column both
            // end at -1 and the value that follows is skipped.
            row = m.captured(2).toInt() - 1;
            // The type "s" marks the value as an index into the shared strings. It is kept here
            // because the value is a child element that arrives in a later turn of the loop.
            shared_ = sheet.attributes().value("t") == QLatin1String("s");
        } else if (sheet.name() == QLatin1String("v") && row >= 0 && column >= 0) {
            QString v = sheet.readElementText();
            // An index outside the list gives an empty text rather than a crash, so the test fails
            // on its comparison.
            PutCell(grid, row, column, shared_ ? strings.value(v.toInt()) : v);
        }
    }
    return Trimmed(grid);
}

// The first table of an ods file: numbers by their value, texts by their paragraph.
TGrid ReadOds(const QString& path)
{
    TGrid grid;
    QXmlStreamReader xml(ZipEntry(path, "content.xml"));
    // Cells carry no address in this format, so the position is counted from the row and cell
    // elements as they pass.
    int row = -1, column = -1;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("table-row")) {
            ++row;
            column = -1;
            // An empty cell is stored at once so that a row without any content still takes its
            // place in the grid and the rows below keep their numbers.
            PutCell(grid, row, 0, QString());
        } else if (xml.name() == QLatin1String("table-cell")) {
            ++column;
            // A missing attribute converts to 0, which is raised to 1: a cell stands for at least
            // itself.
            int repeat = std::max(1, xml.attributes().value("table:number-columns-repeated").toInt());
            QString value = xml.attributes().value("office:value").toString();
            if (xml.attributes().value("office:value-type") == QLatin1String("float")) {
                // The stored value is taken, not the formatted paragraph, so the test compares the
                // number itself, "3003.5" and not "3003.50".
                PutCell(grid, row, column, value);
            } else {
                QString text;
                // Reads on to the end tag of this very cell and joins all characters on the way,
                // whatever paragraph or span elements wrap them.
                while (!(xml.readNext() == QXmlStreamReader::EndElement && xml.name() == QLatin1String("table-cell")))
                    if (xml.isCharacters())
                        text += xml.text();
                PutCell(grid, row, column, text);
            }
            // One column was already counted at the start of the cell. With a repeat of 3 at
            // column 1, the text goes to column 1, the counter moves to 3 and the next cell lands
            // on 4; PutCell fills the columns between with empty texts.
            column += repeat - 1;
        }
    }
    return Trimmed(grid);
}

// A small RTF reader: groups must balance, the document must be one group
// starting with \rtf1; the text is the plain characters and \uN escapes.
bool ReadRtf(const QByteArray& rtf, QString* text)
{
    if (!rtf.startsWith("{\\rtf1"))
        return false;
    int depth = 0;
    // Set once the outermost group has ended. From then on nothing but white space may follow, so
    // a second group or stray text makes the document invalid.
    bool closed = false;
    for (int i = 0; i < rtf.size(); ++i) {
        char c = rtf[i];
        if (closed && !QChar(c).isSpace())
            return false;
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth < 0)
                return false;
            closed = depth == 0;
        } else if (c == '\\') {
            // Steps from the backslash to what it introduces; a backslash as the last byte is an
            // error.
            ++i;
            if (i >= rtf.size())
                return false;
            // An escaped backslash or brace is text and must not touch the group depth, hence the
            // early continue.
            if (rtf[i] == '\\' || rtf[i] == '{' || rtf[i] == '}') {
                *text += QChar(rtf[i]);
                continue;
            }
            // A control word is a run of letters with an optional signed number: "\rtf1" splits
            // into "rtf" and 1. Without digits the number is 0.
            int start = i;
            while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i])))
                ++i;
            QByteArray word = rtf.mid(start, i - start);
            int numStart = i;
            while (i < rtf.size() && (rtf[i] == '-' || std::isdigit(static_cast<unsigned char>(rtf[i]))))
                ++i;
            int number = rtf.mid(numStart, i - numStart).toInt();
            // The format writes a UTF-16 unit as a signed 16-bit number, so units above 32767
            // appear negative. 1058 gives "Т", and -1 would give 65535 after the two casts.
            if (word == "u") {
                *text += QChar(ushort(short(number)));
                ++i; // the '?' fallback
            }
            // The end of a table cell becomes a bar, so a test can look for "Такси-1|" and know
            // that the text closes its cell.
            if (word == "cell")
                *text += '|';
            // The loop adds one to i by itself. A space just ends the word and is swallowed that
            // way; any other character is real content, so i steps back for it to be read. After
            // "\cell}" the brace must still be seen, or the depth would be wrong.
            if (i < rtf.size() && rtf[i] != ' ')
                --i;
        } else if (c != '\n' && c != '\r') {
            *text += QChar(c);
        }
    }
    // Groups are not told apart, so texts of header groups would land in the result too. Callers
    // should search for parts of it and not compare the whole.
    return depth == 0 && closed;
}

// Builds on the orders fixture and points its report engine at a temporary folder. Report
// parameters are answered from parameterValues, so a report with parameters runs without a dialog;
// the parameter dialog itself is tested on a separate engine.
class ReportsTest : public OrdersTest {
protected:
    void SetUp() override
    {
        OrdersTest::SetUp();
        // GoogleTest does not leave this method when the base version skipped or failed fatally,
        // so the check is needed before dm is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Tests write, save and damage templates, so they work below a temporary root and copy
        // what they need from the source tree.
        engine().ReportRoot = QString::fromStdString(root.path());
        // The values are read at the moment of the call, so a test can change parameterValues and
        // prepare the same report again. They go by position; parameters beyond the list keep the
        // value they had.
        engine().AskParameters = [this](QVector<TReportParameter>& params, QWidget*) {
            for (int i = 0; i < params.size() && i < parameterValues.size(); ++i)
                params[i].value = parameterValues[i];
            return true;
        };
    }
    void TearDown() override
    {
        // A static member outlives the test, so a replacement left in it would answer for the next
        // one.
        TFormReports::AskNewName = nullptr;
        OrdersTest::TearDown();
    }
    TReportEngine& engine() { return dm->frReport(); }
    // Creates the folder on first use and not in SetUp, since the test of the missing folder needs
    // it absent. Callers append a file name directly, so they count on the path ending with a
    // separator.
    QString Folder(const char* kind)
    {
        QDir().mkpath(engine().ReportFolder(kind));
        return engine().ReportFolder(kind);
    }
    QString Out(const char* name) { return QString::fromStdString(root.file(name)); }
    // The orders template on the browser's current list.
    void LoadOrdersTemplate()
    {
        QString error;
        // An ASSERT leaves just this helper: after a failed load the calling test is marked as
        // failed but runs on.
        ASSERT_TRUE(engine().LoadFromFile(kSource + "/reports/orders/Список заказов.fr3", &error)) << Std(error);
        // Picking a report in the chooser sets this name; a template loaded directly needs it set
        // by hand.
        engine().ReportName = "Список заказов.fr3";
    }
    // Orders 1 to 500 a minute apart, priced by their key, every tenth closed.
    void StoreNumberedOrders()
    {
        // Fifty of the 500 orders get status 100, which leaves 450 in the list. Their prices add
        // up to 125250 - 12750 = 112500, and the dearest is 499, since 500 is closed. Several
        // tests below count on these figures.
        db->Exec(
            "INSERT INTO velto_orders (id, \"CityIdFrom\", \"CityIdTo\", \"CarrierType\", \"Price\", \"StatusId\", "
            "\"WriteTime\", \"Publisher\", \"Acceptor\", \"PreliminaryTime\") "
            "SELECT i, 1, 2, 1, i, CASE WHEN i % 10 = 0 THEN 100 ELSE 1 END, "
            "timestamp '2026-01-01' + i * interval '1 minute', 1, -1, timestamp '1970-01-01' "
            "FROM generate_series(1, 500) AS i");
    }
    QString ActiveTotal(const char* column)
    {
        // The format gives two decimals with a point and no padding, "3003.50", the way the report
        // prints amounts. The column name is pasted into the statement, so it must be a plain
        // literal from a test.
        return Str(Scalar(std::string("SELECT to_char(sum(\"") + column +
                          "\"), 'FM999999990.00') FROM velto_orders WHERE \"StatusId\" < 100"));
    }

    TempDir root;
    // Answers for the report parameters in the order the template declares them.
    QVariantList parameterValues;
};
} // namespace

// No test code has called Folder here, so the folder for "other" does not exist. The message must
// come in place of the chooser, and it must name the folder that was looked for.
TEST_F(ReportsTest, MissingFolderShowsItsMessageAndNoChooser)
{
    TMainForm form;
    form.actReports->trigger();
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(prompter.messages[0].title, "Ощибка! проверте в свойствах имя каталога");
    EXPECT_EQ(prompter.messages[0].text, "Заданная папка не существует! " + engine().ReportFolder("other"));
    EXPECT_EQ(prompter.messages[0].kind, TPrompter::Error);
}

TEST_F(ReportsTest, NewReportOnlyInDesignModeAndOkWithoutSelectionGivesNothing)
{
    // One template and one other file: a count of 1 in the chooser shows that the name filter
    // works.
    QString folder = Folder("other");
    QFile::copy(kSource + "/reports/other/Комиссии по организациям.fr3", folder + "Комиссии.fr3");
    QFile(folder + "readme.txt").open(QIODevice::WriteOnly);
    for (bool design : {false, true}) {
        SCOPED_TRACE(design);
        // The checks inside the handler count for nothing if the dialog never opens, so the flag
        // proves that it ran.
        bool seen = false;
        OnNextModal([&](QWidget* w) {
            auto* chooser = qobject_cast<TFormReports*>(w);
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(chooser->windowTitle(), "Бланки справок и документов");
            EXPECT_EQ(chooser->NewButton()->isEnabled(), design);
            ASSERT_EQ(chooser->List()->count(), 1) << "only the *.fr3 files";
            EXPECT_EQ(chooser->List()->item(0)->text(), "Комиссии.fr3");
            seen = true;
            // OK is pressed with no row selected; Choose must then return an empty text, in design
            // mode too.
            PressOk(w);
        });
        TFormReports chooser;
        EXPECT_EQ(chooser.Choose(folder, "*.fr3", design), QString());
        EXPECT_TRUE(seen);
    }
}

// Goes the whole way a user takes: the orders frame opens the chooser, its button asks for a name,
// the designer opens and saves. The file is then read by a second engine, so what is checked is
// what was written and not what the first one remembers.
TEST_F(ReportsTest, NewNameCreatesTheTemplateThroughTheDesigner)
{
    QString folder = Folder("orders");
    TFormReports::AskNewName = [](QWidget*, const QString&) {
        // The folder chosen in the save dialog does not count, only the name.
        return QStringLiteral("/elsewhere/Новый.fr3");
    };
    // The button for a new report is enabled in design mode only, so without this the click would
    // do nothing.
    engine().DesignMode = true;
    bool designed = false;
    // The handlers are nested because the dialogs are: the one for the designer has to be in place
    // before the click that opens it.
    OnNextModal([&](QWidget* chooser) {
        OnNextModal([&](QWidget* w) {
            auto* designer = qobject_cast<TReportDesignerDialog*>(w);
            ASSERT_NE(designer, nullptr);
            // The new template is already bound to the data of the frame it was started from,
            // without the user typing the name.
            EXPECT_EQ(designer->DatasetField()->text(), "FRXOrders");
            EXPECT_TRUE(designer->Save());
            designed = true;
            // After a successful save there are no edits left, so closing the designer raises no
            // question.
            designer->reject();
        });
        Child<QPushButton>(chooser, "NewReport")->click();
    });
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    frame.actReports->trigger();
    ASSERT_TRUE(designed);
    QString path = folder + "Новый.fr3";
    ASSERT_TRUE(QFile::exists(path));
    TReportEngine fresh;
    QString error;
    ASSERT_TRUE(fresh.LoadFromFile(path, &error)) << Std(error);
    EXPECT_EQ(fresh.DatasetName(), "FRXOrders");
    EXPECT_TRUE(fresh.TemplateXml().contains("report:page-size=\"A4\""));
    EXPECT_TRUE(fresh.TemplateXml().contains("portrait"));
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
}

// The designer needs field names only: it takes them from the rows at hand
// and never reads the whole dataset.
TEST_F(ReportsTest, DesignerTakesItsFieldNamesWithoutReadingTheDataset)
{
    bool read = false;
    // The three callbacks give the full rows, a row count and a sample with field names. The first
    // records that it was called; building the designer has to manage with the others.
    engine().SetDataset(
        "Probe",
        [&read] {
            read = true;
            return TReportRows{};
        },
        [] { return qint64(0); },
        [] {
            TReportRows r;
            r.fields << "Price";
            return r;
        });
    engine().Clear();
    engine().SetDatasetName("Probe");
    std::unique_ptr<QDialog> designer(engine().CreateDesigner(nullptr));
    EXPECT_FALSE(read);
    // The first callback refers to the local variable read, while the engine outlives this test
    // body, so the dataset has to be taken out before the variable is gone.
    engine().RemoveDataset("Probe");
}

TEST_F(ReportsTest, DesignerAsksBeforeThrowingAwayUnsavedEdits)
{
    struct TCase {
        const char* name;
        std::function<void(TReportDesignerDialog&)> edit;
        bool escape; // Escape, or else the close box
        bool answer; // to "close without saving?"
        bool asked, closed;
    };
    // The expected results follow one rule: the designer closes when it did not ask or when the
    // answer was yes. The modified dataset, query and items each have to raise the question by
    // themselves, and saving has to clear it.
    const TCase cases[] = {
        {"nothing changed", [](TReportDesignerDialog&) {}, true, false, false, true},
        {"dataset, kept", [](TReportDesignerDialog& d) { d.DatasetField()->setText("Другой"); }, true, false, true,
         false},
        {"query, thrown away", [](TReportDesignerDialog& d) { d.QueryField()->setPlainText("SELECT 1"); }, false, true,
         true, true},
        {"items, kept", [](TReportDesignerDialog& d) { d.Designer()->setModified(true); }, false, false, true, false},
        {"saved first",
         [](TReportDesignerDialog& d) {
             d.Designer()->setModified(true);
             d.Save();
         },
         true, false, false, true},
    };
    QString folder = Folder("orders");
    QString path = folder + "Список.fr3";
    // The last case really saves, so it works on a copy and leaves the shipped template alone.
    ASSERT_TRUE(QFile::copy(kSource + "/reports/orders/Список заказов.fr3", path));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // Each case starts from the file again, otherwise an edit of the case before would still
        // be in the engine.
        ASSERT_TRUE(engine().LoadFromFile(path, &error)) << Std(error);
        engine().FileName = path;
        prompter.questions.clear();
        prompter.answers = {c.answer};
        TReportDesignerDialog d(engine(), nullptr);
        d.show();
        c.edit(d);
        if (c.escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.close();
        EXPECT_EQ(prompter.questions.size(), c.asked ? 1 : 0);
        EXPECT_EQ(d.isVisible(), !c.closed);
        // Clears up after the cases that kept the designer open: this time the question is
        // answered with yes. For a designer that is closed already this changes nothing.
        prompter.answers = {true};
        d.close();
        EXPECT_FALSE(d.isVisible());
    }
    TReportEngine fresh;
    QString error;
    ASSERT_TRUE(fresh.LoadFromFile(path, &error));
    // The last case wrote the file after "Другой" had been typed in an earlier one, so this also
    // shows that the rejected name did not survive in the engine.
    EXPECT_EQ(fresh.DatasetName(), "FRXOrders") << "nothing thrown away was written";
}

TEST_F(ReportsTest, OrdersTemplatePrintsTheListWithTotalsToPdf)
{
    StoreStandardOrders();
    // The template prints the rows of this frame, so it is loaded first and stays in scope until
    // the export is done.
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    LoadOrdersTemplate();
    QString pdf = Out("orders.pdf");
    ASSERT_TRUE(engine().Export(TExportFormat::Pdf, pdf)) << Std(prompter.Texts().join("; "));
    QString text = PdfText(pdf);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains("Список заказов"));
    for (const char* name : {"Такси-1", "Такси-2", "Подольск", "Тверь", "800.50", "возврат заказа"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(name))) << name << "\n" << Std(text);
    EXPECT_FALSE(text.contains("600.50")) << "the closed order is not in the list";
    // Pins the total to a known figure before it is searched for. An empty text is contained in
    // every text, so a query that gave nothing would otherwise pass the price check below.
    EXPECT_EQ(ActiveTotal("Price"), "3003.50");
    for (const char* column : {"Price", "ServiceComission", "PublisherComission"})
        EXPECT_TRUE(text.contains(ActiveTotal(column))) << column << " " << Std(ActiveTotal(column));
    EXPECT_EQ(engine().PageCount(), 1);
    // Each column has its room: no figure or name runs into the next column's text.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\d\\.\\d\\d[А-Яа-яA-Za-z]")))) << Std(text);
    // A small letter directly before "Такси" means that the city of the column before runs into
    // the carrier's name.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[а-я]Такси")))) << Std(text);
    // The page total is known only when all pages exist, so this line also shows that the count
    // was filled in and not just the number.
    EXPECT_TRUE(text.contains("Страница 1 из 1")) << Std(text);
}

TEST_F(ReportsTest, EveryExportIsReadByItsFormatsReader)
{
    StoreStandardOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    LoadOrdersTemplate();
    struct TCase {
        TExportFormat format;
        const char* file;
    };
    // The four files come from one loaded template in a row, so an export must leave the engine
    // able to do the next.
    for (const TCase& c : {TCase{TExportFormat::Xlsx, "list.xlsx"}, TCase{TExportFormat::Ods, "list.ods"},
                           TCase{TExportFormat::Odt, "list.odt"}, TCase{TExportFormat::Rtf, "list.rtf"}}) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(engine().Export(c.format, Out(c.file)));
    }
    // Spreadsheets: texts as strings, amounts as numbers.
    QString sheet = ZipEntry(Out("list.xlsx"), "xl/worksheets/sheet1.xml");
    QString strings = ZipEntry(Out("list.xlsx"), "xl/sharedStrings.xml");
    EXPECT_TRUE(strings.contains("Такси-1") && strings.contains("Список заказов")) << Std(strings.left(400));
    // A text cell would hold an index here, so the plain figure without its trailing zero shows
    // that the amount went out as a number.
    EXPECT_TRUE(sheet.contains("<v>3003.5</v>")) << "the price total as a number";
    EXPECT_TRUE(sheet.contains("<v>800.5</v>"));

    QString ods = ZipEntry(Out("list.ods"), "content.xml");
    // The comparison is exact: this entry names the document type and may hold nothing else, not
    // even a line end.
    EXPECT_EQ(ZipEntry(Out("list.ods"), "mimetype"), "application/vnd.oasis.opendocument.spreadsheet");
    EXPECT_TRUE(ods.contains("office:value-type=\"float\" office:value=\"3003.5\"")) << Std(ods.left(600));
    EXPECT_TRUE(ods.contains("<text:p>Такси-2</text:p>"));

    EXPECT_EQ(ZipEntry(Out("list.odt"), "mimetype"), "application/vnd.oasis.opendocument.text");
    QString odt = ZipEntry(Out("list.odt"), "content.xml");
    // A text document keeps the amount as the report prints it, with two decimals, unlike the
    // spreadsheets above.
    EXPECT_TRUE(odt.contains("Такси-1") && odt.contains("3003.50"));

    QFile rtf(Out("list.rtf"));
    ASSERT_TRUE(rtf.open(QIODevice::ReadOnly));
    QString text;
    ASSERT_TRUE(ReadRtf(rtf.readAll(), &text));
    EXPECT_TRUE(text.contains("Такси-1|") && text.contains("3003.50|")) << Std(text.left(400));
}

TEST_F(ReportsTest, CommissionsReportSumsHistoryRowsWithReversalsForThePeriod)
{
    StoreStandardOrders();
    // Order 9: taken by Такси-3, then the publisher's customer refused: the reversal row cancels it.
    Order refused = Publish(9, kMidnight + 3600);
    // This row and the reversal made by the refusal below both fall on the day of the report, so
    // they cancel each other within the period.
    Take(refused, 3, 7, 3);
    Order result;
    ASSERT_EQ(RefuseOrderDB(store, ref, 9, 1, result), ReturnResult::Done);
    QString error;
    ASSERT_TRUE(engine().LoadFromFile(kSource + "/reports/other/Комиссии по организациям.fr3", &error));
    engine().ReportName = "Комиссии по организациям.fr3";
    ASSERT_EQ(engine().Parameters().size(), 2);
    // The first and last day are the same and still give rows, so the period includes its last
    // day.
    parameterValues = {QDate(2014, 12, 14), QDate(2014, 12, 14)};
    ASSERT_TRUE(engine().PrepareReport()) << Std(prompter.Texts().join("; "));
    QVector<QStringList> rows = engine().BandRows();
    // The title band, one row per organisation, the totals.
    ASSERT_EQ(rows.size(), 4);
    // The columns are name, key, number of orders, the service's commission and the publisher's
    // commission.
    EXPECT_EQ(rows[1], QStringList({"Такси-2", "2", "2", "22.00", "11.00"}));
    // The refused order is still counted as one order, while its commissions add up to zero, and
    // the organisation keeps its row.
    EXPECT_EQ(rows[2], QStringList({"Тверь-Т", "3", "1", "0.00", "0.00"}));
    EXPECT_EQ(rows[3], QStringList({"Итого", "22.00", "11.00"}));
    // Order 6 was taken three days earlier: outside the period.
    parameterValues = {QDate(2014, 12, 10), QDate(2014, 12, 14)};
    ASSERT_TRUE(engine().PrepareReport());
    // The longer period adds the 20.00 and 8.00 of that order to the earlier 22.00 and 11.00.
    EXPECT_EQ(engine().BandRows().last(), QStringList({"Итого", "42.00", "19.00"}));
}

// The place of a cell matters here and not just its presence, so the files are read into grids and
// compared column by column. Both readers return the same form, which lets one expected grid serve
// both formats.
TEST_F(ReportsTest, SpreadsheetsPutCaptionsAndTotalsOverTheirOwnColumns)
{
    StoreStandardOrders();
    QString error;
    ASSERT_TRUE(engine().LoadFromFile(kSource + "/reports/other/Комиссии по организациям.fr3", &error));
    engine().ReportName = "Комиссии по организациям.fr3";
    parameterValues = {QDate(2014, 12, 14), QDate(2014, 12, 14)};
    // Read back from the files: the title alone in A1, each caption over its
    // data, the totals under the commissions and nothing under the counts.
    const TGrid expected = {{"Комиссии по организациям за период"},
                            {"Организация", "Key", "Заказов", "Комиссия сервиса", "Комиссия публикатору"},
                            {"Такси-2", "2", "2", "22", "11"},
                            {"Итого", "", "", "22", "11"}};
    struct TCase {
        TExportFormat format;
        const char* file;
        TGrid (*read)(const QString&);
    };
    for (const TCase& c :
         {TCase{TExportFormat::Xlsx, "sums.xlsx", ReadXlsx}, TCase{TExportFormat::Ods, "sums.ods", ReadOds}}) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(engine().Export(c.format, Out(c.file))) << Std(prompter.Texts().join("; "));
        TGrid grid = c.read(Out(c.file));
        // Built just for the failure message, to show the whole grid when the number of rows is
        // off.
        QStringList shown;
        for (const QStringList& row : grid)
            shown << row.join("|");
        // A fatal check, since the loop below indexes the grid by the rows expected and would run
        // past the end of a shorter one.
        ASSERT_EQ(grid.size(), expected.size()) << Std(shown.join("\n"));
        for (int r = 0; r < expected.size(); ++r)
            EXPECT_EQ(grid[r], expected[r]) << "row " << r << ": " << Std(grid[r].join("|"));
    }

    // The orders list: the price total and each order's price under "Цена".
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    LoadOrdersTemplate();
    for (const TCase& c :
         {TCase{TExportFormat::Xlsx, "list.xlsx", ReadXlsx}, TCase{TExportFormat::Ods, "list.ods", ReadOds}}) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(engine().Export(c.format, Out(c.file))) << Std(prompter.Texts().join("; "));
        TGrid grid = c.read(Out(c.file));
        // The least that makes sense: title, captions, one order and totals. The checks below
        // index the first two rows and leave out the last.
        ASSERT_GE(grid.size(), 4);
        EXPECT_EQ(grid[0], QStringList({"Список заказов"}));
        // The column is looked up by its caption, so the template may move it; the total and the
        // order prices must then stand at that same index.
        int price = grid[1].indexOf("Цена");
        ASSERT_GE(price, 1) << Std(grid[1].join("|"));
        EXPECT_EQ(grid[1].indexOf("Дата публикации"), 0);
        EXPECT_EQ(grid.last().value(0), "Итого");
        EXPECT_EQ(grid.last().value(price), "3003.5") << Std(grid.last().join("|"));
        bool found = false;
        // Starts after title and captions and stops before the last row, so the totals cannot pass
        // for an order.
        for (int r = 2; r + 1 < grid.size(); ++r)
            found = found || grid[r].value(price) == "800.5";
        EXPECT_TRUE(found) << "an order's price under its caption";
    }
}

TEST_F(ReportsTest, ServerSettingsStoreWholeNumbersOnOkOnly)
{
    struct TCase {
        bool ok;
        double first, second;
        const char* stored;
    };
    // The order of the cases matters: the second is cancelled with 1 and 2 entered, and must leave
    // what the first one stored. The third shows that 0 is accepted as a value.
    const TCase cases[] = {{true, 600, 86400, "600,86400"}, {false, 1, 2, "600,86400"}, {true, 45, 0, "45,0"}};
    for (const TCase& c : cases) {
        OnNextModal([&](QWidget* w) {
            auto* d = qobject_cast<TFormServerProp*>(w);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->windowTitle(), "Общие настройки для сервера");
            d->ExpiredField()->setValue(c.first);
            d->DBExpiredField()->setValue(c.second);
            c.ok ? PressOk(w) : PressCancel(w);
        });
        EditServerProp(nullptr);
        EXPECT_EQ(Scalar("SELECT \"ExpiredTime\" || ',' || \"DBExpiredTime\" FROM velto_param"), c.stored);
        // The data module holds the row in memory, so it has to show the new value after OK and
        // the old one after Cancel.
        EXPECT_EQ(dm->QServerProp().front().value("ExpiredTime").toString(), Str(c.stored).section(',', 0, 0));
    }
}

TEST_F(ReportsTest, ServerSettingsOpenNothingWithoutARow)
{
    db->Exec("DELETE FROM velto_param");
    // The settings row was read before it was deleted, so the data module must read again to see
    // that there is none.
    dm->ReReadServerProp();
    TMainForm form;
    form.actServerProp->trigger(); // a dialog would block here
    // Opening the settings must not add the missing row on its own either.
    EXPECT_EQ(Scalar("SELECT count(*) FROM velto_param"), "0");
}

TEST_F(ReportsTest, UpdatesListNewestFirstAndSilentlyEmptyWithoutItsTable)
{
    // velto.sql writes one row per version it holds, all at its load time.
    const int shipped = std::stoi(Scalar("SELECT count(*) FROM velto_db_version"));
    db->Exec("INSERT INTO velto_db_version VALUES ('2020-01-01 10:00', '0', '1.0.0.0', '0', 'old.sql')");
    TFrameDatabaseUpdates frame;
    frame.InitialLoad();
    ASSERT_EQ(frame.RowCount(), shipped + 1) << Std(prompter.Texts().join("; "));
    QStringList newest;
    // The rows of the script share one time, so their order among themselves is open. They are
    // collected and searched as a set, while the older row has a fixed place after them.
    for (int i = 0; i < shipped; ++i)
        newest << frame.Model()->Value(i, "ProgramName").toString();
    EXPECT_TRUE(newest.contains("velto.sql")) << Std(newest.join("|"));
    // Rows count from 0, so with shipped rows before it the oldest one has exactly that index.
    EXPECT_EQ(frame.Model()->Value(shipped, "ProgramName").toString(), "old.sql");
    EXPECT_EQ(frame.StatusText(), QStringLiteral("Всего: %1").arg(shipped + 1));
    EXPECT_FALSE(frame.Grid()->horizontalHeader()->sectionsClickable()) << "titles do not sort this list";

    // A database without this table is a normal state for the section: it shows an empty list and
    // no message, both on a refresh and when the section is opened anew.
    db->Exec("DROP TABLE velto_db_version");
    frame.QuietRefresh();
    EXPECT_EQ(frame.RowCount(), 0);
    EXPECT_EQ(frame.StatusText(), "Всего: 0");
    TMainForm form;
    form.Action(TSection::Updates)->trigger();
    EXPECT_EQ(form.Frame()->RowCount(), 0);
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
}

TEST_F(ReportsTest, ChosenReportRunsOnTheListAsShownIntoThePreview)
{
    StoreStandardOrders();
    QString folder = Folder("orders");
    ASSERT_TRUE(QFile::copy(kSource + "/reports/orders/Список заказов.fr3", folder + "Список.fr3"));
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    // Narrows the list to the accepted orders. The report must follow this choice and not print
    // all the orders stored.
    frame.actAccepted->trigger();
    bool previewed = false;
    OnNextModal([&](QWidget* chooser) {
        OnNextModal([&](QWidget* preview) {
            previewed = true;
            EXPECT_EQ(Child<QLabel>(preview, "PageLabel")->text(), "Страница 1 из 1");
            // The texts are taken before the preview is closed, and it is closed before the
            // checks, so a fatal check cannot leave a modal dialog open.
            const QStringList texts = static_cast<TReportPreview*>(preview)->Texts(1);
            static_cast<QDialog*>(preview)->reject();
            EXPECT_EQ(texts.count("Такси-2"), 1) << "the one accepted order: " << Std(texts.join("|"));
            const int total = texts.indexOf("Итого");
            ASSERT_GE(total, 0) << Std(texts.join("|"));
            // The text after "Итого" is the number of orders, which is 1 here.
            EXPECT_EQ(texts.value(total + 1), "1");
        });
        auto* list = static_cast<TFormReports*>(chooser)->List();
        list->setCurrentRow(0);
        // A double click on a row has to work like selecting it and pressing OK; the signal is
        // sent directly in place of a mouse event.
        emit list->itemDoubleClicked(list->item(0));
    });
    frame.actReports->trigger();
    EXPECT_TRUE(previewed);
    EXPECT_EQ(engine().ReportName, "Список.fr3");
}

TEST_F(ReportsTest, DesignModeFollowsTheMenuAndBrokenTemplatesAreReported)
{
    TMainForm form;
    EXPECT_FALSE(engine().DesignMode);
    form.actReportDesign->trigger();
    EXPECT_TRUE(form.actReportDesign->isChecked());
    EXPECT_TRUE(engine().DesignMode);
    form.actReportDesign->trigger();
    EXPECT_FALSE(engine().DesignMode);

    QString folder = Folder("other");
    QFile broken(folder + "Сломанный.fr3");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Two opened elements that are never closed, so the XML cannot be read to its end.
    broken.write("<velto-report><report:content>");
    broken.close();
    OnNextModal([](QWidget* chooser) {
        auto* list = static_cast<TFormReports*>(chooser)->List();
        list->setCurrentRow(0);
        PressOk(chooser);
    });
    form.actReports->trigger();
    // One message and nothing more: the failed load must not go on to a preview.
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(prompter.messages[0].title, "Отчет");
    EXPECT_TRUE(prompter.messages[0].text.startsWith("Не удалось прочитать шаблон")) << Std(prompter.messages[0].text);
}

TEST_F(ReportsTest, ParameterDialogAsksEachValueInItsKind)
{
    // A new engine is used because the fixture has replaced the question of its own engine; this
    // one still opens the real dialog.
    TReportEngine fresh;
    QVector<TReportParameter> params{{"BeginDate", "Начало периода:", "date", {}},
                                     {"Limit", "Не больше:", "integer", 5},
                                     {"Name", "Название:", "text", "x"}};
    // The kind of a parameter decides its field: a date edit, a spin box or a line edit. Each is
    // found by the name of the parameter.
    OnNextModal([](QWidget* w) {
        Child<QDateEdit>(w, "BeginDate")->setDate(QDate(2014, 12, 1));
        Child<QSpinBox>(w, "Limit")->setValue(12);
        Child<QLineEdit>(w, "Name")->setText("Такси");
        PressOk(w);
    });
    ASSERT_TRUE(fresh.AskParameters(params, nullptr));
    // The answers come back as a date, a number and a text, so a query can bind them without
    // converting.
    EXPECT_EQ(params[0].value, QVariant(QDate(2014, 12, 1)));
    EXPECT_EQ(params[1].value, QVariant(12));
    EXPECT_EQ(params[2].value, QVariant(QStringLiteral("Такси")));
    // Cancel has to be told apart from unchanged values, hence the result of the call.
    OnNextModal([](QWidget* w) { PressCancel(w); });
    EXPECT_FALSE(fresh.AskParameters(params, nullptr));
}

TEST_F(ReportsTest, OrdersReportGetsTheWholeListNotOnlyThePagesRead)
{
    StoreNumberedOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    frame.ClickTitle(4); // price ascending
    // The grid reads in portions, and 200 of the 450 orders are in it. A report made from the
    // grid's own rows would stop there.
    ASSERT_EQ(frame.LoadedCount(), 200);
    LoadOrdersTemplate();
    ASSERT_TRUE(engine().PrepareReport(nullptr, false)) << Std(prompter.Texts().join("; "));
    QVector<QStringList> rows = engine().BandRows();
    // The captions belong to the title band, so 450 orders give 1 + 450 + 1 = 452 rows.
    ASSERT_EQ(rows.size(), 452) << "title, 450 orders, totals";
    EXPECT_TRUE(rows[1].contains("1.00")) << Std(rows[1].join("|"));
    // Row 0 is the title, so row 450 is the last order. Its price of 499 at the end shows that the
    // report kept the sorting of the list.
    EXPECT_TRUE(rows[450].contains("499.00")) << "in the list's order: " << Std(rows[450].join("|"));
    EXPECT_EQ(rows.last().mid(0, 3), QStringList({"Итого", "450", "112500.00"}));
    EXPECT_EQ(frame.LoadedCount(), 200) << "the grid keeps what it read";
}

// Over the data link's reportrows a report asks first, with the rows counted
// in the database and the memory they would take; declined, nothing is built.
TEST_F(ReportsTest, ReportOverTheRowLimitAsksFirstAndBuildsNothingWhenDeclined)
{
    StoreNumberedOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    ASSERT_EQ(frame.TotalCount(), 450);
    struct TCase {
        const char* what;
        bool ownQuery; // the template's own query, else the orders list
    } kinds[] = {{"orders list", false}, {"own query", true}};
    for (const TCase& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // This answers the "?" of the own query with status 100, which selects the same 450 orders
        // as the list. The run on the orders list has no parameter to take it.
        parameterValues = {100};
        // Limit 100 asks, and the answer decides whether anything is built. Limit 450 equals the
        // number of rows and does not ask, since the limit has to be exceeded. Limit 0 means no
        // limit.
        const struct {
            qint64 limit;
            QList<bool> answers;
            bool asked, built;
        } steps[] = {
            {100, {false}, true, false}, {100, {true}, true, true}, {450, {}, false, true}, {0, {}, false, true}};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.limit);
            TDataLink link = dm->DataLink();
            link.reportRows = step.limit;
            dm->SetDataLink(link);
            // Loaded anew for each step, because the branch below rewrites the dataset, the query
            // and the parameters of the template.
            LoadOrdersTemplate();
            if (kind.ownQuery) {
                // The same rows through a query of the template's own, with a parameter.
                engine().SetDatasetName({});
                engine().SetQuery("SELECT \"Price\", \"WriteTime\" FROM \"velto_orders\" WHERE \"StatusId\" < ?");
                engine().Parameters() = {{"s", "Статус", "integer", {}}};
            }
            prompter.questions.clear();
            prompter.answers = step.answers;
            // After a refusal the engine must still hold the pages it had, so the count is taken
            // before the run.
            const int pagesBefore = engine().PageCount();
            EXPECT_EQ(engine().PrepareReport(), step.built) << Std(prompter.Texts().join("; "));
            if (step.asked) {
                ASSERT_EQ(prompter.questions.size(), 1);
                EXPECT_EQ(prompter.questions[0],
                          "Отчет|Строк в отчете: 450, памяти он займет около 3 МБ. Построить отчет?");
            } else {
                EXPECT_TRUE(prompter.questions.isEmpty()) << Std(prompter.questions.join("; "));
            }
            if (step.built)
                EXPECT_EQ(engine().BandRows().size(), 452) << "title, 450 orders, totals";
            else
                EXPECT_EQ(engine().PageCount(), pagesBefore) << "declined: the pages of before, none new";
        }
    }
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
    // The example of docs/console.md: digits grouped as Russian texts group them.
    EXPECT_EQ(TReportEngine::SizeQuestion(120000).replace(QChar(0xa0), ' '),
              "Строк в отчете: 120 000, памяти он займет около 801 МБ. Построить отчет?");
}

TEST_F(ReportsTest, ShippedOrdersTemplateRepeatsTheCaptionsOnEveryPage)
{
    // All 150 orders are open, so the list holds each of them and they need at least three pages.
    db->Exec("INSERT INTO velto_orders (id, \"CityIdFrom\", \"CityIdTo\", \"CarrierType\", \"Price\", \"StatusId\", "
             "\"WriteTime\", \"Publisher\", \"Acceptor\", \"PreliminaryTime\") "
             "SELECT i, 1, 2, 1, i, 1, timestamp '2026-01-01' + i * interval '1 minute', 1, -1, timestamp '1970-01-01' "
             "FROM generate_series(1, 150) AS i");
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    LoadOrdersTemplate();
    QString pdf = Out("pages.pdf");
    ASSERT_TRUE(engine().Export(TExportFormat::Pdf, pdf)) << Std(prompter.Texts().join("; "));
    ASSERT_GE(engine().PageCount(), 3);
    for (int page = 1; page <= engine().PageCount(); ++page) {
        SCOPED_TRACE(page);
        QString n = QString::number(page);
        // Each page is read separately through -f and -l, so a caption missing on one page cannot
        // hide behind another. The leading :: is needed: inside a test the name Run would find the
        // member of testing::Test first.
        QString text = ::Run("pdftotext", {"-layout", "-f", n, "-l", n, pdf, "-"});
        for (const char* caption : {"Дата публикации", "Цена", "Ком. публ."})
            EXPECT_EQ(text.count(QString::fromUtf8(caption)), 1) << caption << "\n" << Std(text.left(600));
        // The title belongs to the first page alone, while the captions and the page number are
        // repeated.
        EXPECT_EQ(text.count("Список заказов"), page == 1 ? 1 : 0);
        EXPECT_EQ(text.count(QString("Страница %1 из %2").arg(page).arg(engine().PageCount())), 1) << Std(text);
    }
    // The exports keep one caption row, under the title.
    QVector<QStringList> rows = engine().BandRows();
    ASSERT_EQ(rows.size(), 152) << "title and captions, 150 orders, totals";
}

TEST_F(ReportsTest, ExportsProposeTheReportNameAndNeverWriteAmongTheTemplates)
{
    StoreStandardOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    QString folder = Folder("orders");
    QString tmpl = folder + "Список заказов.fr3";
    ASSERT_TRUE(QFile::copy(kSource + "/reports/orders/Список заказов.fr3", tmpl));
    QString error;
    ASSERT_TRUE(engine().LoadFromFile(tmpl, &error)) << Std(error);
    engine().ReportName = "Список заказов.fr3";
    // Before the first export there is no folder to return to, so the proposal starts in the
    // user's documents.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    struct TCase {
        TExportFormat format;
        const char* name;
    };
    const TCase cases[] = {{TExportFormat::Pdf, "Список заказов.pdf"},
                           {TExportFormat::Xlsx, "Список заказов.xlsx"},
                           {TExportFormat::Ods, "Список заказов.ods"},
                           {TExportFormat::Odt, "Список заказов.odt"},
                           {TExportFormat::Rtf, "Список заказов.rtf"}};
    // The proposal is the name of the report with its own extension replaced by that of the
    // format.
    for (const TCase& c : cases)
        EXPECT_EQ(engine().ProposedExportPath(c.format), QDir(documents).filePath(c.name));

    QByteArray before;
    {
        QFile f(tmpl);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        before = f.readAll();
    }
    // The template itself, a new file beside it, and a file in the folder of another kind, which
    // has not been created yet: the refusal does not depend on what exists there.
    for (const QString& target : {tmpl, folder + "x.pdf", engine().ReportFolder("other") + "y.pdf"}) {
        prompter.messages.clear();
        EXPECT_FALSE(engine().Export(TExportFormat::Pdf, target)) << Std(target);
        ASSERT_EQ(prompter.messages.size(), 1) << Std(target);
        EXPECT_TRUE(prompter.messages[0].text.contains("папку шаблонов")) << Std(prompter.messages[0].text);
    }
    QFile f(tmpl);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "the template stays as it was";
    // Export adds a missing extension, so the first target could have turned into this file next
    // to the template.
    EXPECT_FALSE(QFile::exists(tmpl + ".pdf"));

    // A name without the type's extension gets it; the next proposal is in that folder.
    QString out = Out("список");
    ASSERT_TRUE(engine().Export(TExportFormat::Xlsx, out)) << Std(prompter.Texts().join("; "));
    EXPECT_TRUE(QFile::exists(out + ".xlsx"));
    // The folder is remembered across formats: an export to xlsx sets where the next ods file is
    // proposed.
    EXPECT_EQ(engine().ProposedExportPath(TExportFormat::Ods),
              QDir(QFileInfo(out).absolutePath()).filePath("Список заказов.ods"));
}

// The designer's own actions follow the desktop's language from the report
// library's catalogue; without one they stay English.
TEST(ReportTranslations, DesignerActionsSpeakTheDesktopsLanguage)
{
    struct TCase {
        const char* locale;
        bool russian;
    };
    // The second locale also shows that installing for another language takes back the first one's
    // texts.
    const TCase cases[] = {{"ru_RU", true}, {"C", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.locale);
        // Done before the designer is built, so that its actions find the catalogue when they get
        // their texts.
        InstallQtTranslations(QLocale(QString::fromLatin1(c.locale)));
        KReportDesigner designer(nullptr);
        QStringList texts;
        for (QAction* a : designer.designerActions())
            texts << a->text();
        const bool cyrillic = texts.join(' ').contains(QRegularExpression(QStringLiteral("[А-Яа-я]")));
        EXPECT_EQ(cyrillic, c.russian) << Std(texts.join(" | "));
    }
    // Translations apply to the whole program, so they are reset for the tests that follow.
    InstallQtTranslations(QLocale::c());
}

// A preview builds its pages a slice of rows at a time: the same pages as
// one piece, the report header on the first, the totals on the last, the
// column titles and the number on every page; closed, it leaves nothing of
// the report behind.
TEST_F(ReportsTest, PreviewInSlicesShowsTheSamePagesAndClosedReleasesThem)
{
    StoreNumberedOrders();
    TFrameVeltoOrders frame;
    frame.InitialLoad();
    LoadOrdersTemplate();
    ASSERT_TRUE(engine().NumberPages) << "the orders template numbers its pages";

    // One piece: the engine's own document.
    ASSERT_TRUE(engine().PrepareReport(nullptr, false));
    std::unique_ptr<TReportPreview> whole(static_cast<TReportPreview*>(engine().CreatePreview(nullptr)));
    // The pages were handed over and not copied, so the engine is free for the next run while this
    // preview stays open.
    EXPECT_EQ(engine().PageCount(), 0) << "the run went with its pages into the preview";
    const int pages = whole->PageCount();
    ASSERT_GE(pages, 8);

    // For 450 orders a slice of 60 takes eight runs and one of 100 takes five, the last of them
    // partly filled, while 1000 covers them all in one.
    for (int slice : {60, 100, 1000}) {
        SCOPED_TRACE(slice);
        engine().SliceRows = slice;
        std::unique_ptr<TReportPreview> sliced(static_cast<TReportPreview*>(engine().OpenPreview(nullptr, false)));
        ASSERT_NE(sliced, nullptr) << Std(prompter.Texts().join("; "));
        // Fatal, because the texts of each page are read next and the two previews must have the
        // same pages.
        ASSERT_EQ(sliced->PageCount(), pages);
        for (int page = 1; page <= pages; ++page)
            EXPECT_EQ(sliced->Texts(page), whole->Texts(page)) << "page " << page;
        const QStringList first = sliced->Texts(1), last = sliced->Texts(pages), middle = sliced->Texts(2);
        EXPECT_EQ(first.count("Список заказов"), 1);
        EXPECT_EQ(middle.count("Список заказов"), 0);
        EXPECT_EQ(middle.count("Дата публикации"), 1) << "the column titles on every page";
        EXPECT_TRUE(last.contains("Итого")) << Std(last.join("|"));
        EXPECT_FALSE(middle.contains("Итого"));
        EXPECT_EQ(middle.last(), QString("Страница 2 из %1").arg(pages));
        // Both places carry the same marker and one call to arg fills them both, giving the last
        // page and the page total.
        EXPECT_EQ(last.last(), QString("Страница %1 из %1").arg(pages));

        // Closed: the engine's run and every data source are gone, nothing
        // but the compact pages was kept meanwhile.
        EXPECT_EQ(engine().PageCount(), 0);
        EXPECT_EQ(TReportSource::Alive(), 0);
        // The whole preview stays open during the loop as the one to compare with, so twice the
        // pages are held until the sliced one is closed.
        EXPECT_EQ(TCompactPages::Held(), 2 * pages) << "this preview's and the whole one's";
        sliced.reset();
        EXPECT_EQ(TCompactPages::Held(), pages);
        EXPECT_EQ(engine().PageCount(), 0);
        EXPECT_EQ(TReportSource::Alive(), 0);
    }
    whole.reset();
    EXPECT_EQ(TCompactPages::Held(), 0);
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
}

// On a Russian desktop the designer's tool bar, band titles and report
// properties are Russian: the engine's catalogue, our texts where it has
// none, and our names for the item actions. What stays English is listed
// in the console's documentation.
TEST_F(ReportsTest, DesignerSpeaksRussianWhereTheEngineLetsIt)
{
    // The default locale belongs to the whole program; it is kept here and put back before the
    // final checks.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
    InstallQtTranslations(QLocale(QStringLiteral("ru_RU")));
    LoadOrdersTemplate();
    std::unique_ptr<QDialog> d(engine().CreateDesigner(nullptr));
    d->show();
    // Lets the events of the first showing run, so that what the designer fills in late is there
    // before its texts are collected.
    QApplication::processEvents();
    QStringList english;
    // Reports a text with three Latin letters in a row and no Cyrillic one. "Line" is reported,
    // while "A4" and a Russian phrase with a Latin word in it pass.
    auto check = [&](const QString& t, const QString& where) {
        if (t.contains(QRegularExpression("[A-Za-z]{3}")) && !t.contains(QRegularExpression("[А-Яа-я]")))
            english << where + ": " + t;
    };
    for (QAction* a : d->findChildren<QAction*>()) {
        check(a->text(), "action");
        check(a->toolTip(), "tool tip");
    }
    QStringList bands;
    for (QLabel* l : d->findChildren<QLabel*>()) {
        check(l->text(), l->metaObject()->className());
        // The band titles are recognised by the class name of their label, so the test needs no
        // header for that class.
        if (QString(l->metaObject()->className()) == "KReportDesignerSectionTitle")
            bands << l->text();
    }
    // Looks at the first column only, which holds the names of the properties; the values beside
    // them may well be Latin.
    for (QAbstractItemView* v : d->findChildren<QAbstractItemView*>())
        if (QAbstractItemModel* m = v->model())
            for (int r = 0; r < m->rowCount(); ++r)
                check(m->data(m->index(r, 0)).toString(), "property");
    // The designer goes first, while its language is still installed. No check above leaves the
    // test early, so the locale and translations are put back even when texts are found in
    // English.
    d.reset();
    QLocale::setDefault(before);
    InstallQtTranslations(QLocale::c());
    EXPECT_TRUE(english.isEmpty()) << Std(english.join("\n"));
    EXPECT_TRUE(bands.contains("Заголовок отчета")) << Std(bands.join("|"));
    EXPECT_TRUE(bands.contains("Данные")) << Std(bands.join("|"));
}
