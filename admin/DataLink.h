// VeltoAdmin.udl: where the database is. key=value lines (host, port, database);
// '#' starts a comment. Credentials never live here: they come from the login dialog.
#pragma once

#include <QString>

struct TDataLink {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString database = QStringLiteral("velto");
};

// 0 on success, -1 when the file does not exist or cannot be read,
// -2 when a line is malformed (error describes it).
int ReadDataLink(const QString& path, TDataLink& link, QString* error = nullptr);

// The data-link file the console reads: the one beside the executable (a build
// folder, as always), else the operator's own in userConfigFolder
// (~/.config/velto), else the package's one in systemFolder (/etc/velto).
// When none is there, the one beside the executable, which the console then
// names as missing.
QString DataLinkPath(const QString& exeFolder, const QString& userConfigFolder,
                     const QString& systemFolder = QStringLiteral("/etc/velto"));
