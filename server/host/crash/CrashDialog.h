// The crash dialog: the fault, the registers and the call stack of a crashed
// process, with buttons to dump it, hand it to the system or end it. Shown by
// a process of its own (RunCrashDialogProcess, through the window module),
// never by the crashed one.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "host/crash/CrashDialogData.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// "Модуль Korvel сервер v.01.01.000" from "1.1.0.3"; the template itself when
// the version text cannot be read.
QString CrashVersionLabel(const std::string& versionText);

class TCrashDialog : public QDialog {
public:
    // writeDump writes VeltoServer.DMP and returns the dump status (0 success).
    TCrashDialog(const TCrashDialogData& data, std::function<int()> writeDump, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QPlainTextEdit* reasonText() const { return reason_; }
    QPlainTextEdit* registerText() const { return registers_; }
    QListWidget* stackList() const { return stack_; }
    QPushButton* dumpButton() const { return dump_; }
    QPushButton* debugButton() const { return debug_; }
    QPushButton* closeButton() const { return close_; }

    // Escape does nothing: only the buttons end the dialog.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void WriteDump();

    std::function<int()> writeDump_;
    QLabel* version_ = nullptr;
    QPlainTextEdit* reason_ = nullptr;
    QPlainTextEdit* registers_ = nullptr;
    QListWidget* stack_ = nullptr;
    QPushButton* dump_ = nullptr;
    QPushButton* debug_ = nullptr;
    QPushButton* close_ = nullptr;
};

// The dialog process's work: reads the data from standard input, shows the
// dialog and returns the exit code of the button that ended it.
int ShowCrashDialog(int argc, char** argv);
