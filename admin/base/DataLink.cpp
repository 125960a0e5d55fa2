/*
 * Finds and reads the console's data-link file. DataLinkPath picks the file, and ReadDataLink
 * parses it line by line into the caller's TDataLink, then checks the host and port lists against
 * each other.
 */
#include "admin/base/DataLink.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace {
// The same bounds as the server's DBAddr list.
constexpr int kMaxHosts = 8;
// Applies to each host of the list, not to the whole value.
constexpr int kMaxHostLength = 255;
} // namespace

// Keys absent from the file keep the values link came with, and a repeated key takes its last
// value. Values are stored as they are read, so after -2 link may be partly changed.
int ReadDataLink(const QString& path, TDataLink& link, QString* error)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    int lineNo = 0;
    while (!in.atEnd()) {
        QString line = in.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        int eq = line.indexOf('=');
        QString key = line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        // A line without '=' gives -1 and one without a key gives 0; both are malformed.
        bool ok = eq > 0;
        if (ok && key == QLatin1String("host"))
            link.host = value;
        else if (ok && key == QLatin1String("port")) {
            for (const QString& one : value.split(',')) {
                const int port = one.toInt(&ok);
                // Comparing with the number written back rejects "05432", "+5432" and a space
                // after the comma.
                ok = ok && port > 0 && port < 65536 && one == QString::number(port);
                if (!ok)
                    break;
            }
            if (ok)
                link.port = value;
        } else if (ok && key == QLatin1String("database")) {
            link.database = value;
        } else if (ok && key == QLatin1String("reportrows")) {
            const qint64 rows = value.toLongLong(&ok);
            ok = ok && rows >= 0 && value == QString::number(rows);
            if (ok)
                link.reportRows = rows;
        } else {
            ok = false;
        }
        if (!ok || value.isEmpty()) {
            if (error)
                *error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNo).arg(line);
            return -2;
        }
    }
    // Checked after the last line, since host and port may come in either order. Two hosts go with
    // one port or two, not with three.
    const int hosts = link.host.split(',').size();
    const int ports = link.port.split(',').size();
    bool blank = false;
    for (const QString& h : link.host.split(','))
        blank = blank || h.isEmpty() || h.size() > kMaxHostLength ||
                h.contains(QRegularExpression(QStringLiteral("\\s")));
    if (hosts > kMaxHosts || blank || (ports != 1 && ports != hosts)) {
        if (error)
            *error = QStringLiteral("%1: host=%2 port=%3").arg(path, link.host, link.port);
        return -2;
    }
    return 0;
}

QString DataLinkPath(const QString& exeFolder, const QString& userConfigFolder, const QString& systemFolder)
{
    const QString name = QStringLiteral("/VeltoAdmin.udl");
    const QString beside = exeFolder + name;
    for (const QString& path : {beside, userConfigFolder + name, systemFolder + name})
        if (QFileInfo(path).isFile())
            return path;
    return beside;
}
