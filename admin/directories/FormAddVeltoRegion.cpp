/*
 * Builds the region dialog and moves a region's values between a database row and the fields.
 * SetupNew or SetupEdit prepares it, loading the countries first because clearing the list also
 * loses its selection. CountryId and Validate then read back what the operator left in the fields.
 */
#include "admin/directories/FormAddVeltoRegion.h"

#include "admin/base/NumberField.h"

TFormAddVeltoRegion::TFormAddVeltoRegion(QWidget* parent) : TEditDialog(parent, QStringLiteral("Регион"), false)
{
    auto* box = new QWidget(this);
    QFormLayout* form = NewForm(box);
    key_ = NewKeyField(box);
    name_ = Named(new QLineEdit(box), "RegionName");
    name_->setMinimumWidth(280);
    country_ = Named(new QComboBox(box), "CountryId");
    // The upper bound is the largest 32-bit int, the most that the field's int value can hold.
    code_ = Named(new TWholeField(box, QStringLiteral("Код региона"), 0, 2147483647), "RegionCode");
    code_->setMaximumWidth(140);
    form->addRow(QStringLiteral("Ключ записи:"), key_);
    form->addRow(QStringLiteral("Наименование региона:"), name_);
    form->addRow(QStringLiteral("Государство:"), country_);
    form->addRow(QStringLiteral("Код региона:"), code_);
    Body()->addWidget(box);
}

void TFormAddVeltoRegion::LoadCountries()
{
    country_->clear();
    // Index 0 is the blank entry for no country, which SetupEdit relies on.
    country_->addItem(QString(), QVariant());
    TRows rows;
    DM().Select({QStringLiteral("SELECT \"id\", \"CountryName\" FROM \"velto_countries\" ORDER BY \"CountryName\""),
                 {}},
                &rows);
    for (const QSqlRecord& r : rows)
        country_->addItem(r.value(1).toString(), r.value(0));
}

void TFormAddVeltoRegion::SetupNew(int proposedKey)
{
    LoadCountries();
    key_->setValue(proposedKey);
    name_->setFocus();
}

void TFormAddVeltoRegion::SetupEdit(const QSqlRecord& row)
{
    LoadCountries();
    key_->setValue(row.value(QStringLiteral("id")).toInt());
    // The key identifies the stored region, so it can be typed only for a new one.
    key_->setEnabled(false);
    name_->setText(row.value(QStringLiteral("RegionName")).toString());
    QVariant country = row.value(QStringLiteral("CountryId"));
    int index = country.isNull() ? 0 : country_->findData(country.toInt());
    // Both a NULL country and one missing from the list (findData returns -1) end up on the blank
    // entry.
    country_->setCurrentIndex(index < 0 ? 0 : index);
    // A NULL code converts to 0, so the form shows it just like a stored 0.
    code_->setValue(row.value(QStringLiteral("RegionCode")).toInt());
}

QVariant TFormAddVeltoRegion::CountryId() const
{
    QVariant v = country_->currentData();
    // No country comes back as a null integer, not as 0 or an invalid variant.
    return v.isValid() && !v.isNull() ? v : QVariant(QVariant::Int);
}

QString TFormAddVeltoRegion::Validate() const
{
    // Stays empty when the name is filled in and the key is not 0; country and code may be left as
    // they are.
    QString problems;
    if (name_->text().isEmpty())
        problems += QStringLiteral("Не указано название региона");
    if (key_->value() == 0)
        problems += QStringLiteral("Ключ");
    return problems;
}
