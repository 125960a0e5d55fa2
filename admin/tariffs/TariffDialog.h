// What both tariff dialogs share: a time window of whole days and the fees.
// A start date is required: an empty start would read as "valid from the
// beginning", which nobody asked for.
#pragma once

#include <QDoubleSpinBox>

#include "admin/base/DataModule.h"
#include "admin/base/DateField.h"
#include "admin/base/EditDialog.h"

struct TTariffLabels {
    QString percent, fixed, returnFee;
    QString minPrice; // empty: no minimum price field
};

class TTariffDialog : public TEditDialog {
    Q_OBJECT
public:
    TDateField* BeginTime() const { return begin_; }
    TDateField* EndTime() const { return end_; }
    QDoubleSpinBox* Percent() const { return percent_; }
    QDoubleSpinBox* Fixed() const { return fixed_; }
    QDoubleSpinBox* ReturnFee() const { return return_; }
    QDoubleSpinBox* MinPrice() const { return minPrice_; }

    // Fills the fields from a row; the fee columns named in their order
    // (percentage, fixed, return fee[, minimum price]).
    void Fill(const QSqlRecord& row, const QStringList& feeColumns);
    // BeginTime, EndTime (NULL when empty) and the fees, in that order.
    QVariantList Values() const;

protected:
    TTariffDialog(QWidget* parent, const QString& caption, const TTariffLabels& labels);
    QString Validate() const override;

private:
    TDateField* begin_ = nullptr;
    TDateField* end_ = nullptr;
    QDoubleSpinBox* percent_ = nullptr;
    QDoubleSpinBox* fixed_ = nullptr;
    QDoubleSpinBox* return_ = nullptr;
    QDoubleSpinBox* minPrice_ = nullptr;
};
