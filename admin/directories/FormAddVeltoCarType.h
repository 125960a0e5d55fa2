// Vehicle type dialog.
#pragma once

#include <QLineEdit>

#include "admin/base/DataModule.h"
#include "admin/base/EditDialog.h"

// Run SetupNew() or SetupEdit() once before reading the fields. The accessors read the widgets
// directly, so take the results while the dialog still exists.
class TFormAddVeltoCarType : public TEditDialog {
    Q_OBJECT
public:
    explicit TFormAddVeltoCarType(QWidget* parent);
    void SetupNew(int proposedKey);
    void SetupEdit(const QSqlRecord& row);
    QSpinBox* KeyField() const { return key_; }
    QString CarTypeName() const { return name_->text(); }

protected:
    QString Validate() const override;

private:
    QSpinBox* key_ = nullptr;
    QLineEdit* name_ = nullptr;
};
