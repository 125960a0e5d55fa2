/*
 * Shows the pages of the engine's last run in a dialog with a toolbar for printing, exporting and
 * moving between pages. The dialog keeps no pages of its own: it borrows them from the engine,
 * whose runs generate them anew. Printing and exporting both start new runs, so each ends by
 * preparing the report again and handing the current pages to the view.
 */
#include "admin/reports/ReportPreview.h"

#include <KReport3/KReportRenderObjects>
#include <KReport3/KReportView>

#include <QFileDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "admin/reports/ReportEngine.h"

TReportPreview::TReportPreview(TReportEngine& engine, QWidget* parent) : QDialog(parent), engine_(engine)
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
    // The page actions move the view first and refresh the label second, since the label reads the
    // page number back from the view. view_ is created further down, which is fine because these
    // lambdas run only on a click.
    bar->addAction(s->standardIcon(QStyle::SP_MediaSkipBackward), QStringLiteral("Первая"), this, [this] {
        view_->moveToFirstPage();
        UpdatePageLabel();
    });
    bar->addAction(s->standardIcon(QStyle::SP_MediaSeekBackward), QStringLiteral("Назад"), this, [this] {
        view_->moveToPreviousPage();
        UpdatePageLabel();
    });
    bar->addAction(s->standardIcon(QStyle::SP_MediaSeekForward), QStringLiteral("Вперед"), this, [this] {
        view_->moveToNextPage();
        UpdatePageLabel();
    });
    bar->addAction(s->standardIcon(QStyle::SP_MediaSkipForward), QStringLiteral("Последняя"), this, [this] {
        view_->moveToLastPage();
        UpdatePageLabel();
    });
    page_ = new QLabel(bar);
    page_->setObjectName(QStringLiteral("PageLabel"));
    page_->setContentsMargins(8, 0, 8, 0);
    bar->addWidget(page_);
    layout->addWidget(bar);
    view_ = new KReportView(this);
    layout->addWidget(view_, 1);
    // Must stay last: it uses both the view and the page label.
    ShowPages();
}

int TReportPreview::CurrentPage() const { return view_->currentPage(); }

void TReportPreview::ShowPages()
{
    // Pages() may be null when there is no run to show. Call this after each PrepareReport, so
    // that the view doesn't stay on the pages of an earlier run.
    view_->setDocument(engine_.Pages());
    view_->moveToFirstPage();
    UpdatePageLabel();
}

void TReportPreview::UpdatePageLabel()
{
    page_->setText(QStringLiteral("Страница %1 из %2").arg(view_->currentPage()).arg(view_->pageCount()));
}

void TReportPreview::Print()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Passing false skips the parameter questions, so the values already held by the engine are
    // used again. PrepareReport displays its own failures; only a failed PrintTo needs a message
    // here.
    if (engine_.PrepareReport(this, false)) {
        if (!engine_.PrintTo(QString(), &printer))
            engine_.ShowError(QStringLiteral("Не удалось напечатать отчет."), this);
        // Runs once more after printing, so the view gets freshly generated pages and not those
        // that went to the printer.
        engine_.PrepareReport(this, false);
    }
    ShowPages();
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
    // The filters were added in the order of formats, so an index in one list fits the other:
    // choosing the third filter gives Ods. An unknown filter gives -1, which max turns into 0,
    // that is Pdf.
    TExportFormat format = formats[std::max(0, int(filters.indexOf(chosen)))];
    engine_.Export(format, path, this, false);
    engine_.PrepareReport(this, false);
    ShowPages();
}

// Doesn't run the report: the dialog shows what PrepareReport has already produced. It keeps a
// reference to the engine, which must outlive it. With a null parent the caller has to delete the
// dialog.
QDialog* TReportEngine::CreatePreview(QWidget* parent) { return new TReportPreview(*this, parent); }
