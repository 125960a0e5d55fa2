/*
 * Builds and fills the dialog for one vehicle type, a key and a name. The caller runs SetupNew()
 * or SetupEdit() after construction, and Validate() collects what is missing as text, empty when
 * nothing is.
 */
#include "admin/directories/FormAddVeltoCarType.h"

TFormAddVeltoCarType::TFormAddVeltoCarType(QWidget* parent)
    : TEditDialog(parent, QStringLiteral("Тип транспортного средства"), false)
{
    auto* box = new QWidget(this);
    QFormLayout* form = NewForm(box);
    key_ = NewKeyField(box);
    name_ = Named(new QLineEdit(box), "CarTypeName");
    name_->setMinimumWidth(260);
    form->addRow(QStringLiteral("Ключ записи:"), key_);
    form->addRow(QStringLiteral("Наименование типа ТС:"), name_);
    Body()->addWidget(box);
    name_->setFocus();
}

// The proposed key stays editable, unlike in SetupEdit().
void TFormAddVeltoCarType::SetupNew(int proposedKey) { key_->setValue(proposedKey); }

void TFormAddVeltoCarType::SetupEdit(const QSqlRecord& row)
{
    key_->setValue(row.value(QStringLiteral("id")).toInt());
    // The key identifies the stored record, so it is fixed while that record is edited.
    key_->setEnabled(false);
    name_->setText(row.value(QStringLiteral("CarTypeName")).toString());
}

QString TFormAddVeltoCarType::Validate() const
{
    QString problems;
    if (name_->text().isEmpty())
        problems += QStringLiteral("не введено наименование");
    // Zero counts as no key given.
    if (key_->value() == 0)
        problems += QStringLiteral("Ключ");
    return problems;
}
