// TFormServerProp: the two server-wide time limits of velto_param.
#pragma once

#include "admin/base/EditDialog.h"

class QDoubleSpinBox;

class TFormServerProp : public TEditDialog {
    Q_OBJECT
public:
    explicit TFormServerProp(QWidget* parent = nullptr);

    void SetValues(int expiredTime, int dbExpiredTime);
    // Whole numbers: fractions are dropped.
    int ExpiredTime() const;
    int DBExpiredTime() const;

    QDoubleSpinBox* ExpiredField() const { return expired_; }
    QDoubleSpinBox* DBExpiredField() const { return dbExpired_; }

private:
    QDoubleSpinBox* expired_ = nullptr;
    QDoubleSpinBox* dbExpired_ = nullptr;
};

// "Настройки": only when velto_param has a row; OK updates every row and re-reads it.
void EditServerProp(QWidget* parent);
