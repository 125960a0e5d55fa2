/*
 * Hosts a list frame in a modal dialog and returns the key of the row picked in it. PickKey() owns
 * the frame from the call on: it deletes the frame itself for an empty list, otherwise
 * SetContent() hands it to the dialog.
 */
#include "admin/base/FormClear.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include "admin/base/ListFrame.h"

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
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TFormClear::SetContent(QWidget* content)
{
    content_ = content;
    content->setParent(this);
    panel_->addWidget(content);
    content->show();
}

int PickKey(TListFrame* frame, int width, const QString& caption, QWidget* parent)
{
    TFormClear dialog(parent);
    frame->Refresh();
    // The dialog has not taken the frame yet, so this exit must delete it.
    if (frame->RowCount() == 0) {
        delete frame;
        return 0;
    }
    dialog.resize(width, 480);
    dialog.setWindowTitle(caption);
    dialog.SetContent(frame);
    frame->Grid()->setFocus();
    int key = 0;
    // The list can be refreshed while the dialog is open, so the rows are checked again. The key
    // is read before the dialog's end destroys the frame.
    if (dialog.exec() == QDialog::Accepted && frame->RowCount() > 0)
        key = frame->CurrentKey().toInt();
    return key;
}
