// Rewriting the live connections table.
#include "store/ConnectedTable.h"

#include "store/DbConnection.h"
#include "store/DbRetry.h"
#include "store/DbText.h"

namespace {
const Statement kDeleteAll{"connected_delete", R"(DELETE FROM "velto_connected")"};
const Statement kDeleteSockets{"connected_delete_sockets",
                               R"(DELETE FROM "velto_connected" WHERE "SocketId" = ANY($1::integer[]))"};
// All rows in one statement: each column travels as one array parameter, so a
// thousand connections cost one round trip instead of a thousand.
const Statement kInsert{
    "connected_insert",
    R"(INSERT INTO "velto_connected" ("ClientId", "ShortName", "ConnectTime", "SocketId", "FromAddr") )"
    R"(SELECT * FROM unnest($1::integer[], $2::text[], $3::timestamp[], $4::integer[], $5::text[]))"};

// One element of a PostgreSQL array literal: quoted, with quotes and backslashes escaped.
void AppendElement(std::string& array, const std::string& value)
{
    array += array.size() > 1 ? ",\"" : "\"";
    for (char ch : value) {
        if (ch == '"' || ch == '\\')
            array += '\\';
        array += ch;
    }
    array += '"';
}

// The five columns of the rows as array literals, the parameters of kInsert.
std::vector<std::string> RowColumns(const ClientDbMap& clients, const std::vector<ConnectionRow>& rows)
{
    std::vector<std::string> columns(5, "{");
    for (const ConnectionRow& row : rows) {
        auto client = clients.find(row.ClientId);
        AppendElement(columns[0], IntText(row.ClientId));
        AppendElement(columns[1], client != clients.end() ? client->second.ShortName : "<not found>");
        AppendElement(columns[2], TimeText(row.ConnectTime));
        AppendElement(columns[3], IntText(row.SocketId));
        AppendElement(columns[4], row.FromAddr);
    }
    for (auto& column : columns)
        column += '}';
    return columns;
}

// One transaction: the console never sees the table half written, and a
// failed write leaves the previous rows.
TableWrite ReplaceRows(TDbConnection& db, const Statement& remove, const std::vector<std::string>& removeValues,
                       const std::vector<std::string>& columns, bool anyRow)
{
    bool done = db.Transaction([&] {
        if (!db.Exec(remove, removeValues, Accept::CommandOnly, Retry::WriteConnected.log).ok())
            return false;
        return !anyRow || db.Exec(kInsert, columns, Accept::RowsOrCommand, Retry::WriteConnected.log).ok();
    });
    return done ? TableWrite::Done : TableWrite::Failed;
}
} // namespace

TableWrite WriteConnectedTable(TDbConnection& db, const ClientDbMap& clients, const std::vector<ConnectionRow>& rows)
{
    return ReplaceRows(db, kDeleteAll, {}, RowColumns(clients, rows), !rows.empty());
}

TableWrite UpdateConnectedRows(TDbConnection& db, const ClientDbMap& clients, const std::vector<int>& sockets,
                               const std::vector<ConnectionRow>& rows)
{
    std::string list = "{";
    for (int socket : sockets)
        AppendElement(list, IntText(socket));
    list += '}';
    return ReplaceRows(db, kDeleteSockets, {list}, RowColumns(clients, rows), !rows.empty());
}
