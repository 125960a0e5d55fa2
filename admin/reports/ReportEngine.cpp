/*
 * Fills a report template with rows, keeps the generated pages and turns them into print, PDF,
 * spreadsheets or text documents. The template travels as XML text together with a dataset name or
 * a query and its parameters, all loaded from and saved to one file. PrepareReport gets the rows
 * through RowsForRun, which may ask for parameters and for consent to a large report, and stores
 * the result in run_. PageCount, BandRows, SheetRows and PrintTo read run_, so they give nothing
 * until a run has succeeded. Export prepares a fresh run itself before it writes.
 */
#include "admin/reports/ReportEngine.h"

#include <KReport3/KReportPreRenderer>
#include <KReport3/KReportRenderObjects>
#include <KReport3/KReportRendererBase>
#include <KReport3/KReportSectionData>

#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QFormLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include "admin/base/NumberField.h"
#include "admin/base/Prompter.h"
#include "admin/reports/ReportExport.h"
#include "admin/reports/ReportPages.h"
#include "admin/reports/ReportSource.h"

namespace {
// The root element SaveToFile wraps around the template. It carries what the engine adds: dataset,
// page numbers, query and parameters.
const QString kRoot = QStringLiteral("velto-report");
const QString kContent = QStringLiteral("report:content");

// A new template: A4 portrait, 10 mm margins on every side, a page header,
// the detail band and a report footer.
const char* const kEmptyTemplate =
    R"(<report:content xmlns:report="http://kexi-project.org/report/2.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
    R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0">)"
    R"(<report:title></report:title>)"
    R"(<report:script report:script-interpreter="javascript"></report:script>)"
    R"(<report:grid report:grid-divisions="4" report:page-unit="cm" report:grid-snap="1" report:grid-visible="1"/>)"
    R"(<report:page-style report:page-size="A4" report:print-orientation="portrait" fo:margin-left="28.35pt" )"
    R"(fo:margin-right="28.35pt" fo:margin-top="28.35pt" fo:margin-bottom="28.35pt">predefined</report:page-style>)"
    R"(<report:body>)"
    R"(<report:section report:section-type="header-page-any" svg:height="40pt" fo:background-color="#ffffff"/>)"
    R"(<report:section report:section-type="footer-report" svg:height="40pt" fo:background-color="#ffffff"/>)"
    R"(<report:detail><report:section report:section-type="detail" svg:height="20pt" )"
    R"(fo:background-color="#ffffff"/></report:detail>)"
    R"(</report:body></report:content>)";

// Page headers and footers come again with the pages, so BandRows and SheetRows leave them out to
// keep the exported rows unbroken. Other bands, such as the detail band and the report footer,
// fall to the default and are kept.
bool IsPageBand(KReportSectionData::Type t)
{
    using T = KReportSectionData::Type;
    switch (t) {
    case T::PageHeaderFirst:
    case T::PageHeaderOdd:
    case T::PageHeaderEven:
    case T::PageHeaderLast:
    case T::PageHeaderAny:
    case T::PageFooterFirst:
    case T::PageFooterOdd:
    case T::PageFooterEven:
    case T::PageFooterLast:
    case T::PageFooterAny: return true;
    default: return false;
    }
}

// The parameter dialog: one field per parameter, "OK" and "Отмена".
bool AskInDialog(QVector<TReportParameter>& parameters, QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Параметры отчета"));
    auto* form = new QFormLayout(&dialog);
    QVector<QWidget*> editors;
    for (const TReportParameter& p : parameters) {
        QWidget* editor = nullptr;
        if (p.type == QLatin1String("date")) {
            // A parameter without a value starts at today's date. The answers are written back
            // into the caller's vector, so the next run offers the previous ones.
            auto* d = new QDateEdit(p.value.isValid() ? p.value.toDate() : QDate::currentDate(), &dialog);
            d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
            d->setCalendarPopup(true);
            editor = d;
        } else if (p.type == QLatin1String("integer")) {
            auto* s = new TWholeField(&dialog, p.caption.isEmpty() ? p.name : p.caption, -2147483647, 2147483647);
            s->setValue(p.value.toInt());
            editor = s;
        } else {
            editor = new QLineEdit(p.value.toString(), &dialog);
        }
        editor->setObjectName(p.name);
        form->addRow(p.caption.isEmpty() ? p.name : p.caption, editor);
        editors.push_back(editor);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // OK closes the dialog only when no number field reports a problem; otherwise the message
    // appears and the entries stay for correction.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog] {
        if (QString problem = NumberFieldsProblem(&dialog); !problem.isEmpty())
            Prompter().Message(&dialog, dialog.windowTitle(), problem, TPrompter::Warning);
        else
            dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The editors were pushed in the order of the parameters, one for each, so a single pointer
    // walks along with the loop. The editor's class decides the type of the value: a date, an
    // integer or a text. Cancel returned earlier and left the old values alone.
    QWidget* const* editor = editors.constData();
    for (TReportParameter& p : parameters) {
        if (auto* d = qobject_cast<QDateEdit*>(*editor))
            p.value = QVariant(d->date());
        else if (auto* s = qobject_cast<QSpinBox*>(*editor))
            p.value = QVariant(s->value());
        else
            p.value = QVariant(static_cast<QLineEdit*>(*editor)->text());
        ++editor;
    }
    return true;
}
} // namespace

// One generated report: the pre-renderer owns the document it made.
struct TReportEngine::TRun {
    // Declared before pre and so destroyed after it, since pre is built from this document's root
    // element.
    QDomDocument xml;
    std::unique_ptr<KReportPreRenderer> pre;
    // Borrowed from pre and valid only as long as pre lives.
    ORODocument* doc = nullptr;
};

namespace {
// Hands the freed heap back to the system: a report's pages are millions
// of small objects, whose freed room the allocator would otherwise keep.
void ReturnFreedMemory() { malloc_trim(0); }
} // namespace

// Starts on the empty template through Clear, so there is a readable template before any file is
// loaded. AskParameters begins as the built-in dialog and is called through the member, so it can
// be replaced.
TReportEngine::TReportEngine(QObject* parent) : QObject(parent), AskParameters(AskInDialog)
{
    ReportRoot = QCoreApplication::applicationDirPath() + QStringLiteral("/reports");
    Clear();
}

TReportEngine::~TReportEngine() = default;

// A name already registered has all three functions replaced. Count and sample may be left empty,
// as their callers test them first; the provider is called untested and must be set.
void TReportEngine::SetDataset(const QString& name, std::function<TReportRows()> provider,
                               std::function<qint64()> count, std::function<TReportRows()> sample)
{
    datasets_[name] = {std::move(provider), std::move(count), std::move(sample)};
}

void TReportEngine::RemoveDataset(const QString& name) { datasets_.erase(name); }

QString TReportEngine::ReportFolder(const QString& kind) const { return ReportRoot + '/' + kind + '/'; }

// Resets only what belongs to the template. The registered datasets, the generated run, the report
// root and the last export folder stay.
void TReportEngine::Clear()
{
    templateXml_ = QString::fromUtf8(kEmptyTemplate);
    dataset_.clear();
    query_.clear();
    parameters_.clear();
    NumberPages = false;
    FileName.clear();
    ReportName.clear();
}

QString TReportEngine::TemplateXml() const { return templateXml_; }

// A text that does not parse, or has another root element, is refused and the previous template
// stays.
bool TReportEngine::SetTemplateXml(const QString& xml)
{
    QDomDocument doc;
    if (!doc.setContent(xml) || doc.documentElement().tagName() != kContent)
        return false;
    templateXml_ = xml;
    return true;
}

bool TReportEngine::LoadFromFile(const QString& path, QString* error)
{
    QFile file(path);
    QDomDocument doc;
    QString why;
    int line = 0;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file, &why, &line)) {
        if (error)
            *error = QStringLiteral("Не удалось прочитать шаблон %1: %2 (строка %3)").arg(path, why).arg(line);
        return false;
    }
    QDomElement root = doc.documentElement();
    // Two forms are accepted: the engine's own wrapper with the content inside, or a bare content
    // element as root. The bare form brings no dataset, query or parameters, so these stay empty
    // after Clear.
    QDomElement content = root.tagName() == kContent ? root : root.firstChildElement(kContent);
    if (content.isNull()) {
        if (error)
            *error = QStringLiteral("Файл %1 не является шаблоном отчета").arg(path);
        return false;
    }
    // Cleared only after both checks, so an unreadable file or one of another kind leaves the
    // engine as it was.
    Clear();
    QDomDocument inner;
    inner.appendChild(inner.importNode(content, true));
    templateXml_ = inner.toString(1);
    if (root.tagName() == kRoot) {
        dataset_ = root.attribute(QStringLiteral("dataset"));
        NumberPages = root.attribute(QStringLiteral("page-numbers")) == QLatin1String("yes");
        query_ = root.firstChildElement(QStringLiteral("query")).text().trimmed();
        // The order of the parameter elements is kept, because RowsForRun binds the values to the
        // query by position. A parameter without a type is a text, and each starts without a
        // value.
        for (QDomElement p = root.firstChildElement(QStringLiteral("parameter")); !p.isNull();
             p = p.nextSiblingElement(QStringLiteral("parameter")))
            parameters_.push_back({p.attribute(QStringLiteral("name")), p.attribute(QStringLiteral("caption")),
                                   p.attribute(QStringLiteral("type"), QStringLiteral("text")), QVariant()});
    }
    FileName = path;
    return true;
}

// Writes the wrapper that LoadFromFile reads. Empty or unset parts are left out, which loading
// takes as empty or off. Of a parameter only name, caption and type are stored, not the value last
// entered.
bool TReportEngine::SaveToFile(const QString& path, QString* error) const
{
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = doc.createElement(kRoot);
    if (!dataset_.isEmpty())
        root.setAttribute(QStringLiteral("dataset"), dataset_);
    if (NumberPages)
        root.setAttribute(QStringLiteral("page-numbers"), QStringLiteral("yes"));
    doc.appendChild(root);
    if (!query_.isEmpty()) {
        QDomElement q = doc.createElement(QStringLiteral("query"));
        q.appendChild(doc.createTextNode(query_));
        root.appendChild(q);
    }
    for (const TReportParameter& p : parameters_) {
        QDomElement e = doc.createElement(QStringLiteral("parameter"));
        e.setAttribute(QStringLiteral("name"), p.name);
        e.setAttribute(QStringLiteral("caption"), p.caption);
        e.setAttribute(QStringLiteral("type"), p.type);
        root.appendChild(e);
    }
    QDomDocument inner;
    inner.setContent(templateXml_);
    root.appendChild(doc.importNode(inner.documentElement(), true));
    QFile file(path);
    // QDom gives these bytes in UTF-8, matching the encoding declared in the first node.
    QByteArray bytes = doc.toByteArray(1);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить шаблон %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void TReportEngine::ShowError(const QString& text, QWidget* parent) const
{
    Prompter().Message(parent, QStringLiteral("Отчет"), text, TPrompter::Error);
}

// Chooses the source of the rows: the query first, then the dataset, then none. False means the
// report is not to be built, either after an error or because the operator declined. With
// askParameters false the size question is skipped too, and the query runs with the values the
// parameters already hold.
bool TReportEngine::RowsForRun(TReportRows* rows, QWidget* parent, bool askParameters)
{
    if (!query_.isEmpty()) {
        // Parameters come before the size check, because counting the query needs their values.
        if (askParameters && !parameters_.isEmpty() && !AskParameters(parameters_, parent))
            return false;
        if (askParameters && !ConfirmSize(parent))
            return false;
        TStatement st{query_, {}};
        // Values go in by position: with two placeholders in the query, the first parameter fills
        // the first and the second fills the other.
        for (const TReportParameter& p : parameters_)
            st.values.push_back(p.value);
        return DM().Select(st, &rows->rows);
    }
    // A template with neither query nor dataset is still valid and prints its fixed content; the
    // rows stay as they were passed in.
    if (dataset_.isEmpty())
        return true;
    auto it = datasets_.find(dataset_);
    // The template names its dataset only by text, so the name may not be registered at this
    // moment.
    if (it == datasets_.end()) {
        ShowError(QStringLiteral("Набор данных %1 сейчас недоступен.").arg(dataset_), parent);
        return false;
    }
    if (askParameters && !ConfirmSize(parent))
        return false;
    *rows = it->second.rows();
    return true;
}

// Returns -1 when the count query fails, which ConfirmSize takes as a refusal. A dataset that is
// unknown or has no count function gives 0, so it raises no size question.
qint64 TReportEngine::CountForRun() const
{
    if (!query_.isEmpty()) {
        // The template's own query, counted by the database: no row of it
        // reaches the console.
        TStatement st{QStringLiteral("SELECT count(*) FROM (%1) AS \"report\"").arg(query_), {}};
        // The wrapped query keeps its placeholders, so it takes the same values in the same order
        // as the real run.
        for (const TReportParameter& p : parameters_)
            st.values.push_back(p.value);
        TRows rows;
        if (!DM().Select(st, &rows) || rows.isEmpty())
            return -1;
        return rows.front().value(0).toLongLong();
    }
    auto it = datasets_.find(dataset_);
    return it != datasets_.end() && it->second.count ? it->second.count() : 0;
}

QString TReportEngine::SizeQuestion(qint64 rows)
{
    // Adding half a mebibyte before the shift rounds to the nearest one. For 1,572,864 bytes the
    // sum is 2,097,152 and gives 2; for 100,000 bytes the shift gives 0, which the lower bound
    // raises to 1.
    const qint64 mb = std::max<qint64>(1, (rows * kBytesPerRow + (1 << 19)) >> 20);
    return QStringLiteral("Строк в отчете: %1, памяти он займет около %2 МБ. Построить отчет?")
        .arg(QLocale(QLocale::Russian).toString(rows), QLocale(QLocale::Russian).toString(mb));
}

bool TReportEngine::ConfirmSize(QWidget* parent) const
{
    const qint64 limit = DM().DataLink().reportRows;
    // A limit of zero or less turns the check off and also spares the count itself.
    if (limit <= 0)
        return true;
    const qint64 rows = CountForRun();
    if (rows < 0)
        return false;
    // The limit itself still passes: with 10000, a report of 10000 rows is built without a
    // question and one of 10001 asks.
    return rows <= limit || Prompter().Question(parent, QStringLiteral("Отчет"), SizeQuestion(rows));
}

// The new run is built aside and takes the place of the old one only when everything has
// succeeded. A failure or a refusal therefore leaves the earlier pages in place.
bool TReportEngine::PrepareReport(QWidget* parent, bool askParameters)
{
    TReportRows rows;
    if (!RowsForRun(&rows, parent, askParameters))
        return false;
    auto run = std::make_unique<TRun>();
    if (!run->xml.setContent(templateXml_)) {
        ShowError(QStringLiteral("Шаблон отчета %1 не читается.").arg(ReportName), parent);
        return false;
    }
    run->pre = std::make_unique<KReportPreRenderer>(run->xml.documentElement());
    if (!run->pre->isValid()) {
        ShowError(QStringLiteral("Шаблон отчета %1 не читается.").arg(ReportName), parent);
        return false;
    }
    run->pre->setName(ReportName);
    // The pre-renderer deletes the data source when it is done with it.
    run->pre->setDataSource(new TReportSource(std::move(rows), dataset_.isEmpty() ? ReportName : dataset_));
    if (!run->pre->generateDocument() || !run->pre->document()) {
        ShowError(QStringLiteral("Не удалось построить отчет %1.").arg(ReportName), parent);
        return false;
    }
    run->doc = run->pre->document();
    // A preview keeps pages of its own: nothing needs the run before this one.
    const bool freed = bool(run_);
    // Destroys the previous run and its document, so a pointer taken from Pages before this call
    // must not be used after it.
    run_ = std::move(run);
    if (freed)
        ReturnFreedMemory();
    return true;
}

ORODocument* TReportEngine::Pages() const { return run_ ? run_->doc : nullptr; }

// Afterwards Pages returns null, PageCount 0 and the row methods nothing, until PrepareReport
// succeeds again.
void TReportEngine::ReleaseRun()
{
    run_.reset();
    ReturnFreedMemory();
}

// Lists the columns the field items name. A script, or a source that starts with an equals sign,
// may use columns that cannot be read off the attributes, so either one makes the whole list empty
// instead of incomplete.
QStringList TReportEngine::UsedFields() const
{
    QDomDocument doc;
    if (!doc.setContent(templateXml_))
        return {};
    QDomElement root = doc.documentElement();
    if (!root.firstChildElement(QStringLiteral("report:script")).text().trimmed().isEmpty())
        return {};
    QStringList fields;
    const QDomNodeList items = doc.elementsByTagName(QStringLiteral("report:field"));
    for (int i = 0; i < items.size(); ++i) {
        const QString source = items.at(i).toElement().attribute(QStringLiteral("report:item-data-source")).trimmed();
        if (source.startsWith('='))
            return {};
        if (source.isEmpty())
            continue;
        fields << source;
        // A name with this prefix may be a column or the total of one, so both readings are
        // listed: "TotalPrice" adds "TotalPrice" and "Price".
        if (source.startsWith(QLatin1String("Total")))
            fields << source.mid(5);
    }
    fields.removeDuplicates();
    return fields;
}

int TReportEngine::PageCount() const { return run_ && run_->doc ? run_->doc->pageCount() : 0; }

// Makes one row of each content band, however many lines of text the band has; SheetRows is the
// one that splits lines and aligns columns. Bands without text give no row.
QVector<QStringList> TReportEngine::BandRows() const
{
    QVector<QStringList> out;
    if (!run_ || !run_->doc)
        return out;
    for (int s = 0; s < run_->doc->sectionCount(); ++s) {
        OROSection* section = run_->doc->section(s);
        if (IsPageBand(section->type()))
            continue;
        QVector<OROTextBox*> boxes;
        for (int i = 0; i < section->primitiveCount(); ++i)
            if (auto* box = dynamic_cast<OROTextBox*>(section->primitive(i)))
                boxes.push_back(box);
        if (boxes.isEmpty())
            continue;
        // The order of the boxes in the section need not be their order on paper, so they are
        // sorted left to right. Boxes with the same left edge keep their order.
        std::stable_sort(boxes.begin(), boxes.end(),
                         [](OROTextBox* a, OROTextBox* b) { return a->position().x() < b->position().x(); });
        QStringList row;
        for (OROTextBox* box : boxes)
            row << box->text();
        out.push_back(row);
    }
    return out;
}

namespace {
struct TPlacedText {
    qreal x = 0;
    qreal y = 0;
    QString text;
};

// Lines of a band: texts whose tops are within half a point share a line.
QVector<QVector<TPlacedText>> BandLines(QVector<TPlacedText> texts)
{
    std::stable_sort(texts.begin(), texts.end(), [](const TPlacedText& a, const TPlacedText& b) {
        return a.y < b.y - 0.5 || (std::abs(a.y - b.y) <= 0.5 && a.x < b.x);
    });
    QVector<QVector<TPlacedText>> lines;
    for (const TPlacedText& t : texts) {
        // Each text is measured against the first of its line, so small offsets do not add up.
        // Tops of 10.0, 10.4 and 10.8, running left to right, give one line with the first two and
        // another with the third.
        if (lines.isEmpty() || std::abs(lines.last().first().y - t.y) > 0.5)
            lines.push_back({});
        lines.last().push_back(t);
    }
    return lines;
}
} // namespace

// Works in three steps: it gathers the texts of the content bands, derives one set of columns for
// the whole report, and then lays each line of each band into those columns. Shared columns keep a
// footer's sum under the figures it belongs to.
QVector<QStringList> TReportEngine::SheetRows() const
{
    QVector<QStringList> out;
    if (!run_ || !run_->doc)
        return out;
    // Bands in print order, the page headers and footers left out as in BandRows.
    QVector<QVector<TPlacedText>> bands;
    QVector<bool> detail;
    for (int s = 0; s < run_->doc->sectionCount(); ++s) {
        OROSection* section = run_->doc->section(s);
        KReportSectionData::Type type = section->type();
        if (IsPageBand(type))
            continue;
        QVector<TPlacedText> texts;
        for (int i = 0; i < section->primitiveCount(); ++i)
            if (auto* box = dynamic_cast<OROTextBox*>(section->primitive(i)))
                texts.push_back({box->position().x(), box->position().y(), box->text()});
        if (texts.isEmpty())
            continue;
        // Both vectors grow together, so the same index finds a band and its detail mark.
        bands.push_back(texts);
        detail.push_back(type == KReportSectionData::Type::Detail);
    }
    // Columns start where the detail band's texts start; without a detail
    // band, wherever any text starts.
    QVector<qreal> starts;
    // The first pass takes the detail bands alone; the second takes all bands and runs only if the
    // first found nothing.
    for (int pass = 0; pass < 2 && starts.isEmpty(); ++pass)
        for (int b = 0; b < bands.size(); ++b)
            if (pass == 1 || detail[b])
                for (const TPlacedText& t : bands[b])
                    starts.push_back(t.x);
    std::sort(starts.begin(), starts.end());
    QVector<qreal> columns;
    // The starts are sorted and repeat with every detail row, so near-equal ones collapse into one
    // column. Starts of 10, 10.3 and 60 give the columns 10 and 60.
    for (qreal x : starts)
        if (columns.isEmpty() || x - columns.last() > 0.5)
            columns.push_back(x);
    // Each text in the column it starts in: a title over the whole width stays in the first.
    for (const QVector<TPlacedText>& band : bands) {
        for (const QVector<TPlacedText>& line : BandLines(band)) {
            QStringList row;
            for (const TPlacedText& t : line) {
                // Finds the last column that starts at or before the text, with half a point of
                // tolerance. With columns at 10, 60 and 120, a text at 75 goes into the second,
                // and one at 5 stays in the first.
                int c = 0;
                while (c + 1 < columns.size() && columns[c + 1] <= t.x + 0.5)
                    ++c;
                // Pads only up to the column in use, so rows may differ in length.
                while (row.size() <= c)
                    row << QString();
                // Texts that fall into the same column are joined with a space, so none is lost.
                row[c] = row[c].isEmpty() ? t.text : row[c] + QLatin1Char(' ') + t.text;
            }
            out.push_back(row);
        }
    }
    return out;
}

// Without a printer the pages go to a PDF at pdfPath; with one, the path is not used. Needs a
// successful PrepareReport before it.
bool TReportEngine::PrintTo(const QString& pdfPath, QPrinter* printer)
{
    if (!run_ || !run_->doc)
        return false;
    QPrinter pdf(QPrinter::HighResolution);
    if (!printer) {
        printer = &pdf;
        pdf.setOutputFormat(QPrinter::PdfFormat);
        pdf.setOutputFileName(pdfPath);
        pdf.setCreator(QStringLiteral("VeltoAdmin"));
        pdf.setDocName(ReportName);
    }
    // The layout is set before the painter begins, because a printer does not take a new page
    // layout once printing has started.
    printer->setPageLayout(run_->doc->pageLayout());
    // The numbers become part of the run's own pages, which is one more reason for Export to
    // prepare a fresh run.
    if (NumberPages)
        AddPageNumbers(run_->doc);
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    KReportRendererFactory factory;
    std::unique_ptr<KReportRendererBase> renderer(factory.createInstance(QStringLiteral("print")));
    KReportRendererContext context;
    context.setPrinter(printer);
    context.setPainter(&painter);
    bool ok = renderer && renderer->render(context, run_->doc, -1);
    // Ends the print job before returning, so the output is finished when the caller sees the
    // result.
    painter.end();
    return ok;
}

QString TReportEngine::FormatFilter(TExportFormat format)
{
    switch (format) {
    case TExportFormat::Pdf: return QStringLiteral("Документ PDF (*.pdf)");
    case TExportFormat::Xlsx: return QStringLiteral("Книга Excel (*.xlsx)");
    case TExportFormat::Ods: return QStringLiteral("Таблица OpenDocument (*.ods)");
    case TExportFormat::Odt: return QStringLiteral("Текст OpenDocument (*.odt)");
    case TExportFormat::Rtf: return QStringLiteral("Документ RTF (*.rtf)");
    }
    return {};
}

QString TReportEngine::Extension(TExportFormat format)
{
    switch (format) {
    case TExportFormat::Pdf: return QStringLiteral(".pdf");
    case TExportFormat::Xlsx: return QStringLiteral(".xlsx");
    case TExportFormat::Ods: return QStringLiteral(".ods");
    case TExportFormat::Odt: return QStringLiteral(".odt");
    case TExportFormat::Rtf: return QStringLiteral(".rtf");
    }
    return {};
}

// Tells whether the file would land in one of the two template folders or below them. Both sides
// are compared as written and with symbolic links resolved, so a link into the folder is found
// too. A folder that does not exist has an empty canonical path, which is skipped.
bool TReportEngine::InTemplateFolders(const QString& path) const
{
    if (ReportRoot.isEmpty())
        return false;
    QString dir = QFileInfo(path).absoluteDir().absolutePath();
    QString canonicalDir = QFileInfo(dir).canonicalFilePath();
    for (const char* kind : {"orders", "other"}) {
        // cleanPath drops the trailing slash ReportFolder adds, without which the equality test
        // could not match. The slash added again in the prefix test keeps "orders-old" apart from
        // "orders".
        QString folder = QDir::cleanPath(QFileInfo(ReportFolder(QString::fromLatin1(kind))).absoluteFilePath());
        QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        for (const QString& r : {folder, canonicalFolder})
            for (const QString& d : {dir, canonicalDir})
                if (!r.isEmpty() && !d.isEmpty() && (d == r || d.startsWith(r + '/')))
                    return true;
    }
    return false;
}

QString TReportEngine::ProposedExportPath(TExportFormat format) const
{
    QString folder = lastExportFolder_;
    // InTemplateFolders looks at the folder that contains a path, so a dummy file name is added to
    // have this folder itself tested.
    if (folder.isEmpty() || !QDir(folder).exists() || InTemplateFolders(folder + QStringLiteral("/x")))
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    // Only the last suffix is cut: "act.v2.xml" proposes "act.v2".
    QString name = QFileInfo(ReportName).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("Отчет");
    return QDir(folder).filePath(name + Extension(format));
}

bool TReportEngine::Export(TExportFormat format, const QString& typedPath, QWidget* parent, bool askParameters)
{
    // The file always ends in its type's extension, so that it can never take
    // a template's name; and never lands among the templates.
    QString path = typedPath;
    // Typing "list.xml" for a workbook gives "list.xml.xlsx", while "LIST.XLSX" is left as it is.
    if (!path.endsWith(Extension(format), Qt::CaseInsensitive))
        path += Extension(format);
    if (InTemplateFolders(path)) {
        ShowError(QStringLiteral("В папку шаблонов отчетов экспорт не записывается: %1").arg(path), parent);
        return false;
    }
    // The print renderer rescales the pages in place: every export starts from fresh pages.
    if (!PrepareReport(parent, askParameters))
        return false;
    QString error;
    bool ok = false;
    // PDF draws the pages themselves. Spreadsheets take SheetRows, with texts aligned in columns;
    // text documents take BandRows, with one row for each band.
    switch (format) {
    case TExportFormat::Pdf:
        ok = PrintTo(path, nullptr);
        // PrintTo returns no reason, so the message is made here; the other writers fill in error
        // themselves.
        if (!ok)
            error = QStringLiteral("Не удалось записать файл ") + path;
        break;
    case TExportFormat::Xlsx: ok = WriteXlsx(SheetRows(), path, &error); break;
    case TExportFormat::Ods: ok = WriteOds(SheetRows(), path, &error); break;
    case TExportFormat::Odt: ok = WriteOdt(BandRows(), path, &error); break;
    case TExportFormat::Rtf: ok = WriteRtf(BandRows(), path, &error); break;
    }
    // The folder is remembered only after a successful export, and ProposedExportPath offers it
    // next time.
    if (!ok)
        ShowError(error, parent);
    else
        lastExportFolder_ = QFileInfo(path).absolutePath();
    return ok;
}

void TReportEngine::ShowReport(QWidget* parent)
{
    // The caller owns the preview and deletes it on return. No preview may come back, in which
    // case nothing is shown.
    std::unique_ptr<QDialog> preview(OpenPreview(parent));
    if (preview)
        preview->exec();
}

void TReportEngine::DesignReport(QWidget* parent)
{
    std::unique_ptr<QDialog> designer(CreateDesigner(parent));
    designer->exec();
}

// The engine is made on the first call and shared by later ones, so a template, registered
// datasets or a run left by one caller are still there for the next.
TReportEngine& TDM::frReport()
{
    if (!frReport_)
        frReport_ = std::make_shared<TReportEngine>();
    return *frReport_;
}
