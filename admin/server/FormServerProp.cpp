/*
 * Lets the operator edit the two time limits held in velto_param. EditServerProp fills the dialog
 * from the row the data module holds, runs it, writes both numbers back in one UPDATE and then has
 * the module read them again.
 */
#include "admin/server/FormServerProp.h"

#include <QDoubleSpinBox>
#include <QLabel>

#include <cmath>

#include "admin/base/DataModule.h"
#include "admin/base/NumberField.h"

namespace {
// Whole seconds: "600,9" is refused, not read as 6009 or cut to 600.
QDoubleSpinBox* SecondsField(QWidget* parent, const char* name, const QString& caption)
{
    // The bounds lie inside the range of int, so the casts in ExpiredTime and DBExpiredTime cannot
    // overflow.
    auto* f = Named(new TNumberField(parent, caption, 0, -2147483647.0, 2147483647.0), name);
    f->setMaximumWidth(160);
    return f;
}
} // namespace

TFormServerProp::TFormServerProp(QWidget* parent)
    : TEditDialog(parent, QStringLiteral("Общие настройки для сервера"), false)
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Время нахождения никем не принятого заказа до возврата публикатору:"),
                                 page));
    expired_ = SecondsField(page, "ExpiredTime", QStringLiteral("Время до возврата публикатору, с"));
    layout->addWidget(expired_);
    layout->addWidget(new QLabel(
        QStringLiteral("Время нахождения заказа после принятия до его закрытия (статус \"заказ закрыт\"):"), page));
    dbExpired_ = SecondsField(page, "DBExpiredTime", QStringLiteral("Время до закрытия принятого заказа, с"));
    layout->addWidget(dbExpired_);
    Body()->addWidget(page);
}

void TFormServerProp::SetValues(int expiredTime, int dbExpiredTime)
{
    expired_->setValue(expiredTime);
    dbExpired_->setValue(dbExpiredTime);
}

// trunc cuts toward zero: 90.7 would give 90, and -90.7 would give -90.
int TFormServerProp::ExpiredTime() const { return int(std::trunc(expired_->value())); }

int TFormServerProp::DBExpiredTime() const { return int(std::trunc(dbExpired_->value())); }

void EditServerProp(QWidget* parent)
{
    if (DM().QServerProp().isEmpty())
        return;
    const QSqlRecord& row = DM().QServerProp().front();
    TFormServerProp dialog(parent);
    // toInt turns NULL into 0, so an unset limit shows as 0 and is saved as 0 on OK.
    dialog.SetValues(row.value(QStringLiteral("ExpiredTime")).toInt(),
                     row.value(QStringLiteral("DBExpiredTime")).toInt());
    if (dialog.exec() != QDialog::Accepted)
        return;
    int expired = dialog.ExpiredTime();
    int dbExpired = dialog.DBExpiredTime();
    // The values are bound by position and must follow the order of the columns. The re-read waits
    // for success, so a failed update does not trigger it.
    if (DM().Exec({QStringLiteral("UPDATE \"velto_param\" SET \"ExpiredTime\" = ?, \"DBExpiredTime\" = ?"),
                   {expired, dbExpired}}))
        DM().ReReadServerProp();
}
