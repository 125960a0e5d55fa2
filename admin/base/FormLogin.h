// The login dialog: database user name and password.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

// Both getters read the line edits directly, so the typed texts stay available after exec() for as
// long as the dialog object lives.
class TFormLogin : public QDialog {
    Q_OBJECT
public:
    explicit TFormLogin(QWidget* parent = nullptr);
    void SetCredentials(const QString& user, const QString& password);
    QString UserName() const { return user_->text(); }
    QString Password() const { return password_->text(); }
    void accept() override;

private:
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};
