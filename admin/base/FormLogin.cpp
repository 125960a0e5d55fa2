/*
 * Asks for the database user and password and closes as accepted once a user name is present. The
 * caller fills the fields with SetCredentials() before exec() and reads them back afterwards; the
 * dialog itself opens no connection, so wrong credentials show up later.
 */
#include "admin/base/FormLogin.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/base/EditDialog.h"
#include "admin/base/Images.h"
#include "admin/base/Prompter.h"

TFormLogin::TFormLogin(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tamrix"));
    auto* layout = new QVBoxLayout(this);
    auto* logo = new QLabel(this);
    logo->setPixmap(LogoImage());
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);

    auto* form = new QFormLayout;
    user_ = Named(new QLineEdit(this), "UserName");
    password_ = Named(new QLineEdit(this), "Password");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Имя пользователя:"), user_);
    form->addRow(QStringLiteral("Пароль:"), password_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* login = Named(new QPushButton(QStringLiteral("Вход"), this), "Login");
    auto* exit = Named(new QPushButton(QStringLiteral("Выход"), this), "Exit");
    // Enter in either field presses this button and so runs the check in accept().
    login->setDefault(true);
    buttons->addWidget(login);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    connect(login, &QPushButton::clicked, this, &TFormLogin::accept);
    connect(exit, &QPushButton::clicked, this, &TFormLogin::reject);

    // The window takes the size its layout asks for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    user_->setFocus();
}

void TFormLogin::SetCredentials(const QString& user, const QString& password)
{
    user_->setText(user);
    password_->setText(password);
}

void TFormLogin::accept()
{
    // An empty password is let through. A name made of spaces counts as entered, since the text is
    // not trimmed.
    if (user_->text().isEmpty()) {
        Prompter().Message(this, windowTitle(), QStringLiteral("Не введено имя пользователя! "), TPrompter::Warning);
        return;
    }
    QDialog::accept();
}
