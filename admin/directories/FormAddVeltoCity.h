// City dialog: name and region; its service tariffs on a second tab.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "admin/base/EditDialog.h"
#include "admin/base/DataModule.h"

class TFrameTariffs;

class TFormAddVeltoCity : public TEditDialog {
    Q_OBJECT
public:
    explicit TFormAddVeltoCity(QWidget* parent);
    void SetupNew(int proposedKey);
    void SetupEdit(const QSqlRecord& row);
    QSpinBox* KeyField() const { return key_; }
    QString CityName() const { return name_->text(); }
    QVariant RegionId() const; // NULL when no region is chosen
    QTabWidget* Tabs() const { return tabs_; }
    TFrameTariffs* Tariffs() const { return tariffs_; }

protected:
    QString Validate() const override;

private:
    void LoadRegions();
    void Setup(int key);

    QTabWidget* tabs_ = nullptr;
    QSpinBox* key_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* region_ = nullptr;
    TFrameTariffs* tariffs_ = nullptr;
};
