/*
 * Lets the operator pick a report template from a folder, or name a new one, and then hands it to
 * the report engine. RunReport drives the sequence: the chooser returns a bare file name, the
 * engine loads that file or starts an empty template under its name, and the designer or the
 * preview opens depending on the engine's DesignMode. Inside the chooser both ways of choosing
 * store result_ and accept the dialog, and Choose returns it.
 */
#include "admin/reports/FormReports.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/base/DataModule.h"
#include "admin/base/Prompter.h"
#include "admin/reports/ReportEngine.h"

namespace {
QString SaveDialog(QWidget* parent, const QString& folder)
{
    QFileDialog dialog(parent, QStringLiteral("Введите имя файла отчета"), folder,
                       QStringLiteral("Файлы отчетов (*.fr3)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets .fr3, which keeps the new file within the *.fr3 mask
    // that RunReport lists.
    dialog.setDefaultSuffix(QStringLiteral("fr3"));
    dialog.selectFile(QStringLiteral("Отчет"));
    // QFileDialog never changes the program's current folder.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}
} // namespace

// Held as a replaceable function, so the name can be supplied without opening a real dialog.
std::function<QString(QWidget*, const QString&)> TFormReports::AskNewName = SaveDialog;

TFormReports::TFormReports(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Бланки справок и документов"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(420, 360);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Reports"));
    layout->addWidget(list_, 1);
    auto* bottom = new QHBoxLayout;
    new_ = new QPushButton(QStringLiteral("Новый отчет"), this);
    new_->setObjectName(QStringLiteral("NewReport"));
    // Keeps Enter with the default OK button even when the focus is on this one.
    new_->setAutoDefault(false);
    bottom->addWidget(new_);
    bottom->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    connect(new_, &QPushButton::clicked, this, &TFormReports::NewReport);
    // OK goes through Finish and not straight to accept, because the selected name has to be
    // stored before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormReports::Finish);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &TFormReports::Finish);
}

QString TFormReports::Choose(const QString& folder, const QString& mask, bool designMode)
{
    folder_ = folder;
    // The old result and list are dropped first, so a chooser used twice cannot hand back its
    // earlier choice.
    result_.clear();
    list_->clear();
    if (!QDir(folder).exists()) {
        Prompter().Message(nullptr, QStringLiteral("Ощибка! проверте в свойствах имя каталога"),
                           QStringLiteral("Заданная папка не существует! ") + folder, TPrompter::Error);
        return {};
    }
    // Names in the order the file system lists them.
    for (const QString& name : QDir(folder).entryList({mask}, QDir::Files, QDir::Unsorted))
        list_->addItem(name);
    // New templates can be named only in design mode; otherwise the operator is limited to the
    // files listed.
    new_->setEnabled(designMode);
    if (exec() != QDialog::Accepted)
        return {};
    return result_;
}

void TFormReports::Finish()
{
    // The current item may exist without being selected, so both are checked. OK without a
    // selection still closes the chooser, with an empty result that RunReport treats as nothing
    // chosen.
    QListWidgetItem* item = list_->currentItem();
    result_ = item && item->isSelected() ? item->text() : QString();
    accept();
}

void TFormReports::NewReport()
{
    QString path = AskNewName(this, folder_);
    if (path.isEmpty())
        return;
    // Only the name counts: the report goes to the chooser's folder.
    result_ = QFileInfo(path).fileName();
    accept();
}

void RunReport(const QString& folder, QWidget* parent, const QString& dataset)
{
    TReportEngine& engine = DM().frReport();
    QString name;
    {
        // The inner block destroys the chooser before the designer or the preview opens.
        TFormReports chooser(parent);
        name = chooser.Choose(folder, QStringLiteral("*.fr3"), engine.DesignMode);
    }
    if (name.isEmpty())
        return;
    // Plain joining: the folder must end with a slash, as the one from ReportFolder does.
    QString path = folder + name;
    if (QFileInfo::exists(path)) {
        QString error;
        if (!engine.LoadFromFile(path, &error)) {
            engine.ShowError(error, parent);
            return;
        }
    } else {
        // Nothing is written to disk here. FileName only records where the designer's Save will
        // put the template.
        engine.Clear();
        engine.FileName = path;
        engine.SetDatasetName(dataset);
    }
    // Set after loading, because both LoadFromFile and Clear empty ReportName.
    engine.ReportName = name;
    if (engine.DesignMode)
        engine.DesignReport(parent);
    else
        engine.ShowReport(parent);
}
