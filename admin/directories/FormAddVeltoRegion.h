// Region dialog: name, country and code.
#pragma once

#include <QComboBox>
#include <QLineEdit>

#include "admin/base/DataModule.h"
#include "admin/base/EditDialog.h"

// Collects the name, country and code of one region. TFrameVeltoRegions calls SetupNew or
// SetupEdit first, assigns Save and then runs the dialog; RegionName and RegionCode read the
// widgets at the moment of the call, so Save sees the current input.
class TFormAddVeltoRegion : public TEditDialog {
    Q_OBJECT
public:
    explicit TFormAddVeltoRegion(QWidget* parent);
    void SetupNew(int proposedKey);
    void SetupEdit(const QSqlRecord& row);
    QSpinBox* KeyField() const { return key_; }
    QString RegionName() const { return name_->text(); }
    QVariant CountryId() const; // NULL when no country is chosen
    int RegionCode() const { return code_->value(); }

protected:
    QString Validate() const override;

private:
    void LoadCountries();

    QSpinBox* key_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* country_ = nullptr;
    QSpinBox* code_ = nullptr;
};
