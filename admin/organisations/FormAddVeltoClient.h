// Organisation dialog: registration and access data ("Общие"), contract
// ("Договор"), and for a saved organisation its cities, exchange settings
// and both kinds of tariffs, each written at once.
#pragma once

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include "admin/base/DataModule.h"
#include "admin/base/DateField.h"
#include "admin/base/EditDialog.h"

// Only pointers to these classes are used here, so their headers are needed in the implementation
// alone.
class TFrameClientCities;
class TFrameClientRelations;
class TFrameTariffs;

// Create it, call exactly one of SetupNew and SetupEdit, then show it; the values are read from
// the live widgets, so the dialog must still exist when they are fetched.
class TFormAddVeltoClient : public TEditDialog {
    Q_OBJECT
public:
    explicit TFormAddVeltoClient(QWidget* parent);
    // The key is a suggestion; read the final one from KeyField().
    void SetupNew(int proposedKey);
    // The row must hold the id, both record dates and the columns named by Columns().
    void SetupEdit(const QSqlRecord& row);

    // Columns written by insert and update, in the order of Values().
    static const QStringList& Columns();
    QVariantList Values() const;
    QSpinBox* KeyField() const { return key_; }
    QString Password() const { return password_->text(); }
    QTabWidget* Tabs() const { return tabs_; }
    // This and the next three accessors return null for a new organisation, so test before use.
    TFrameClientCities* Cities() const { return cities_; }
    TFrameClientRelations* Relations() const { return relations_; }
    TFrameTariffs* PublisherTariffs() const { return publisherRates_; }
    TFrameTariffs* ServiceTariffs() const { return serviceRates_; }

protected:
    QString Validate() const override;

private:
    // Key 0 means not saved yet and adds no list tabs.
    void Setup(int key);
    QLineEdit* Text(QWidget* parent, QFormLayout* form, const char* name, const QString& label);

    QTabWidget* tabs_ = nullptr;
    // Display only: Values() does not read these two labels.
    QLabel* created_ = nullptr;
    QLabel* updated_ = nullptr;
    QSpinBox* key_ = nullptr;
    QLineEdit *fullName_ = nullptr, *shortName_ = nullptr, *inn_ = nullptr, *kpp_ = nullptr, *legalAddress_ = nullptr,
              *factAddress_ = nullptr, *leaderName_ = nullptr, *email_ = nullptr, *comment_ = nullptr,
              *login_ = nullptr, *password_ = nullptr;
    QSpinBox* timeZone_ = nullptr;
    QSpinBox* contractNum_ = nullptr;
    TDateField* contractDate_ = nullptr;
    TDateField* contractEnd_ = nullptr;
    QDoubleSpinBox* creditLimit_ = nullptr;
    QCheckBox *isTest_ = nullptr, *isService_ = nullptr, *isDialer_ = nullptr, *isDisp_ = nullptr;
    // Set in Setup() for a nonzero key and owned by the tab widget.
    TFrameClientCities* cities_ = nullptr;
    TFrameClientRelations* relations_ = nullptr;
    TFrameTariffs* publisherRates_ = nullptr;
    TFrameTariffs* serviceRates_ = nullptr;
};
