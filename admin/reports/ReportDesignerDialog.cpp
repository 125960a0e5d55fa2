/*
 * Edits an engine's report template in KReport's own designer, beside a property editor and two
 * fields for the dataset name and the SQL query. The constructor copies template, dataset name and
 * query out of the engine into the widgets. Save copies them back and then has the engine write
 * its file, so between saves the engine keeps the last taken state. HasUnsavedEdits compares the
 * widgets with that state, and reject asks it before letting the window close.
 */
#include "admin/reports/ReportDesignerDialog.h"

#include <KPropertyEditorView>
#include <KReport3/KReportDesigner>

#include <QActionGroup>
#include <QDomDocument>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "admin/base/Prompter.h"
#include "admin/reports/ReportEngine.h"
#include "admin/reports/ReportSource.h"

namespace {
// The item actions take their names from the engine's plugins, untranslated;
// the designer tells them apart by their object names.
void NameItemAction(QAction* a)
{
    static const struct {
        const char* id;
        const char* text;
    } names[] = {{"org.kde.kreport.checkbox", "Флажок"},   {"org.kde.kreport.field", "Поле"},
                 {"org.kde.kreport.image", "Изображение"}, {"org.kde.kreport.label", "Надпись"},
                 {"org.kde.kreport.text", "Текст"},        {"org.kde.kreport.line", "Линия"}};
    // In other locales the actions keep the names the plugins gave them, and so does an item whose
    // id is not in the table.
    if (QLocale().language() != QLocale::Russian)
        return;
    for (const auto& n : names)
        if (a->objectName() == QLatin1String(n.id)) {
            a->setText(QString::fromUtf8(n.text));
            a->setToolTip(QString::fromUtf8(n.text));
        }
}
} // namespace

// The engine is held by reference and read again by Save and HasUnsavedEdits, so it must outlive
// the dialog.
TReportDesignerDialog::TReportDesignerDialog(TReportEngine& engine, QWidget* parent) : QDialog(parent), engine_(engine)
{
    setWindowTitle(QStringLiteral("Конструктор отчетов: ") + engine.ReportName);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    resize(1200, 800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    QDomDocument xml;
    xml.setContent(engine.TemplateXml());
    designer_ = new KReportDesigner(this, xml.documentElement());

    // Field names for the field items: the dataset's current rows, when it is offered.
    TReportRows rows;
    // A query wins over a dataset, as in RowsForRun, and is not run here. A sample provider spares
    // fetching the full rows; without one the full provider is called.
    if (engine.query_.isEmpty() && !engine.dataset_.isEmpty()) {
        auto it = engine.datasets_.find(engine.dataset_);
        if (it != engine.datasets_.end())
            rows = it->second.sample ? it->second.sample() : it->second.rows();
    }
    designer_->setDataSource(new TReportSource(std::move(rows), engine.dataset_));

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    QAction* save = bar->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Сохранить"),
                                   this, &TReportDesignerDialog::Save);
    save->setObjectName(QStringLiteral("Save"));
    save->setShortcut(QKeySequence::Save);
    bar->addSeparator();
    for (QAction* a : designer_->designerActions())
        bar->addAction(a);
    bar->addSeparator();
    auto* group = new QActionGroup(this);
    QList<QAction*> items = KReportDesigner::itemActions(group);
    for (QAction* a : items) {
        NameItemAction(a);
        bar->addAction(a);
    }
    // The designer gets the same action objects that stand on the toolbar.
    designer_->plugItemActions(items);
    layout->addWidget(bar);

    auto* splitter = new QSplitter(this);
    // The designer is only as tall as its bands: a scroll area fills the rest.
    auto* area = new QScrollArea(splitter);
    area->setWidgetResizable(true);
    area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // setWidget makes the area the designer's parent in place of the dialog. The area belongs to
    // the splitter, so the designer still goes down with the window.
    area->setWidget(designer_);
    splitter->addWidget(area);
    auto* side = new QWidget(splitter);
    auto* sideLayout = new QVBoxLayout(side);
    properties_ = new KPropertyEditorView(side);
    sideLayout->addWidget(properties_, 2);
    auto* data = new QFormLayout;
    dataset_ = new QLineEdit(engine.dataset_, side);
    dataset_->setObjectName(QStringLiteral("Dataset"));
    data->addRow(QStringLiteral("Набор данных:"), dataset_);
    sideLayout->addLayout(data);
    sideLayout->addWidget(new QLabel(QStringLiteral("Запрос SQL (значения параметров — ?):"), side));
    query_ = new QPlainTextEdit(engine.query_, side);
    query_->setObjectName(QStringLiteral("Query"));
    sideLayout->addWidget(query_, 1);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({900, 300});
    layout->addWidget(splitter, 1);

    connect(designer_, &KReportDesigner::propertySetChanged, this,
            [this] { properties_->changeSet(designer_->selectedItemPropertySet()); });
    // Until the first signal arrives the editor shows the designer's current set, so it does not
    // open blank.
    properties_->changeSet(designer_->propertySet());
    // Loading the template is no edit.
    designer_->setModified(false);
}

// The engine must hold all three parts before SaveToFile, which writes the engine's state and not
// the widgets'.
bool TReportDesignerDialog::Save()
{
    QDomDocument doc;
    // A DOM node belongs to its document, so the template is copied deep into the new one before
    // it is appended.
    doc.appendChild(doc.importNode(designer_->document(), true));
    engine_.SetTemplateXml(doc.toString(1));
    engine_.SetDatasetName(dataset_->text().trimmed());
    engine_.SetQuery(query_->toPlainText().trimmed());
    QString error;
    if (!engine_.SaveToFile(engine_.FileName, &error)) {
        engine_.ShowError(error, this);
        return false;
    }
    // Cleared only once the file is written: after a failed write, changes to the bands still
    // count as unsaved.
    designer_->setModified(false);
    return true;
}

// The designer's flag covers bands and items; the two fields are compared by text. Both sides are
// trimmed, because Save trims too: "orders " against a stored "orders" is no edit.
bool TReportDesignerDialog::HasUnsavedEdits() const
{
    return designer_->isModified() || dataset_->text().trimmed() != engine_.DatasetName().trimmed() ||
           query_->toPlainText().trimmed() != engine_.Query().trimmed();
}

void TReportDesignerDialog::reject()
{
    // Returning without the base call keeps the window open. QDialog sends its close event through
    // reject, so one override serves both ways out.
    if (HasUnsavedEdits() &&
        !Prompter().Question(this, QString::fromUtf8(kConfirmTitle),
                             QStringLiteral("Отчет изменен. Закрыть конструктор без сохранения изменений?")))
        return;
    QDialog::reject();
}

// Defined here so that the engine's own source needs no knowledge of the dialog class. The caller
// owns the result, as DesignReport shows.
QDialog* TReportEngine::CreateDesigner(QWidget* parent) { return new TReportDesignerDialog(*this, parent); }
