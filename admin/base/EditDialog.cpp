/*
 * Builds the shared dialog frame and passes OK through a chain of checks: unreadable number
 * fields, then Validate(), then the optional Save. The first step that fails ends accept() with
 * the dialog still open; the dialog closes as accepted when all have passed. Derived dialogs put
 * their fields into Body(), above the buttons.
 */
#include "admin/base/EditDialog.h"

#include <QPushButton>

#include "admin/base/NumberField.h"
#include "admin/base/Prompter.h"

TEditDialog::TEditDialog(QWidget* parent, const QString& caption, bool sizeable) : QDialog(parent)
{
    setWindowTitle(caption);
    // Closing just hides the dialog, so its fields can still be read after exec(); its owner
    // destroys it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    body_ = new QVBoxLayout;
    layout->addLayout(body_, 1);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &TEditDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &TEditDialog::reject);
    layout->addWidget(buttons_);
    if (!sizeable)
        layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TEditDialog::accept()
{
    // A number that cannot be read is never stored as something else.
    if (QString problem = NumberFieldsProblem(this); !problem.isEmpty()) {
        Prompter().Message(this, windowTitle(), problem, TPrompter::Warning);
        return;
    }
    QString problems = Validate();
    if (!problems.isEmpty()) {
        Prompter().Message(this, windowTitle(), problems, TPrompter::Warning);
        return;
    }
    // Without a Save function the dialog closes after the checks, and the caller does the storing.
    if (Save && !Save())
        return;
    QDialog::accept();
}

QFormLayout* TEditDialog::NewForm(QWidget* parent)
{
    auto* form = new QFormLayout(parent);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    return form;
}

QSpinBox* TEditDialog::NewKeyField(QWidget* parent)
{
    auto* key = Named(new TWholeField(parent, QStringLiteral("Ключ записи"), 0, 2147483647), "id");
    key->setMaximumWidth(140);
    return key;
}

int TEditDialog::ChosenKey(const QSpinBox* field, int proposed)
{
    // With 18 proposed, an untouched 18 gives 0 and a typed 25 gives 25. A typed 0 also asks for a
    // fresh key.
    return field->value() == proposed ? 0 : field->value();
}
