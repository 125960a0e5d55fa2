// "Персональные данные": a customer's requests by phone. Search shows how many
// orders hold the phone and their dates; export writes them to a CSV file
// for an access request; erasure, after a question, replaces their personal
// fields. Both write an audit row (the console login, the count, a salted
// hash of the phone), and the list shows those rows, newest first. The work
// runs through the server's own code on a connection of the frame's own.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>

#include "admin/base/ListFrame.h"

class TDbConnection;

class TFramePersonalData : public TListFrame {
    Q_OBJECT
public:
    explicit TFramePersonalData(QWidget* parent);
    ~TFramePersonalData() override;

    // Where an export goes: a save dialog unless a test sets its own ("" cancels).
    std::function<QString()> ChooseExportFile;

    void Search();
    void Export();
    void Erase();

    QLineEdit* Phone() const { return phone_; }
    QLabel* Found() const { return found_; }

private:
    // The phone's digits, or empty after telling the operator why not.
    std::string Digits();
    bool Open();
    QString Who() const;
    void Fail(const QString& text);

    std::unique_ptr<TDbConnection> db_;
    QLineEdit* phone_ = nullptr;
    QLabel* found_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* erase_ = nullptr;
};
