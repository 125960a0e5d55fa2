/*
 * Configures a read-only grid of connections joined to client names; the setup function supplies
 * the query and columns and the constructor hands them to the base list.
 */
#include "admin/server/FrameVeltoConnected.h"

namespace {
TListSetup ConnectedSetup()
{
    TListSetup s;
    // LEFT JOIN keeps a connection whose ClientId matches no client; its name column is then NULL.
    s.statement = QStringLiteral("SELECT c.*, o.\"ShortName\" AS \"OrgShortName\" FROM \"velto_connected\" c "
                                 "LEFT JOIN \"velto_clients\" o ON o.\"id\" = c.\"ClientId\" WHERE 1=1");
    s.columns = {{QStringLiteral("ClientId"), QStringLiteral("Key"), TColumnKind::Integer, 60},
                 {QStringLiteral("ConnectTime"), QStringLiteral("Время подключения"), TColumnKind::DateTime, 160},
                 {QStringLiteral("OrgShortName"), QStringLiteral("Название"), TColumnKind::Text, 240},
                 {QStringLiteral("FromAddr"), QStringLiteral("IP адрес"), TColumnKind::Text, 0}};
    s.keyField = QStringLiteral("ClientId");
    s.readOnly = true;
    return s;
}
} // namespace

TFrameVeltoConnected::TFrameVeltoConnected(QWidget* parent) : TListFrame(parent, ConnectedSetup()) {}
