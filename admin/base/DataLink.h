// VeltoAdmin.udl: where the database is, and the console's own limits.
// key=value lines (host, port, database, reportrows); '#' starts a comment.
// Credentials never live here: they come from the login dialog.
#pragma once

#include <QString>

struct TDataLink {
    // Either may be a list, as the server's DBAddr and DBPort: "db1,db2" and
    // "5432,5433" (or one port for all); the console then works on whichever
    // of them takes writes.
    QString host = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("5432");
    QString database = QStringLiteral("velto");
    // A report over more rows asks first, with the memory it would take;
    // 0 never asks.
    qint64 reportRows = 50000;
};

// 0 on success, -1 when the file does not exist or cannot be read,
// -2 when a line is malformed or the host and port lists do not match (error
// describes it).
int ReadDataLink(const QString& path, TDataLink& link, QString* error = nullptr);

// The data-link file the console reads: the one beside the executable (a build
// folder, as always), else the operator's own in userConfigFolder
// (~/.config/velto), else the package's one in systemFolder (/etc/velto).
// When none is there, the one beside the executable, which the console then
// names as missing.
QString DataLinkPath(const QString& exeFolder, const QString& userConfigFolder,
                     const QString& systemFolder = QStringLiteral("/etc/velto"));
