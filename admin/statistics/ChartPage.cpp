/*
 * Shows a chart above its table and saves the chart as a picture. The save button emits
 * SaveRequested; its handler can call SaveChartAs, which asks for a path starting from
 * ProposedPath, writes through SaveAsPng and reports a failure. A successful save updates
 * g_lastFolder, shared by the pages, so the next proposal starts there. PngPath is applied both
 * when writing and when returning the path, so the two agree.
 */
#include "admin/statistics/ChartPage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSaveFile>
#include <QSplitter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "admin/base/Prompter.h"

using namespace QtCharts;

namespace {
// The folder the last chart was saved to, for this run of the console.
QString g_lastFolder;

// Keeps a file name to letters, digits and a few harmless marks.
QString SafeName(QString name)
{
    // A title such as "Заказы: опубликовано" becomes "Заказы_ опубликовано", since a colon or
    // slash could break the path. U+2013, the en dash, is kept.
    for (QChar& c : name)
        if (!c.isLetterOrNumber() && c != ' ' && c != '-' && c != '.' && c != '_' && c != QChar(0x2013))
            c = '_';
    return name.trimmed();
}
} // namespace

TChartPage::TChartPage(const QString& title, QTableView* table, QWidget* parent)
    : QWidget(parent), title_(title), table_(table)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* line = titleLine_ = new QHBoxLayout;
    auto* caption = new QLabel(title, this);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    line->addWidget(caption);
    // AddToTitleLine inserts at index 1, so an added control lands between the caption and this
    // stretch.
    line->addStretch(1);
    save_ = new QPushButton(QStringLiteral("Сохранить PNG"), this);
    save_->setObjectName(QStringLiteral("SavePng"));
    save_->setToolTip(QStringLiteral("Сохранить диаграмму в файл PNG."));
    line->addWidget(save_);
    layout->addLayout(line);

    view_ = new QChartView(new QChart, this);
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumHeight(240);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(view_);
    table_->setParent(split);
    split->addWidget(table_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);
    connect(save_, &QPushButton::clicked, this, &TChartPage::SaveRequested);
}

void TChartPage::SetChart(QChart* chart)
{
    QChart* old = view_->chart();
    // setChart hands the previous chart back to the caller, so it is deleted here, after the view
    // has let go of it.
    view_->setChart(chart);
    delete old;
}

QString TChartPage::ProposedPath(const QString& period) const
{
    QString folder = g_lastFolder;
    // The remembered folder may have been removed since the last save.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(SafeName(title_ + ' ' + period) + QStringLiteral(".png"));
}

QString PngPath(const QString& typed)
{
    // "a" becomes "a.png", "a.PNG" stays, and "a.jpg" becomes "a.jpg.png"; a second call changes
    // nothing.
    return typed.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ? typed : typed + QStringLiteral(".png");
}

bool TChartPage::SaveAsPng(const QString& typedPath, QString* error) const
{
    const QString path = PngPath(typedPath);
    // A page never shown has no size of its own yet: draw it at a useful one.
    if (!view_->isVisible() && view_->width() < 400)
        view_->resize(900, 520);
    const QPixmap picture = view_->grab();
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failure while
    // encoding leaves an existing picture intact.
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
        file.cancelWriting();
        // Encoding the picture can fail without the file holding an error text, hence the fallback
        // wording.
        if (error)
            *error = file.errorString().isEmpty() ? QStringLiteral("не удалось записать") : file.errorString();
        return false;
    }
    g_lastFolder = QFileInfo(path).absolutePath();
    return true;
}

QString SaveChartAs(TChartPage& page, const QString& period, QWidget* parent)
{
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Сохранить диаграмму"),
                                                page.ProposedPath(period), QStringLiteral("Рисунок PNG (*.png)"));
    if (path.isEmpty())
        return {};
    QString error;
    if (!page.SaveAsPng(path, &error)) {
        Prompter().Message(parent, QStringLiteral("Статистика"),
                           QStringLiteral("Не удалось сохранить диаграмму в файл %1: %2").arg(path, error),
                           TPrompter::Error);
        return {};
    }
    return PngPath(path);
}
