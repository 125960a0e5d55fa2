// VeltoAdmin: the operator console of the Velto exchange.
#include <QApplication>

#include "admin/Console.h"
#include "admin/DataModule.h"
#include "admin/MainForm.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VeltoAdmin"));
    TDM dm;
    int exitCode = 0;
    std::unique_ptr<TMainForm> form =
        StartConsole(dm, QCoreApplication::applicationDirPath() + QStringLiteral("/VeltoAdmin.udl"), &exitCode);
    if (!form)
        return exitCode;
    form->show();
    return app.exec();
}
