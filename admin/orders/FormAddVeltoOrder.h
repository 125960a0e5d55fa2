// TFormAddVeltoOrder: one order with its status history, read only in the
// console (only "Отмена" closes it); nothing typed here is ever stored.
#pragma once

#include <QDialog>
#include <QSqlRecord>

#include "admin/base/DataModule.h"

class QButtonGroup;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableView;
class TRowsModel;

class TFormAddVeltoOrder : public QDialog {
    Q_OBJECT
public:
    explicit TFormAddVeltoOrder(QWidget* parent = nullptr);

    // Read only hides "OK". A key other than 0 loads the history tab; 0 hides it.
    void SetOrderKey(int key, bool readOnly);
    // Caption and every field from an orders browser row.
    void Fill(const QSqlRecord& order);

    QTabWidget* Tabs() const { return tabs_; }
    TRowsModel* History() const { return history_; }
    QDialogButtonBox* Buttons() const { return buttons_; }

private:
    void MakeReadOnly();
    QLineEdit* Text(const char* name);
    QComboBox* Lookup(const char* name, const TRows& rows, const QString& textField);

    int key_ = 0;
    QTabWidget* tabs_ = nullptr;
    TRowsModel* history_ = nullptr;
    QTableView* historyGrid_ = nullptr;
    QButtonGroup* mode_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};
