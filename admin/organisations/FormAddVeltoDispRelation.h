// Exchange setting dialog: this organisation towards another one.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QToolButton>

#include "admin/base/EditDialog.h"

class TFormAddVeltoDispRelation : public TEditDialog {
    Q_OBJECT
public:
    explicit TFormAddVeltoDispRelation(QWidget* parent);
    // Loads the organisations; from is the organisation whose dialog is open.
    void Setup(int from);
    // An existing setting: the other organisation is fixed.
    void SetupEdit(int to, int priority, bool notSend, bool notRecv);
    int ToKey() const; // 0 when none is chosen
    int Priority() const { return priority_->value(); }
    bool NotSend() const { return notSend_->isChecked(); }
    bool NotRecv() const { return notRecv_->isChecked(); }
    QComboBox* Organisation() const { return to_; }
    QToolButton* PickButton() const { return pick_; }
    void SelectOrganisation(int key);

protected:
    QString Validate() const override;

private:
    int from_ = 0;
    bool editing_ = false;
    QComboBox* to_ = nullptr;
    QToolButton* pick_ = nullptr;
    QSpinBox* priority_ = nullptr;
    QCheckBox* notSend_ = nullptr;
    QCheckBox* notRecv_ = nullptr;
};
