// VeltoAdmin: the operator console of the Velto exchange.
#include <QApplication>
#include <QStandardPaths>

#include "admin/Console.h"
#include "admin/base/DataLink.h"
#include "admin/base/DataModule.h"
#include "admin/MainForm.h"
#include "admin/QtTranslations.h"

// Starts the application, installs the Qt translations, and runs the event loop if StartConsole
// returns a main form. Without a form the process ends with the code StartConsole left in
// exitCode.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VeltoAdmin"));
    InstallQtTranslations(QLocale::system());
    // Declared before the form, so it is destroyed after it.
    TDM dm;
    int exitCode = 0;
    const QString userConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/velto");
    std::unique_ptr<TMainForm> form = StartConsole(dm, DataLinkPath(QCoreApplication::applicationDirPath(), userConfig),
                                                   &exitCode);
    if (!form)
        return exitCode;
    form->show();
    return app.exec();
}
