// Saves pictures of the status window and the settings dialog with a made-up
// state, for the README: status_window_screenshot <window.png> [<dialog.png>].
// Run it under a display (xvfb-run -a) so the fonts are the desktop's.
#include <QApplication>
#include <QTimer>

#include "host/gui/SettingsDialog.h"
#include "host/gui/StatusWindow.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    QApplication app(argc, argv);
    TStatusSource source;
    source.databaseConnected = [] { return true; };
    source.connectionCount = [] { return 3; };
    source.now = [] { return int64_t(2 * 3600 + 5 * 60); };
    source.startTime = 0;
    source.settings.ServerPort = 4980;
    source.settings.DBName = "farvo";
    source.settings.DBLogin = "velto";
    source.settings.DBPassword = "password";
    TStatusWindow window(source);
    window.show();
    TSettingsDialog dialog(source.settings, &window);
    int rc = 0;
    QTimer::singleShot(300, [&] {
        if (!window.grab().save(QString::fromLocal8Bit(argv[1])))
            rc = 1;
        if (argc > 2) {
            dialog.show();
            QTimer::singleShot(300, [&] {
                if (!dialog.grab().save(QString::fromLocal8Bit(argv[2])))
                    rc = 1;
                app.exit(rc);
            });
        } else {
            app.exit(rc);
        }
    });
    app.exec();
    return rc;
}
