/*
 * Builds the city dialog and moves a city's values between a database row and the fields. SetupNew
 * and SetupEdit both fill the region list before anything is selected in it, and both end in
 * Setup, which adds the tariffs tab for a saved city. Call one of them once per dialog, since
 * Setup creates another tab each time it gets a saved key.
 */
#include "admin/directories/FormAddVeltoCity.h"

#include "admin/tariffs/FrameTariffs.h"

TFormAddVeltoCity::TFormAddVeltoCity(QWidget* parent) : TEditDialog(parent, QStringLiteral("Город"), true)
{
    tabs_ = new QTabWidget(this);
    auto* main = new QWidget(tabs_);
    QFormLayout* form = NewForm(main);
    key_ = NewKeyField(main);
    name_ = Named(new QLineEdit(main), "CityName");
    region_ = Named(new QComboBox(main), "RegionId");
    form->addRow(QStringLiteral("Ключ записи:"), key_);
    form->addRow(QStringLiteral("Наименование города:"), name_);
    form->addRow(QStringLiteral("Регион:"), region_);
    tabs_->addTab(main, QStringLiteral("Основные"));
    Body()->addWidget(tabs_);
    resize(620, 380);
}

void TFormAddVeltoCity::LoadRegions()
{
    region_->clear();
    // The blank entry at index 0 stands for no region; SetupEdit falls back to it and RegionId
    // turns it into NULL.
    region_->addItem(QString(), QVariant());
    TRows rows;
    DM().Select({QStringLiteral("SELECT \"id\", \"RegionName\" FROM \"velto_regions\" ORDER BY \"RegionName\""), {}},
                &rows);
    for (const QSqlRecord& r : rows)
        region_->addItem(r.value(1).toString(), r.value(0));
}

void TFormAddVeltoCity::Setup(int key)
{
    // Tariffs belong to a saved city only.
    if (key != 0) {
        tariffs_ = new TFrameTariffs(tabs_, TFrameTariffs::City, key);
        tabs_->addTab(tariffs_, QStringLiteral("Тарифы"));
        tariffs_->Refresh();
    }
    tabs_->setCurrentIndex(0);
}

void TFormAddVeltoCity::SetupNew(int proposedKey)
{
    LoadRegions();
    key_->setValue(proposedKey);
    // Zero, not the proposed key: the city is not stored yet, so there is no tariffs tab and
    // Tariffs() returns nullptr.
    Setup(0);
    name_->setFocus();
}

void TFormAddVeltoCity::SetupEdit(const QSqlRecord& row)
{
    LoadRegions();
    key_->setValue(row.value(QStringLiteral("id")).toInt());
    key_->setEnabled(false);
    name_->setText(row.value(QStringLiteral("CityName")).toString());
    QVariant region = row.value(QStringLiteral("RegionId"));
    int index = region.isNull() ? 0 : region_->findData(region.toInt());
    // findData gives -1 for a region that is not in the list; such a city shows the blank entry,
    // as one with a NULL region does.
    region_->setCurrentIndex(index < 0 ? 0 : index);
    Setup(key_->value());
}

QVariant TFormAddVeltoCity::RegionId() const
{
    QVariant v = region_->currentData();
    // The blank entry holds an invalid variant; it is replaced by a null of integer type.
    return v.isValid() && !v.isNull() ? v : QVariant(QVariant::Int);
}

QString TFormAddVeltoCity::Validate() const
{
    QString problems;
    if (name_->text().isEmpty())
        problems += QStringLiteral("Не указано название города");
    if (key_->value() == 0)
        problems += QStringLiteral("Ключ");
    return problems;
}
