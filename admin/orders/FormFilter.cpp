/*
 * Lets the user edit a list of conditions, keeps them in an XML document and turns them into SQL
 * text with bound values. SetColumns must precede Load, which fills the column box and the list.
 * From then on each list row stands for one XML element: SelectRow copies an element into the
 * editors, and the Store methods write edits back at once. BuildCondition reads the document, not
 * the widgets. The filling_ flag separates changes made by code from those made by the user.
 */
#include "admin/orders/FormFilter.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "admin/base/DataModule.h"
#include "admin/base/Images.h"
#include "admin/base/Prompter.h"

namespace {
const QString kOrText = QStringLiteral("ИЛИ");
// These tag names are what Load looks for and what new documents are written with; changing one
// would make saved filters load without their conditions.
const QString kItems = QStringLiteral("FilterItems");
const QString kItem = QStringLiteral("FilterItem");
// The stored Uslov is an index into this array and also into OperationCaptions, so both must keep
// the same order: index 3 is ">=" here and "больше или равно" there.
const char* const kComparisons[] = {"=", ">", "<", ">=", "<=", "LIKE"};
// The index of LIKE, and at the same time the highest operation number BuildCondition accepts.
constexpr int kContains = 5;

QString Attr(const QDomElement& e, const char* name) { return e.attribute(QString::fromLatin1(name)); }
void SetAttr(QDomElement& e, const char* name, const QString& value)
{
    e.setAttribute(QString::fromLatin1(name), value);
}

bool IsOr(const QDomElement& e) { return Attr(e, "isOR") == QLatin1String("1"); }

// Builds the row text from the stored attributes, for example "Город" равно "Тверь" with the
// quotes included. An OR item has a fixed text instead.
QString DisplayOf(const QDomElement& e)
{
    if (IsOr(e))
        return kOrText;
    return '"' + Attr(e, "ColDisplayName") + QStringLiteral("\" ") + Attr(e, "DisplayUslov") + QStringLiteral(" \"") +
           Attr(e, "Value") + '"';
}

bool IsDateKind(int kind) { return kind == FilterDate || kind == FilterDateTime; }

// The value bound for a condition. A value the database cannot compare with
// the column goes as typed, so that the database reports it.
QVariant BoundValue(int kind, int uslov, const QString& value)
{
    // Only "содержит" adds wildcards: abc is bound as %abc%. With the other operations the text is
    // compared exactly as stored.
    if (kind == FilterText)
        return uslov == kContains ? QVariant('%' + value + '%') : QVariant(value);
    if (IsDateKind(kind)) {
        // A valid day is bound as its midnight, so comparisons are made with the start of the day.
        // An impossible day such as 31.02 does not parse and is passed on as text.
        QDate d = QDate::fromString(value, QStringLiteral("dd.MM.yyyy"));
        return d.isValid() ? QVariant(QDateTime(d, QTime(0, 0))) : QVariant(value);
    }
    // Whole numbers are tried first because a double cannot hold every large 64-bit integer
    // exactly. So 12 is bound as an integer, 12.5 as a double, and 12,5 stays text, since the
    // conversion expects a point.
    bool ok = false;
    qlonglong whole = value.toLongLong(&ok);
    if (ok)
        return whole;
    double number = value.toDouble(&ok);
    return ok ? QVariant(number) : QVariant(value);
}
} // namespace

TFormFilter::TFormFilter(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Фильтр"));
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QToolBar(this);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* a = bar->addAction(Image(TImage::New), QStringLiteral("Новое условие"), this, &TFormFilter::NewCondition);
    a->setToolTip(QStringLiteral("Добавление нового условия в фильтр"));
    a->setObjectName(QStringLiteral("NewCondition"));
    a = bar->addAction(Image(TImage::Pick), QStringLiteral("Добавить ИЛИ"), this, &TFormFilter::AddOr);
    a->setToolTip(QStringLiteral("Добавить логическое \"ИЛИ\" в условие."));
    a->setObjectName(QStringLiteral("AddOr"));
    a = bar->addAction(Image(TImage::Delete), QStringLiteral("Удалить"), this, &TFormFilter::DeleteItem);
    a->setToolTip(QStringLiteral("Удаление условия из фильтра"));
    a->setObjectName(QStringLiteral("DeleteItem"));
    a = bar->addAction(Image(TImage::Edit), QStringLiteral("Очистить"), this, &TFormFilter::ClearItems);
    a->setToolTip(QStringLiteral("Удалить все условия из фильтра."));
    a->setObjectName(QStringLiteral("ClearItems"));
    layout->addWidget(bar);

    auto* splitter = new QSplitter(this);
    list_ = new QListWidget(splitter);
    list_->setObjectName(QStringLiteral("Conditions"));
    // A click triggers this signal but setCurrentRow does not, so AppendItem and SelectRow can
    // move the current row without starting another selection.
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { SelectRow(list_->row(item)); });

    group_ = new QGroupBox(QStringLiteral("Условие"), splitter);
    auto* form = new QFormLayout(group_);
    column_ = new QComboBox(group_);
    column_->setObjectName(QStringLiteral("Column"));
    operation_ = new QComboBox(group_);
    operation_->setObjectName(QStringLiteral("Operation"));
    operation_->addItems(OperationCaptions());
    valueStack_ = new QStackedWidget(group_);
    valueText_ = new QLineEdit(valueStack_);
    valueText_->setObjectName(QStringLiteral("ValueText"));
    valueChoice_ = new QComboBox(valueStack_);
    valueChoice_->setObjectName(QStringLiteral("ValueChoice"));
    valueStack_->addWidget(valueText_);
    valueStack_->addWidget(valueChoice_);
    valueStack_->setFixedHeight(valueText_->sizeHint().height() + 4);
    form->addRow(QStringLiteral("Столбец"), column_);
    form->addRow(QStringLiteral("Операция"), operation_);
    form->addRow(QStringLiteral("Значение"), valueStack_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    // Filling the boxes from code emits the same signals as a user's choice. Without the filling_
    // test, merely showing a condition would write half-loaded editor contents back into its
    // element.
    connect(column_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        if (!filling_)
            ColumnChosen();
    });
    connect(operation_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        if (!filling_)
            StoreOperation();
    });
    // The text is stored when editing ends, by Enter or loss of focus, and not on each keystroke.
    connect(valueText_, &QLineEdit::editingFinished, this, [this] {
        if (!filling_)
            StoreValueText();
    });
    connect(valueChoice_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        if (!filling_)
            StoreValueChoice();
    });

    period_ = new QWidget(this);
    auto* periodRow = new QHBoxLayout(period_);
    periodRow->setContentsMargins(0, 0, 0, 0);
    auto dateEdit = [this](const char* name) {
        auto* d = new QDateEdit(period_);
        d->setObjectName(QString::fromLatin1(name));
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setCalendarPopup(true);
        return d;
    };
    periodFirst_ = dateEdit("PeriodFirst");
    periodLast_ = dateEdit("PeriodLast");
    periodRow->addWidget(new QLabel(QStringLiteral("Опубликованные с"), period_));
    periodRow->addWidget(periodFirst_);
    periodRow->addWidget(new QLabel(QStringLiteral("по"), period_));
    periodRow->addWidget(periodLast_);
    periodRow->addStretch(1);
    // The period row stays hidden until SetPeriod is called, and the check made on "Выполнить"
    // applies only once it is shown.
    period_->hide();
    layout->addWidget(period_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* run = buttons->addButton(QStringLiteral("Выполнить"), QDialogButtonBox::AcceptRole);
    run->setObjectName(QStringLiteral("Execute"));
    run->setDefault(true);
    QPushButton* exit = buttons->addButton(QStringLiteral("Выход"), QDialogButtonBox::RejectRole);
    exit->setObjectName(QStringLiteral("Exit"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // isHidden tells whether the row itself was hidden, regardless of the state of the dialog
        // around it. Equal dates pass as a period of one day; a reversed period shows the warning
        // and leaves the dialog open.
        if (!period_->isHidden() && PeriodFirst() > PeriodLast()) {
            Prompter().Message(this, windowTitle(), QStringLiteral("Начало периода позже его конца."),
                               TPrompter::Warning);
            return;
        }
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setFixedSize(640, 390);
}

// Sets both dates and reveals the row. The period never enters the XML or BuildCondition; it is
// available through PeriodFirst and PeriodLast.
void TFormFilter::SetPeriod(const QDate& first, const QDate& last)
{
    periodFirst_->setDate(first);
    periodLast_->setDate(last);
    period_->show();
}

QDate TFormFilter::PeriodFirst() const { return periodFirst_->date(); }

QDate TFormFilter::PeriodLast() const { return periodLast_->date(); }

QStringList TFormFilter::OperationCaptions()
{
    return {QStringLiteral("равно"),
            QStringLiteral("больше"),
            QStringLiteral("меньше"),
            QStringLiteral("больше или равно"),
            QStringLiteral("меньше или равно"),
            QStringLiteral("содержит")};
}

// Columns beyond kMaxColumns are dropped, and conditions that name a dropped column are then
// skipped by BuildCondition. Replacing the table invalidates pointers obtained from ColumnByName.
void TFormFilter::SetColumns(QVector<TFilterColumn> columns)
{
    if (columns.size() > kMaxColumns)
        columns.resize(kMaxColumns);
    columns_ = std::move(columns);
}

// Replaces the whole state of the form with a saved filter. Empty or unparsable XML starts a new
// document with no conditions.
void TFormFilter::Load(const QString& xml, const QString& dialect)
{
    dialect_ = dialect.isEmpty() ? QStringLiteral("MSSQL") : dialect;
    filling_ = true;
    column_->clear();
    for (const TFilterColumn& c : columns_)
        column_->addItem(c.caption);
    list_->clear();
    doc_ = QDomDocument();
    if (!xml.isEmpty() && doc_.setContent(xml) && !doc_.documentElement().isNull()) {
        // The conditions may sit in the root element itself or in a direct child of it; Items
        // makes the same distinction.
        QDomElement items = doc_.documentElement().tagName() == kItems
                                ? doc_.documentElement()
                                : doc_.documentElement().firstChildElement(kItems);
        // Rows show the stored DisplayString unchanged rather than a newly built text, because
        // ItemOfRow finds the element by comparing the two.
        for (QDomElement e = items.firstChildElement(kItem); !e.isNull(); e = e.nextSiblingElement(kItem))
            list_->addItem(Attr(e, "DisplayString"));
    } else {
        doc_ = QDomDocument();
        doc_.appendChild(doc_.createProcessingInstruction(QStringLiteral("xml"),
                                                          QStringLiteral("version=\"1.0\" encoding=\"windows-1251\"")));
        doc_.appendChild(doc_.createElement(kItems));
    }
    // ClearEditors restores the flag to the value it found, so filling_ is still true until the
    // next line ends the loading.
    ClearEditors();
    filling_ = false;
    group_->setEnabled(list_->count() > 0);
}

// QDomElement is a handle to shared data: appending to or removing from the returned element
// changes doc_ itself.
QDomElement TFormFilter::Items() const
{
    QDomElement root = doc_.documentElement();
    return root.tagName() == kItems ? root : root.firstChildElement(kItems);
}

// The text is the only link between a row and its element, so both must change together, as they
// do in UpdateDisplay. A row out of range, including -1 for no selection, gives a null element,
// which callers test for.
QDomElement TFormFilter::ItemOfRow(int row) const
{
    if (row < 0 || row >= list_->count())
        return {};
    QString text = list_->item(row)->text();
    for (QDomElement e = Items().firstChildElement(kItem); !e.isNull(); e = e.nextSiblingElement(kItem))
        if (Attr(e, "DisplayString") == text)
            return e;
    return {};
}

// Adds an element with all its attributes and a matching row, then makes that row current so that
// the next edits go to it. The empty names and the operation -1 keep an unfinished condition out
// of BuildCondition.
QDomElement TFormFilter::AppendItem(bool isOr)
{
    QDomElement e = doc_.createElement(kItem);
    SetAttr(e, "isOR", isOr ? QStringLiteral("1") : QStringLiteral("0"));
    SetAttr(e, "DisplayString", isOr ? kOrText : QStringLiteral("\"\""));
    SetAttr(e, "ColName", {});
    SetAttr(e, "ColDisplayName", {});
    SetAttr(e, "ColType", QStringLiteral("0"));
    SetAttr(e, "Uslov", QStringLiteral("-1"));
    SetAttr(e, "DisplayUslov", {});
    SetAttr(e, "Value", {});
    SetAttr(e, "DisplayValue", {});
    QDomElement items = Items();
    items.appendChild(e);
    list_->addItem(Attr(e, "DisplayString"));
    list_->setCurrentRow(list_->count() - 1);
    ClearEditors();
    return e;
}

void TFormFilter::NewCondition()
{
    AppendItem(false);
    group_->setEnabled(true);
}

void TFormFilter::AddOr()
{
    // OR is an item of its own between two conditions and has nothing to edit, hence the disabled
    // group.
    AppendItem(true);
    group_->setEnabled(false);
}

void TFormFilter::DeleteItem()
{
    int row = list_->currentRow();
    if (row < 0)
        return;
    // The element has to be found while the row still exists, since the lookup uses the row's
    // text.
    QDomElement e = ItemOfRow(row);
    if (!e.isNull())
        e.parentNode().removeChild(e);
    // takeItem hands ownership to the caller, so the item must be deleted here.
    delete list_->takeItem(row);
}

void TFormFilter::ClearItems()
{
    if (list_->count() == 0)
        return;
    QDomElement items = Items();
    // The first child is fetched anew each time because removal changes the sequence. Only
    // condition elements are removed; other content of the parent remains.
    while (!items.firstChildElement(kItem).isNull())
        items.removeChild(items.firstChildElement(kItem));
    list_->clear();
    group_->setEnabled(false);
    ClearEditors();
}

void TFormFilter::ClearEditors()
{
    // The earlier value is saved because Load calls this with the flag already set; resetting it
    // to false here would end that protection too soon.
    bool was = filling_;
    filling_ = true;
    column_->setCurrentIndex(-1);
    operation_->setCurrentIndex(-1);
    valueText_->clear();
    valueChoice_->clear();
    filling_ = was;
}

void TFormFilter::SelectRow(int row)
{
    QDomElement e = ItemOfRow(row);
    if (e.isNull())
        return;
    // The Store methods work on the current row, so it must be the selected one before the user
    // can edit.
    list_->setCurrentRow(row);
    filling_ = true;
    column_->setCurrentIndex(IsOr(e) ? -1 : column_->findText(Attr(e, "ColDisplayName"), Qt::MatchExactly));
    if (IsOr(e)) {
        operation_->setCurrentIndex(-1);
        group_->setEnabled(false);
    } else {
        int uslov = Attr(e, "Uslov").toInt();
        // A new condition holds -1 and shows no operation; a number beyond the list is treated the
        // same way.
        operation_->setCurrentIndex(uslov >= 0 && uslov < operation_->count() ? uslov : -1);
        group_->setEnabled(true);
    }
    // The column's signal is ignored while filling_ is set, so the matching editor has to be
    // chosen explicitly. An OR item passes -1 and gets the text field.
    ShowValueEditor(column_->currentIndex());
    if (ChoiceShown()) {
        // ShowValueEditor filled the box from the same ChoicesOf list, so an index found here is
        // valid in the box. The choice box is shown only for a valid column, which makes the
        // access to columns_ valid as well.
        QVector<TFilterChoice> entries = ChoicesOf(columns_[column_->currentIndex()].name);
        int at = -1;
        for (int i = 0; i < entries.size(); ++i)
            if (QString::number(entries[i].key) == Attr(e, "Value"))
                at = i;
        // Stays at -1, with nothing chosen, when the stored key is not among the entries.
        valueChoice_->setCurrentIndex(at);
    } else {
        // The mask for this column is already in place, so the text is fitted to it as it is set.
        valueText_->setText(Attr(e, "Value"));
    }
    filling_ = false;
}

bool TFormFilter::ChoiceShown() const { return valueStack_->currentWidget() == valueChoice_; }

QVector<TFilterChoice> TFormFilter::ChoicesOf(const QString& column) const
{
    QVector<TFilterChoice> out;
    for (const TFilterChoice& c : choices_)
        if (c.column.compare(column, Qt::CaseInsensitive) == 0)
            out.push_back(c);
    return out;
}

// The match is case-sensitive, unlike the one in ChoicesOf. The pointer leads into columns_ and is
// valid until the columns are replaced.
const TFilterColumn* TFormFilter::ColumnByName(const QString& name) const
{
    for (const TFilterColumn& c : columns_)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Shows a list for a choice column and the text field otherwise, including when no column is
// selected. It leaves the value unset: SelectRow fills it in afterwards, while after a user's
// change of column it waits for input.
void TFormFilter::ShowValueEditor(int columnIndex)
{
    bool was = filling_;
    filling_ = true;
    const TFilterColumn* c = columnIndex >= 0 && columnIndex < columns_.size() ? &columns_[columnIndex] : nullptr;
    if (c && c->choice) {
        valueChoice_->clear();
        for (const TFilterChoice& entry : ChoicesOf(c->name))
            valueChoice_->addItem(entry.text);
        valueChoice_->setCurrentIndex(-1);
        valueStack_->setCurrentWidget(valueChoice_);
    } else {
        valueStack_->setCurrentWidget(valueText_);
        // Date columns get a mask of day, month and year; an empty mask removes the one left by a
        // previous column.
        valueText_->setInputMask(c && IsDateKind(c->kind) ? QStringLiteral("00.00.0000;_") : QString());
    }
    filling_ = was;
}

void TFormFilter::ColumnChosen()
{
    ShowValueEditor(column_->currentIndex());
    StoreColumn();
}

void TFormFilter::StoreColumn()
{
    QDomElement e = ItemOfRow(list_->currentRow());
    int i = column_->currentIndex();
    // Nothing is written without a selected condition, and an OR item never receives column data.
    if (e.isNull() || IsOr(e) || i < 0 || i >= columns_.size())
        return;
    // The caption is what SelectRow searches for, the name is what BuildCondition uses, and the
    // kind decides how the value is bound.
    SetAttr(e, "ColDisplayName", columns_[i].caption);
    SetAttr(e, "ColName", columns_[i].name);
    SetAttr(e, "ColType", QString::number(columns_[i].kind));
    UpdateDisplay(e);
}

void TFormFilter::StoreOperation()
{
    QDomElement e = ItemOfRow(list_->currentRow());
    int i = operation_->currentIndex();
    if (e.isNull() || IsOr(e) || i < 0)
        return;
    SetAttr(e, "Uslov", QString::number(i));
    SetAttr(e, "DisplayUslov", operation_->itemText(i));
    UpdateDisplay(e);
}

void TFormFilter::StoreValueText()
{
    QDomElement e = ItemOfRow(list_->currentRow());
    if (e.isNull() || IsOr(e))
        return;
    // An empty field (or an untouched date mask) keeps the stored value.
    QString text = valueText_->text();
    QString digits = text;
    // With a mask the field holds separators even when nothing has been typed, so they are removed
    // before the test for emptiness. The stored value keeps them.
    if (!valueText_->inputMask().isEmpty())
        digits.remove('.').remove('_');
    if (digits.trimmed().isEmpty())
        return;
    SetAttr(e, "Value", text);
    UpdateDisplay(e);
}

// Stores the key of the chosen entry, not its text, since the key is what the column is compared
// with. The first entry with the same text, ignoring case, is used.
void TFormFilter::StoreValueChoice()
{
    QDomElement e = ItemOfRow(list_->currentRow());
    int i = column_->currentIndex();
    if (e.isNull() || IsOr(e) || i < 0 || valueChoice_->currentIndex() < 0)
        return;
    QString chosen = valueChoice_->currentText();
    for (const TFilterChoice& entry : ChoicesOf(columns_[i].name)) {
        if (entry.text.compare(chosen, Qt::CaseInsensitive) == 0) {
            SetAttr(e, "Value", QString::number(entry.key));
            UpdateDisplay(e);
            return;
        }
    }
}

// The element is passed by value but refers to shared data, so the change reaches the document.
// The callers take it from the current row, which is why the current item is the one to rename.
void TFormFilter::UpdateDisplay(QDomElement item)
{
    QString text = DisplayOf(item);
    SetAttr(item, "DisplayString", text);
    if (QListWidgetItem* row = list_->currentItem())
        row->setText(text);
}

// Returns conditions with one ? each and appends their values in the same order. A = 5, OR, B > 3
// gives " A = ? OR B > ?" with 5 and 3. The result has no leading AND and no brackets, so AND
// binds more tightly than OR within it. It is empty when no condition is complete; values may be
// null if just the text is wanted.
QString TFormFilter::BuildCondition(QVariantList* values) const
{
    QString text;
    bool afterOr = false;
    for (QDomElement e = Items().firstChildElement(kItem); !e.isNull(); e = e.nextSiblingElement(kItem)) {
        int uslov = Attr(e, "Uslov").toInt();
        // Column names come from the caller's table only: the document never writes SQL.
        const TFilterColumn* column = ColumnByName(Attr(e, "ColName"));
        if (!IsOr(e) && column && !Attr(e, "DisplayUslov").isEmpty() && !Attr(e, "Value").isEmpty() && uslov >= 0 &&
            uslov <= kContains) {
            // The first accepted condition gets no joining word, so an OR at the top of the list
            // has no effect.
            if (!text.isEmpty())
                text += afterOr ? QStringLiteral(" OR") : QStringLiteral(" AND");
            text += ' ';
            // PostgreSQL folds unquoted names to lower case, so names with capitals must be quoted
            // to match.
            text += dialect_ == QLatin1String("POSTGRESQL") ? TDM::Quoted(column->name) : column->name;
            text += ' ' + QString::fromLatin1(kComparisons[uslov]) + QStringLiteral(" ?");
            if (values)
                values->push_back(BoundValue(Attr(e, "ColType").toInt(), uslov, Attr(e, "Value")));
        }
        // The flag reflects just the item directly before the next one; several ORs in a row
        // therefore count as one.
        afterOr = IsOr(e);
    }
    return text;
}
