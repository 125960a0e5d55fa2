/*
 * Runs the dialog side of a crash: ShowCrashDialog decodes the record from standard input, builds
 * the window from it and turns the button that ended the window into the process's exit code. The
 * dialog knows nothing of how a dump is made; it calls a function given to its constructor and
 * shows the status if that is not success. The optional button presses from the environment run
 * from a timer on the same event loop.
 */
#include "host/crash/CrashDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host/service/CommandLine.h"
#include "host/crash/CrashDump.h"
#include "host/base/ProcessInfo.h"
#include "host/base/ServiceIo.h"

namespace {

const char* kVersionTemplate = "Модуль Korvel сервер v.%02d.%02d.%03d";

QPlainTextEdit* ReadOnlyText(const std::string& text, bool fixedFont)
{
    // Created without a parent; the layout that later takes the widget gives it one, and with it
    // an owner.
    auto* edit = new QPlainTextEdit(QString::fromStdString(text));
    edit->setReadOnly(true);
    if (fixedFont)
        edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return edit;
}

QGroupBox* Group(const char* title, QWidget* content)
{
    auto* box = new QGroupBox(QString::fromUtf8(title));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(content);
    return box;
}

// VELTO_CRASH_DIALOG_PRESS="dump,close" presses the buttons in that order,
// for checks that run without an operator. A message box in the way is accepted first.
void PressButtonsFromEnvironment(TCrashDialog& dialog)
{
    const char* list = std::getenv("VELTO_CRASH_DIALOG_PRESS");
    if (!list || !*list)
        return;
    // On the heap because the timer's lambda still uses the list after this function has returned.
    auto* steps = new QStringList(QString::fromUtf8(list).split(',', Qt::SkipEmptyParts));
    auto* timer = new QTimer(&dialog);
    QObject::connect(timer, &QTimer::timeout, &dialog, [&dialog, steps, timer] {
        // A click on "dump" may stay inside the message box's own event loop. The timer keeps
        // firing there, so the next tick accepts the box and the click returns before the next
        // step is taken.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->accept();
            return;
        }
        if (steps->isEmpty()) {
            // Stopped before the list is freed, so that no later tick reads it.
            timer->stop();
            delete steps;
            return;
        }
        QString step = steps->takeFirst().trimmed();
        if (step == "dump")
            dialog.dumpButton()->click();
        else if (step == "debug")
            dialog.debugButton()->click();
        else if (step == "close")
            dialog.closeButton()->click();
    });
    timer->start(200);
}

} // namespace

QString CrashVersionLabel(const std::string& versionText)
{
    int major = 0, minor = 0, build = 0, revision = 0;
    // All four numbers must be present although the last is not shown: "1.2.3" converts only three
    // and gives the raw template.
    if (std::sscanf(versionText.c_str(), "%d.%d.%d.%d", &major, &minor, &build, &revision) != 4)
        return QString::fromUtf8(kVersionTemplate);
    char text[128];
    std::snprintf(text, sizeof text, kVersionTemplate, major, minor, build);
    return QString::fromUtf8(text);
}

// CustomizeWindowHint with only the title hint leaves the window without the usual close button.
TCrashDialog::TCrashDialog(const TCrashDialogData& data, std::function<int()> writeDump, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), writeDump_(std::move(writeDump))
{
    setWindowTitle(QString::fromUtf8("Tamrix FARVO ошибка"));

    auto* picture = new QLabel;
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
    version_ = new QLabel(CrashVersionLabel(VersionText()));
    auto* head = new QHBoxLayout;
    head->addWidget(picture);
    head->addWidget(version_, 1);

    reason_ = ReadOnlyText(data.Reason, false);
    reason_->setMaximumHeight(80);
    registers_ = ReadOnlyText(data.Registers, true);
    registers_->setMaximumHeight(120);
    stack_ = new QListWidget;
    stack_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (const std::string& frame : data.Frames)
        stack_->addItem(QString::fromStdString(frame));

    auto* note = new QLabel(
        QString::fromUtf8("Пожалуйста, сохраните снимок этого окна и отправьте его вместе с минидампом разработчику, "
                          "описав действия, которые привели к ошибке."));
    note->setWordWrap(true);

    dump_ = new QPushButton(QString::fromUtf8("Создать минидамп"));
    debug_ = new QPushButton(QString::fromUtf8("Отладка"));
    close_ = new QPushButton(QString::fromUtf8("Закрыть"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press the
    // focused one. With this off, Enter goes to the Close button.
    dump_->setAutoDefault(false);
    debug_->setAutoDefault(false);
    close_->setDefault(true);
    dump_->setEnabled(data.DumpAvailable);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(dump_);
    buttons->addStretch(1);
    buttons->addWidget(debug_);
    buttons->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(Group("Причина ошибки", reason_));
    layout->addWidget(Group("Регистры", registers_));
    // The stretch of 1 gives the extra height of a resized window to the call stack.
    layout->addWidget(Group("Стек вызовов", stack_), 1);
    layout->addWidget(note);
    layout->addLayout(buttons);
    resize(720, 560);

    connect(dump_, &QPushButton::clicked, this, [this] { WriteDump(); });
    // done() ends exec() with the given code directly, so the empty reject() does not stand in its
    // way.
    connect(debug_, &QPushButton::clicked, this, [this] { done(kCrashDialogDebug); });
    connect(close_, &QPushButton::clicked, this, [this] { done(kCrashDialogClose); });
}

// A close request from the window system is refused, since it carries no button's result code.
void TCrashDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

void TCrashDialog::WriteDump()
{
    // Calling an empty std::function would throw, so a missing one is reported as a status
    // instead.
    int status = writeDump_ ? writeDump_() : kDumpBadArguments;
    if (status != kDumpOk) {
        QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromUtf8("Невозможно создать дамп : %1").arg(status),
                        QMessageBox::Ok, this);
        box.exec();
    }
    // Disabled after a failed attempt as well: the dialog offers one try.
    dump_->setEnabled(false);
}

int ShowCrashDialog(int argc, char** argv)
{
    TCrashDialogData data;
    // Decoded before QApplication exists, so unreadable input answers Close without needing a
    // display.
    if (!DecodeCrashDialogData(ReadWholeFd(0), &data))
        return kCrashDialogClose;
    QApplication app(argc, argv);
    char folder[PATH_MAX];
    // If the current folder cannot be read, the name becomes "./VeltoServer.DMP".
    std::string dumpName = std::string(::getcwd(folder, sizeof folder) ? folder : ".") + "/VeltoServer.DMP";
    // The lambda refers to data and dumpName, so both must outlive the dialog; they are declared
    // before it for that reason.
    TCrashDialog dialog(data, [&] { return WriteMiniDump(dumpName, data.ProcessId, data.ThreadId); });
    PressButtonsFromEnvironment(dialog);
    return dialog.exec() == kCrashDialogDebug ? kCrashDialogDebug : kCrashDialogClose;
}
