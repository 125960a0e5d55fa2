#include "admin/reports/ReportPreview.h"

#include <KReport3/KReportRenderObjects>
#include <KReport3/KReportView>

#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include "admin/reports/ReportEngine.h"
#include "admin/reports/ReportPages.h"

TReportPreview::TReportPreview(TReportEngine& engine, std::unique_ptr<ORODocument> pages, QWidget* parent)
    : QDialog(parent), engine_(engine), pages_(std::move(pages))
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
    if (!pages_)
        pages_ = std::make_unique<ORODocument>();
    if (engine.NumberPages)
        AddPageNumbers(pages_.get());
    view_ = new KReportView(this);
    layout->addWidget(view_, 1);
    view_->setDocument(pages_.get());
    ShowPage(1);
}

TReportPreview::~TReportPreview()
{
    // The view first, then its pages; the freed room goes back to the system.
    delete view_;
    pages_.reset();
    malloc_trim(0);
}

int TReportPreview::CurrentPage() const { return view_->currentPage(); }

QStringList TReportPreview::Texts(int page) const
{
    QStringList out;
    if (page < 1 || page > pages_->pageCount())
        return out;
    const OROPage* p = pages_->page(page - 1);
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

int TReportPreview::PageCount() const { return view_->pageCount(); }

void TReportPreview::ShowPage(int page)
{
    if (page <= 1)
        view_->moveToFirstPage();
    else if (page >= view_->pageCount())
        view_->moveToLastPage();
    else
        while (view_->currentPage() != page)
            view_->currentPage() < page ? view_->moveToNextPage() : view_->moveToPreviousPage();
    UpdatePageLabel();
}

void TReportPreview::UpdatePageLabel() { page_->setText(PageNumberText(view_->currentPage(), view_->pageCount())); }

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
    engine_.ReleaseRun();
}

void TReportPreview::ExportToFile()
{
    const TExportFormat formats[] = {TExportFormat::Pdf, TExportFormat::Xlsx, TExportFormat::Ods,
                                     TExportFormat::Odt, TExportFormat::Rtf};
    QStringList filters;
    for (TExportFormat f : formats)
        filters << TReportEngine::FormatFilter(f);
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт отчета"),
                                                engine_.ProposedExportPath(formats[0]),
                                                filters.join(QStringLiteral(";;")), &chosen);
    if (path.isEmpty())
        return;
    TExportFormat format = formats[std::max(0, int(filters.indexOf(chosen)))];
    engine_.Export(format, path, this, false);
    engine_.ReleaseRun();
}

QDialog* TReportEngine::CreatePreview(QWidget* parent) { return new TReportPreview(*this, TakePages(), parent); }

QDialog* TReportEngine::OpenPreview(QWidget* parent, bool askParameters)
{
    TReportRows rows;
    if (!RowsForRun(&rows, parent, askParameters))
        return nullptr;
    // The last run's pages are of no use to this preview.
    ReleaseRun();
    QString error;
    auto pages = BuildPages(templateXml_, std::move(rows), dataset_.isEmpty() ? ReportName : dataset_, SliceRows,
                            &error);
    if (!pages) {
        ShowError(error + ' ' + ReportName, parent);
        return nullptr;
    }
    return new TReportPreview(*this, std::move(pages), parent);
}
