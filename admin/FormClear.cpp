/*
 * A dialog shell with OK and Cancel that hosts whatever widget SetContent() puts above the
 * buttons.
 */
#include "admin/FormClear.h"

#include <QDialogButtonBox>
#include <QPushButton>

TFormClear::TFormClear(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    panel_ = new QVBoxLayout;
    panel_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(panel_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // accept() is virtual, so a derived dialog can override it to check its input before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TFormClear::SetContent(QWidget* content)
{
    content_ = content;
    // setParent() hides the widget and gives its ownership to the dialog, hence the show() below.
    content->setParent(this);
    panel_->addWidget(content);
    content->show();
}
