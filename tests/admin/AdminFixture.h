// What the console tests share: a recording prompter, a data module on a
// fresh test database, and a way to drive the modal dialogs the console opens.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "TestDb.h"
#include "admin/base/DataModule.h"
#include "admin/base/Prompter.h"

// Records every message; answers questions from a queue (Yes when empty).
class TFakePrompter : public TPrompter {
public:
    struct TMessage {
        QString title, text;
        TKind kind;
    };
    QVector<TMessage> messages;
    QStringList questions;
    QList<bool> answers;

    void Message(QWidget*, const QString& title, const QString& text, TKind kind) override
    {
        messages.push_back({title, text, kind});
    }
    bool Question(QWidget*, const QString& title, const QString& text) override
    {
        questions.push_back(title + "|" + text);
        return answers.isEmpty() ? true : answers.takeFirst();
    }
    QStringList Texts() const
    {
        QStringList t;
        for (const TMessage& m : messages)
            t << m.text;
        return t;
    }
};

// Runs fn on the next modal dialog that appears (checked every few ms).
void OnNextModal(std::function<void(QWidget*)> fn);
// Presses "OK" or "Отмена" of a dialog with a QDialogButtonBox.
void PressOk(QWidget* dialog);
void PressCancel(QWidget* dialog);
// Child widget by object name; a test failure when missing.
template <class W> W* Child(QWidget* parent, const char* name)
{
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << "no child " << name;
    return w;
}
QString Str(const std::string& s);
std::string Std(const QString& s);

// Points the data module at the database and logs in as the test role.
bool ConnectConsole(TDM& dm, const PgParams& p, QString* error);

// A fresh database (demo data unless told otherwise) and a connected TDM.
class AdminTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual bool WithDemo() const { return true; }
    // Scalar as a std::string ("<NULL>" for NULL).
    std::string Scalar(const std::string& sql, const std::vector<std::string>& args = {})
    {
        return db->Scalar(sql, args);
    }
    // Adds an order with the given parties, cities and vehicle type.
    void AddOrder(int id, int publisher, int acceptor, int cityFrom, int cityTo, int carType);

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TDM> dm;
    TFakePrompter prompter;
};

class AdminEmptyTest : public AdminTest {
protected:
    bool WithDemo() const override { return false; }
};
