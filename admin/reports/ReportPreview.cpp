/*
 * Shows a report's compact pages in a dialog with buttons for moving, printing and exporting. The
 * dialog hands the pages to a TPageView, which makes a one-page document whenever it paints; page
 * moves go through ShowPage, which updates the view first and then the label. Printing and
 * exporting do not use the pages shown: they run the engine again without asking for parameters
 * and then release that run. The engine's two functions at the end supply the pages, CreatePreview
 * from a finished run and OpenPreview by building them from freshly read rows.
 */
#include "admin/reports/ReportPreview.h"

#include <KReport3/KReportRenderObjects>
#include <KReport3/KReportRendererBase>

#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPainter>
#include <QPrinter>
#include <QScrollArea>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include "admin/reports/ReportEngine.h"
#include "admin/reports/ReportPages.h"

// The page shown, painted by the engine's own screen renderer from a
// document of that page alone, made again at each paint.
class TPageView : public QWidget {
public:
    // The parameter has been moved from when the body runs, so the layout is read from pages_. One
    // fixed size, taken from the common layout, serves all pages. Points become pixels at 72 to
    // the inch: at 96 dpi a 595 x 842 point sheet gives 794 x 1123, the + 1 making up for the cut
    // fraction. The 100 x 100 minimum keeps the widget visible when the layout has no size.
    TPageView(TCompactPages pages, QWidget* parent) : QWidget(parent), pages_(std::move(pages))
    {
        renderer_.reset(factory_.createInstance(QStringLiteral("screen")));
        const QRectF paper = pages_.Layout().fullRectPoints();
        const qreal scale = logicalDpiY() / 72.0;
        setFixedSize(
            QSize(int(paper.width() * scale) + 1, int(paper.height() * scale) + 1).expandedTo(QSize(100, 100)));
    }
    const TCompactPages& Pages() const { return pages_; }
    int Count() const { return pages_.Count(); }
    // Page numbers count from 1, and 0 means there are no pages, although current_ itself stays at
    // 1 then.
    int Current() const { return Count() == 0 ? 0 : current_; }
    void Show(int page)
    {
        // Keeps the page in range, so callers may pass one step too far: with 5 pages, 0 becomes 1
        // and 6 becomes 5. The outer max makes it 1 when Count() is 0.
        current_ = std::max(1, std::min(page, Count()));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (!renderer_ || Count() == 0)
            return;
        std::unique_ptr<ORODocument> page = pages_.Page(current_ - 1);
        KReportRendererContext context;
        context.setPainter(&painter);
        // The index is 0 because the document holds just the current page.
        renderer_->render(context, page.get(), 0);
    }

private:
    TCompactPages pages_;
    KReportRendererFactory factory_;
    std::unique_ptr<KReportRendererBase> renderer_;
    int current_ = 1;
};

// The engine is kept by reference and must outlive the dialog, as printing and exporting call it
// later.
TReportPreview::TReportPreview(TReportEngine& engine, TCompactPages pages, QWidget* parent)
    : QDialog(parent), engine_(engine)
{
    setWindowTitle(QStringLiteral("Предварительный просмотр: ") + engine.ReportName);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    resize(900, 1000);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QStyle* s = style();
    bar->addAction(s->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Печать"), this, &TReportPreview::Print)
        ->setObjectName(QStringLiteral("Print"));
    bar->addAction(s->standardIcon(QStyle::SP_DriveFDIcon), QStringLiteral("Экспорт"), this,
                   &TReportPreview::ExportToFile)
        ->setObjectName(QStringLiteral("Export"));
    bar->addSeparator();
    bar->addAction(s->standardIcon(QStyle::SP_MediaSkipBackward), QStringLiteral("Первая"), this,
                   [this] { ShowPage(1); });
    bar->addAction(s->standardIcon(QStyle::SP_MediaSeekBackward), QStringLiteral("Назад"), this,
                   [this] { ShowPage(CurrentPage() - 1); });
    bar->addAction(s->standardIcon(QStyle::SP_MediaSeekForward), QStringLiteral("Вперед"), this,
                   [this] { ShowPage(CurrentPage() + 1); });
    bar->addAction(s->standardIcon(QStyle::SP_MediaSkipForward), QStringLiteral("Последняя"), this,
                   [this] { ShowPage(PageCount()); });
    page_ = new QLabel(bar);
    page_->setObjectName(QStringLiteral("PageLabel"));
    page_->setContentsMargins(8, 0, 8, 0);
    bar->addWidget(page_);
    layout->addWidget(bar);
    // Must come before the pages are moved into the view. NumberPages is read only here, so
    // changing it later does not affect an open preview.
    pages.SetNumbered(engine.NumberPages);
    area_ = new QScrollArea(this);
    area_->setAlignment(Qt::AlignHCenter);
    area_->setBackgroundRole(QPalette::Dark);
    view_ = new TPageView(std::move(pages), area_);
    view_->setObjectName(QStringLiteral("Page"));
    area_->setWidget(view_);
    layout->addWidget(area_, 1);
    // Comes last because it needs the view, the scroll area and the label.
    ShowPage(1);
}

TReportPreview::~TReportPreview()
{
    // The pages go with the view; the freed room goes back to the system.
    delete area_;
    // The view was deleted along with area_, so the pointer is cleared and Pages() gives nullptr.
    // Left to QWidget's destructor, the children would be freed only after the trim below.
    view_ = nullptr;
    malloc_trim(0);
}

const TCompactPages* TReportPreview::Pages() const { return view_ ? &view_->Pages() : nullptr; }

int TReportPreview::CurrentPage() const { return view_->Current(); }

// Counts pages from 1 and returns an empty list for a page out of range. The page is made anew as
// for painting, and primitives other than text boxes are skipped.
QStringList TReportPreview::Texts(int page) const
{
    QStringList out;
    if (page < 1 || page > view_->Count())
        return out;
    // Owns the boxes collected below, so it has to live until their texts have been copied to out.
    const std::unique_ptr<ORODocument> doc = view_->Pages().Page(page - 1);
    const OROPage* p = doc->page(0);
    QVector<const OROTextBox*> boxes;
    for (int i = 0; i < p->primitiveCount(); ++i)
        if (auto* box = dynamic_cast<const OROTextBox*>(p->primitive(i)))
            boxes.push_back(box);
    std::stable_sort(boxes.begin(), boxes.end(), [](const OROTextBox* a, const OROTextBox* b) {
        return a->position().y() < b->position().y() - 0.5 ||
               (std::abs(a->position().y() - b->position().y()) <= 0.5 && a->position().x() < b->position().x());
    });
    for (const OROTextBox* box : boxes)
        out << box->text();
    return out;
}

int TReportPreview::PageCount() const { return view_->Count(); }

void TReportPreview::ShowPage(int page)
{
    view_->Show(page);
    area_->ensureVisible(0, 0);
    // Reads the number back from the view, so it must follow Show, which may have changed the page
    // asked for.
    UpdatePageLabel();
}

void TReportPreview::UpdatePageLabel() { page_->setText(PageNumberText(view_->Current(), view_->Count())); }

void TReportPreview::Print()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Printed from pages of their own (the printer rescales them in place):
    // the pages shown stay as they are.
    if (engine_.PrepareReport(this, false) && !engine_.PrintTo(QString(), &printer))
        engine_.ShowError(QStringLiteral("Не удалось напечатать отчет."), this);
    // Runs whether or not printing succeeded, so that the pages made for the printer do not stay
    // in memory while the preview is open.
    engine_.ReleaseRun();
}

void TReportPreview::ExportToFile()
{
    const TExportFormat formats[] = {TExportFormat::Pdf, TExportFormat::Xlsx, TExportFormat::Ods, TExportFormat::Odt,
                                     TExportFormat::Rtf};
    QStringList filters;
    for (TExportFormat f : formats)
        filters << TReportEngine::FormatFilter(f);
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт отчета"),
                                                engine_.ProposedExportPath(formats[0]),
                                                filters.join(QStringLiteral(";;")), &chosen);
    if (path.isEmpty())
        return;
    // filters has the order of formats, so the index of the chosen filter selects the format: the
    // third one gives Ods. A filter not found gives -1, which max turns into 0, that is Pdf. An
    // extension typed by the user plays no part.
    TExportFormat format = formats[std::max(0, int(filters.indexOf(chosen)))];
    engine_.Export(format, path, this, false);
    engine_.ReleaseRun();
}

// Append copies the pages into compact form, so the run can be released right after it, but not
// before. Without a run the preview opens with no pages, as does a second call with no
// PrepareReport in between.
QDialog* TReportEngine::CreatePreview(QWidget* parent)
{
    TCompactPages pages;
    if (Pages())
        pages.Append(Pages());
    ReleaseRun();
    return new TReportPreview(*this, std::move(pages), parent);
}

QDialog* TReportEngine::OpenPreview(QWidget* parent, bool askParameters)
{
    TReportRows rows;
    // Returning here leaves the last run untouched, since it is released only once the new rows
    // are at hand.
    if (!RowsForRun(&rows, parent, askParameters))
        return nullptr;
    // The last run's pages are of no use to this preview.
    ReleaseRun();
    QString error;
    TCompactPages pages;
    // The rows are moved, so BuildPages can free them slice by slice. If the template can be
    // sliced and holds 45 rows on its first page and 50 on the others, a SliceRows of 10000 means
    // 200 pages a slice: 45 + 50 * 199 = 9995 rows first, then 10000 at a time.
    if (!BuildPages(templateXml_, std::move(rows), dataset_.isEmpty() ? ReportName : dataset_, SliceRows, &pages,
                    &error)) {
        ShowError(error + ' ' + ReportName, parent);
        return nullptr;
    }
    return new TReportPreview(*this, std::move(pages), parent);
}
