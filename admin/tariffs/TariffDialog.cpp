/*
 * Builds the form common to the tariff dialogs and moves data between a database row, the fields
 * and a list of SQL values. The caption for the minimum price decides whether that field exists;
 * without it minPrice_ stays null, which Fill and Values both check. Fees are matched to fields by
 * position, so callers must keep the order of percentage, fixed fee, return fee and minimum price.
 */
#include "admin/tariffs/TariffDialog.h"

#include <QDateTime>

#include <QRegularExpression>

#include "admin/base/NumberField.h"

namespace {
QDoubleSpinBox* NumberField(QWidget* parent, const char* name, const QString& caption, int decimals)
{
    QString shown = caption;
    // The form caption ends in a colon; the name passed to the field goes without it.
    shown.remove(QRegularExpression(QStringLiteral(":\\s*$")));
    auto* f = Named(new TNumberField(parent, shown, decimals, 0, 1e9), name);
    f->setMaximumWidth(160);
    return f;
}
} // namespace

TTariffDialog::TTariffDialog(QWidget* parent, const QString& caption, const TTariffLabels& labels)
    : TEditDialog(parent, caption, !labels.minPrice.isEmpty())
{
    auto* box = new QWidget(this);
    QFormLayout* form = NewForm(box);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    begin_ = Named(new TDateField(box), "BeginTime");
    end_ = Named(new TDateField(box), "EndTime");
    percent_ = NumberField(box, "Percent", labels.percent, 4);
    // Narrows the general limit of 1e9 set by NumberField.
    percent_->setMaximum(100);
    fixed_ = NumberField(box, "Fixed", labels.fixed, 2);
    return_ = NumberField(box, "ReturnFee", labels.returnFee, 2);
    form->addRow(QStringLiteral("Дата начала действия тарифа:"), begin_);
    form->addRow(QStringLiteral("Дата начала окончания действия тарифа:"), end_);
    form->addRow(labels.percent, percent_);
    form->addRow(labels.fixed, fixed_);
    form->addRow(labels.returnFee, return_);
    if (!labels.minPrice.isEmpty()) {
        minPrice_ = NumberField(box, "MinOrderPrice", labels.minPrice, 2);
        form->addRow(labels.minPrice, minPrice_);
    }
    Body()->addWidget(box);
    begin_->setFocus();
}

void TTariffDialog::Fill(const QSqlRecord& row, const QStringList& feeColumns)
{
    begin_->SetDate(row.value(QStringLiteral("BeginTime")).toDateTime().date());
    end_->SetDate(row.value(QStringLiteral("EndTime")).toDateTime().date()); // NULL leaves it empty
    QDoubleSpinBox* fields[] = {percent_, fixed_, return_, minPrice_};
    // Stops at the shorter of the two lists, so three fee columns leave the minimum price
    // untouched. A NULL fee is shown as 0.
    for (int i = 0; i < feeColumns.size() && i < 4; ++i)
        if (fields[i])
            fields[i]->setValue(row.value(feeColumns[i]).toDouble());
}

QVariantList TTariffDialog::Values() const
{
    QVariantList v{begin_->SqlValue(), end_->SqlValue(), percent_->value(), fixed_->value(), return_->value()};
    if (minPrice_)
        v.push_back(minPrice_->value());
    return v;
}

QString TTariffDialog::Validate() const
{
    if (!begin_->IsAcceptable() || !end_->IsAcceptable())
        return QStringLiteral("Неверная дата!");
    if (begin_->IsEmpty())
        return QStringLiteral("Не указана дата начала действия тарифа!");
    // Equal dates are refused as well: a tariff starting on 1 May can end on 2 May at the
    // earliest. An empty end date passes.
    if (!end_->IsEmpty() && end_->Date() <= begin_->Date())
        return QStringLiteral("Дата начала больше даты окончания!");
    return {};
}
