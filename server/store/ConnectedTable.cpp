// Rewriting the live connections table.
#include "store/ConnectedTable.h"

#include "store/DbConnection.h"
#include "store/DbRetry.h"
#include "store/DbText.h"

namespace {
const Statement kDeleteAll{"connected_delete", R"(DELETE FROM "velto_connected")"};
const Statement kInsert{
    "connected_insert",
    R"(INSERT INTO "velto_connected" ("ClientId", "ShortName", "ConnectTime", "SocketId", "FromAddr") )"
    R"(VALUES ($1, $2, $3, $4, $5))"};
} // namespace

int WriteConnectedTable(TDbConnection& db, const ClientDbMap& clients, const std::vector<ConnectionRow>& rows)
{
    // One transaction: the console never sees the table half written, and a
    // rewrite costs one commit however many connections there are.
    bool done = db.Transaction([&] {
        if (!db.Exec(kDeleteAll, {}, Accept::CommandOnly, Retry::WriteConnected.log).ok())
            return false;
        for (const ConnectionRow& row : rows) {
            auto client = clients.find(row.ClientId);
            std::string name = client != clients.end() ? client->second.ShortName : "<not found>";
            std::vector<std::string> values{IntText(row.ClientId), name, TimeText(row.ConnectTime),
                                            IntText(row.SocketId), row.FromAddr};
            if (!db.Exec(kInsert, values, Accept::RowsOrCommand, Retry::WriteConnected.log).ok())
                return false;
        }
        return true;
    });
    return done ? 0 : -1;
}
