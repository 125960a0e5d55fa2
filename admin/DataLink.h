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
