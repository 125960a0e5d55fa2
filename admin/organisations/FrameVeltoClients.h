// Organisations section (the exchange's dispatch services).
#pragma once

#include "admin/base/ListFrame.h"

class TFormAddVeltoClient;

class TFrameVeltoClients : public TListFrame {
    Q_OBJECT
public:
    explicit TFrameVeltoClients(QWidget* parent);
    // The organisation dialog while it is open (for tests).
    TFormAddVeltoClient* OpenDialog() const { return dialog_; }

protected:
    void NewRecord() override;
    void EditRecord() override;
    TBatch DeleteBatch(const QVariant& key) const override;
    void Changed() override;

private:
    void RunDialog(TFormAddVeltoClient& dialog);
    TFormAddVeltoClient* dialog_ = nullptr;
};

// The organisation picker: the chosen key, or 0.
int SelectClient(QWidget* parent = nullptr);
