/*
 * Builds the order dialog and fills it from one record. The constructor creates the widgets and
 * gives them the names of the record's fields; Fill later finds them by those names, so a field
 * name and its widget name must change together. SetOrderKey comes before Fill, because the
 * caption uses the stored key. It also locks the fields when asked and loads the status history,
 * which is queried separately rather than taken from the record.
 */
#include "admin/orders/FormAddVeltoOrder.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "admin/base/ListFrame.h"
#include "admin/base/RowsModel.h"

namespace {
// Goes through the formatter of TRowsModel, so times outside the grid use the model's DateTime
// format.
QString TimeText(const QVariant& v) { return TRowsModel::Display(v, TColumnKind::DateTime); }

// A label for a value that is shown but not edited. It lets the mouse select the text, so that the
// user can copy a coordinate or a name.
QLabel* Plain(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setMinimumWidth(120);
    return l;
}

QSpinBox* Whole(QWidget* parent, const char* name)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    // A spin box starts with the range 0 to 99 and clamps what it is given: without this line a
    // call number of 1250 would appear as 99.
    s->setRange(-2147483647, 2147483647);
    return s;
}

// Amounts use a line edit rather than a spin box, so a NULL amount can be shown as an empty field
// instead of 0.
QLineEdit* Number(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setAlignment(Qt::AlignRight);
    return e;
}
} // namespace

QLineEdit* TFormAddVeltoOrder::Text(const char* name)
{
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

// Copies the rows into a combo box, with the text shown and "id" kept as item data for Fill to
// search. Rows re-read later do not reach a box that is already built.
QComboBox* TFormAddVeltoOrder::Lookup(const char* name, const TRows& rows, const QString& textField)
{
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    for (const QSqlRecord& r : rows)
        c->addItem(r.value(textField).toString(), r.value(QStringLiteral("id")));
    // Adding the first item makes it current. Resetting to -1 leaves the box empty, so a city or
    // car type is not shown before Fill has chosen one.
    c->setCurrentIndex(-1);
    return c;
}

TFormAddVeltoOrder::TFormAddVeltoOrder(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Заказ"));
    auto* layout = new QVBoxLayout(this);

    auto* strip = new QGridLayout;
    strip->addWidget(new QLabel(QStringLiteral("Дата публикации:"), this), 0, 0);
    strip->addWidget(Plain(this, "WriteTime"), 0, 1);
    strip->addWidget(new QLabel(QStringLiteral("Дата приема:"), this), 0, 2);
    strip->addWidget(Plain(this, "AcceptTime"), 0, 3);
    strip->addWidget(new QLabel(QStringLiteral("Публикатор:"), this), 1, 0);
    strip->addWidget(Plain(this, "PublisherName"), 1, 1);
    strip->addWidget(new QLabel(QStringLiteral("Акцептор:"), this), 1, 2);
    strip->addWidget(Plain(this, "AcceptorName"), 1, 3);
    layout->addLayout(strip);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* phone = new QFormLayout;
    phone->addRow(QStringLiteral("Телефон:"), Text("ClientPhone"));
    left->addLayout(phone);

    // Builds one address group; it is called twice, with the From and the To field names. The
    // names passed here are the ones Fill looks up.
    auto address = [this](const QString& title, const char* city, const char* street, const char* house,
                          const char* lat, const char* lon) {
        auto* box = new QGroupBox(title, this);
        auto* form = new QFormLayout(box);
        form->addRow(QStringLiteral("Город:"), Lookup(city, DM().QVeltoCities(), QStringLiteral("CityName")));
        form->addRow(QStringLiteral("Улица:"), Text(street));
        form->addRow(QStringLiteral("Дом, подъезд:"), Text(house));
        auto* coords = new QHBoxLayout;
        coords->addWidget(new QLabel(QStringLiteral("Широта:"), box));
        coords->addWidget(Plain(box, lat));
        coords->addWidget(new QLabel(QStringLiteral("Долгота:"), box));
        coords->addWidget(Plain(box, lon));
        form->addRow(coords);
        return box;
    };
    left->addWidget(address(QStringLiteral("Адрес Откуда:"), "CityIdFrom", "StreetFrom", "AdditionalFrom",
                            "LatitudeFrom", "LongitudeFrom"));
    left->addWidget(address(QStringLiteral("Адрес Куда:"), "CityIdTo", "StreetTo", "AdditionalTo", "LatitudeTo",
                            "LongitudeTo"));
    auto* comment = new QFormLayout;
    comment->addRow(QStringLiteral("Комментарий:"), Text("Comment"));
    left->addLayout(comment);

    auto* car = new QGroupBox(QStringLiteral("Транспортное средство:"), this);
    auto* carForm = new QFormLayout(car);
    carForm->addRow(QStringLiteral("Тип:"),
                    Lookup("CarrierType", DM().QVeltoCarTypes(), QStringLiteral("CarTypeName")));
    carForm->addRow(QStringLiteral("Описание:"), Text("CarDescription"));
    carForm->addRow(QStringLiteral("Рег. номер:"), Text("CarGovNumber"));
    carForm->addRow(QStringLiteral("Позывной:"), Whole(car, "CarCallNumber"));
    auto* arrival = new QHBoxLayout;
    arrival->addWidget(Whole(car, "ToCarMin"));
    arrival->addWidget(new QLabel(QStringLiteral("минут"), car));
    carForm->addRow(QStringLiteral("Время подачи:"), arrival);
    carForm->addRow(QStringLiteral("Время передачи информации о машине:"), Plain(car, "SetCarInfoTime"));
    left->addWidget(car);
    columns->addLayout(left, 3);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("Tabs"));
    auto* historyPage = new QWidget(tabs_);
    auto* historyLayout = new QVBoxLayout(historyPage);
    // StatusName and ShortName come from the joined tables of the query in SetOrderKey, the other
    // columns from the log table. A column added here needs a field of the same name in that
    // query.
    history_ = new TRowsModel(
        {{QStringLiteral("DateUpdate"), QStringLiteral("Дата"), TColumnKind::DateTime, 150},
         {QStringLiteral("StatusName"), QStringLiteral("Статус заказа"), TColumnKind::Text, 0},
         {QStringLiteral("ShortName"), QStringLiteral("Организация"), TColumnKind::Text, 0},
         {QStringLiteral("OrderState"), QStringLiteral("Состояние"), TColumnKind::Integer, 0},
         {QStringLiteral("ServiceComission"), QStringLiteral("Комиссия сервиса"), TColumnKind::Money, 0},
         {QStringLiteral("PublisherComission"), QStringLiteral("Комиссия публикатору"), TColumnKind::Money, 0}},
        this);
    historyGrid_ = new QTableView(historyPage);
    historyGrid_->setObjectName(QStringLiteral("HistoryGrid"));
    historyGrid_->setModel(history_);
    historyGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    historyGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    historyGrid_->verticalHeader()->hide();
    historyGrid_->horizontalHeader()->setStretchLastSection(true);
    historyGrid_->setColumnWidth(0, 150);
    historyLayout->addWidget(historyGrid_);
    tabs_->addTab(historyPage, QStringLiteral("История"));

    auto* misc = new QWidget(tabs_);
    auto* miscForm = new QFormLayout(misc);
    miscForm->addRow(QStringLiteral("Комиссия сервиса:"), Number(misc, "ServiceComission"));
    miscForm->addRow(QStringLiteral("Комиссия публикатору:"), Number(misc, "PublisherComission"));
    miscForm->addRow(QStringLiteral("Время публикации до\nвозврата публикатору (сек):"), Whole(misc, "TimeToLiveSec"));
    auto* modeBox = new QGroupBox(QStringLiteral("Режим тарификации:"), misc);
    auto* modeLayout = new QVBoxLayout(modeBox);
    mode_ = new QButtonGroup(this);
    // The position in this array is the stored value of Time0Km1Fixed2: 0 by time, 1 by distance,
    // 2 fixed price. Reordering the captions would show existing orders under the wrong mode.
    const QString modes[] = {QStringLiteral("по времени (почасовая)"), QStringLiteral("по километражу"),
                             QStringLiteral("фиксированная стоимость")};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(modes[i], modeBox);
        r->setObjectName(QStringLiteral("Time0Km1Fixed2_%1").arg(i));
        // The index becomes the button's id in the group, which is how Fill gets from the stored
        // number to the button.
        mode_->addButton(r, i);
        modeLayout->addWidget(r);
    }
    miscForm->addRow(modeBox);
    tabs_->addTab(misc, QStringLiteral("Разное"));
    tabs_->setCurrentIndex(0);
    columns->addWidget(tabs_, 2);
    layout->addLayout(columns);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons_);
    // The dialog takes the size its contents ask for and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormAddVeltoOrder::MakeReadOnly()
{
    // Nothing here is saved: no field takes typing, and each looks like a
    // shown value (the window's colour, no arrows), not like an editor.
    QPalette shown = palette();
    shown.setColor(QPalette::Base, shown.color(QPalette::Window));
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        // A spin box contains a line edit of its own, and findChildren searches all levels, so
        // that inner edit turns up here too. It is left to the spin box loop below, which sets the
        // state on the whole control.
        if (qobject_cast<QAbstractSpinBox*>(e->parentWidget()))
            continue;
        e->setReadOnly(true);
        e->setPalette(shown);
    }
    for (QAbstractSpinBox* b : findChildren<QAbstractSpinBox*>()) {
        b->setReadOnly(true);
        b->setButtonSymbols(QAbstractSpinBox::NoButtons);
        b->setPalette(shown);
    }
    // QComboBox has no read-only state, so disabling is the way to block a choice.
    for (QComboBox* c : findChildren<QComboBox*>())
        c->setEnabled(false);
    // QButtonGroup is not a widget and cannot be disabled as a whole, so the buttons are handled
    // one by one.
    for (QAbstractButton* r : mode_->buttons())
        r->setEnabled(false);
}

// Prepares the dialog for one order. Locking works in one direction: a later call with readOnly
// false shows "OK" again but does not unlock the fields. Fill may still follow a locked setup,
// since read-only and disabled widgets accept values set by code.
void TFormAddVeltoOrder::SetOrderKey(int key, bool readOnly)
{
    key_ = key;
    buttons_->button(QDialogButtonBox::Ok)->setVisible(!readOnly);
    if (readOnly)
        MakeReadOnly();
    // Key 0 means there is no order to look up. The history page is hidden, the second page is
    // brought forward, and the method returns before any query is made.
    if (key == 0) {
        tabs_->setTabVisible(0, false);
        tabs_->setCurrentIndex(1);
        return;
    }
    TRows rows;
    // Entries come oldest first. The left joins keep a log entry whose status or organisation no
    // longer exists; its name is then empty.
    TStatement history{QStringLiteral("SELECT l.*, s.\"StatusName\", c.\"ShortName\" FROM \"velto_orders_log\" l "
                                      "LEFT JOIN \"velto_orders_status\" s ON s.\"id\" = l.\"StatusId\" "
                                      "LEFT JOIN \"velto_clients\" c ON c.\"id\" = l.\"ClientId\" "
                                      "WHERE l.\"OrderId\" = ? ORDER BY l.\"DateUpdate\""),
                       {key}};
    // If the query fails, the model keeps the rows it had, which are none in a new dialog.
    if (DM().Select(history, &rows))
        history_->SetRows(rows);
    FitColumns(historyGrid_);
}

void TFormAddVeltoOrder::Fill(const QSqlRecord& order)
{
    // A field absent from the record yields an invalid QVariant, which the conversions below turn
    // into an empty text or 0.
    auto value = [&](const char* field) { return order.value(QString::fromLatin1(field)); };
    // Key 15 with the UniKey A7 gives the caption "Заказ 15/A7".
    setWindowTitle(QStringLiteral("Заказ ") + QString::number(key_) + '/' + value("UniKey").toString());
    // findChild also searches nested widgets, so labels inside the group boxes are found. Its
    // result is used unchecked: a name in these lists must belong to a widget of the requested
    // type made in the constructor.
    for (const char* f : {"WriteTime", "AcceptTime", "SetCarInfoTime"})
        findChild<QLabel*>(QString::fromLatin1(f))->setText(TimeText(value(f)));
    for (const char* f :
         {"PublisherName", "AcceptorName", "LatitudeFrom", "LongitudeFrom", "LatitudeTo", "LongitudeTo"})
        findChild<QLabel*>(QString::fromLatin1(f))->setText(value(f).toString());
    for (const char* f : {"ClientPhone", "StreetFrom", "AdditionalFrom", "StreetTo", "AdditionalTo", "Comment",
                          "CarDescription", "CarGovNumber"})
        findChild<QLineEdit*>(QString::fromLatin1(f))->setText(value(f).toString());
    // Amounts are shown with two decimals, so 12.5 becomes 12.50, while NULL stays visibly
    // different from 0.00.
    for (const char* f : {"ServiceComission", "PublisherComission"})
        findChild<QLineEdit*>(QString::fromLatin1(f))
            ->setText(value(f).isNull() ? QString() : QString::number(value(f).toDouble(), 'f', 2));
    for (const char* f : {"CarCallNumber", "ToCarMin", "TimeToLiveSec"})
        findChild<QSpinBox*>(QString::fromLatin1(f))->setValue(value(f).toInt());
    for (const char* f : {"CityIdFrom", "CityIdTo", "CarrierType"}) {
        auto* box = findChild<QComboBox*>(QString::fromLatin1(f));
        // NULL is tested first because toInt would turn it into 0, which findData would then look
        // for as a key. A key that is not in the list gives -1, and the box stays empty.
        box->setCurrentIndex(value(f).isNull() ? -1 : box->findData(value(f).toInt()));
    }
    // A NULL mode converts to 0 and selects the first button. For a number outside 0 to 2 the
    // group returns no button, and the selection is left alone.
    if (QAbstractButton* b = mode_->button(value("Time0Km1Fixed2").toInt()))
        b->setChecked(true);
}
