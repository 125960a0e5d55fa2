/*
 * Takes the console from a data-link file to a main window ready to show. Each step runs only if
 * the one before it succeeded, so an unreadable file is reported before the operator is asked for
 * a password.
 */
#include "admin/Console.h"

#include <QFileInfo>

#include "admin/base/DataModule.h"
#include "admin/MainForm.h"
#include "admin/base/Prompter.h"

std::unique_ptr<TMainForm> StartConsole(TDM& dm, const QString& udlPath, int* exitCode)
{
    *exitCode = 1;
    // Absolute, so that the error message names the full path that was tried.
    QString path = QFileInfo(udlPath).absoluteFilePath();
    TDataLink link;
    QString problem;
    int rc = ReadDataLink(path, link, &problem);
    if (rc == -1) {
        Prompter().Message(nullptr, QStringLiteral("VeltoAdmin"),
                           QStringLiteral("Ошибка! Не найден файл") + QStringLiteral(": ") + path, TPrompter::Error);
        return nullptr;
    }
    if (rc < 0) {
        Prompter().Message(nullptr, QStringLiteral("VeltoAdmin"), QStringLiteral("Ошибка в файле: ") + problem,
                           TPrompter::Error);
        return nullptr;
    }
    dm.SetDataLink(link);

    if (dm.UserName.isEmpty() || dm.Password.isEmpty()) {
        // Cancelling the login is a normal end, code 0; the other early returns leave the 1 set at
        // the top.
        if (!dm.ShowLogin()) {
            *exitCode = 0;
            return nullptr;
        }
    }
    QString error;
    if (!dm.Connect(&error)) {
        Prompter().Message(nullptr, QStringLiteral("VeltoAdmin"),
                           QStringLiteral("Ошибка: Невозможно войти в систему.") + QStringLiteral("\r\n") + error,
                           TPrompter::Error);
        return nullptr;
    }
    // Needs the open connection. A lookup that fails shows its own message and stays empty, and
    // start-up goes on.
    dm.RefreshLookups();
    *exitCode = 0;
    return std::make_unique<TMainForm>();
}
