// Base of the console's small edit dialogs: a form of labelled fields and
// "OK" / "Отмена". OK first asks Validate(); a non-empty answer is shown in
// one message and the dialog stays open.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include <functional>

class TEditDialog : public QDialog {
    Q_OBJECT
public:
    void accept() override;
    QDialogButtonBox* Buttons() const { return buttons_; }
    // Run by OK after the checks. False (its failure already shown) keeps the
    // dialog open with everything typed, for another OK or "Отмена".
    std::function<bool()> Save;

protected:
    TEditDialog(QWidget* parent, const QString& caption, bool sizeable);
    // The joined texts of everything that is wrong, or empty.
    virtual QString Validate() const { return {}; }
    // Main area (fields or tabs) above the buttons.
    QVBoxLayout* Body() const { return body_; }
    // A form layout with labels on the left, placed into parent.
    static QFormLayout* NewForm(QWidget* parent);
    // The "Ключ записи:" field: editable for a new record, disabled otherwise.
    static QSpinBox* NewKeyField(QWidget* parent);

public:
    // Key for TDM::InsertKeyed: 0 while the operator kept the proposed key
    // (taken afresh under the table lock), else the typed key.
    static int ChosenKey(const QSpinBox* field, int proposed);

private:
    QVBoxLayout* body_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// Name a widget so that tests (and style sheets) can find it.
template <class W> W* Named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
