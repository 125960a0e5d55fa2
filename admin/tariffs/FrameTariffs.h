// A list of tariff windows of one owner: a city's service tariffs, or an
// organisation's publisher or service tariffs. Every action is written at once.
#pragma once

#include "admin/base/ListFrame.h"

class TTariffDialog;

class TFrameTariffs : public TListFrame {
    Q_OBJECT
public:
    enum TKind { City, Publisher, Service };
    TFrameTariffs(QWidget* parent, TKind kind, int ownerKey);
    TKind Kind() const { return kind_; }
    // The dialog of the last "Изменить" while it is open (for tests and hints).
    TTariffDialog* OpenDialog() const { return dialog_; }

protected:
    void NewRecord() override;
    void EditRecord() override;
    TBatch DeleteBatch(const QVariant& key) const override;

private:
    TTariffDialog* NewDialog();
    bool Run(TTariffDialog* dialog);

    TKind kind_;
    int owner_;
    QString table_;
    QStringList fees_;
    TTariffDialog* dialog_ = nullptr;
};
