// Before a pass sends its replies and pushes: with group commit, the commits
// they tell of are put on disk first, with one flush for the whole pass.
#include "exchange/VeltoServer.h"

#include "log/Log.h"
#include "store/DbConnection.h"

int TVeltoServer::BeforeSend()
{
    SettleSent();
    const int durable = db_.MakeDurable();
    if (durable <= 0)
        return durable; // negative: the database is unreachable, so nothing leaves yet
    // Commits the sessions were built on may be gone with the database's
    // restart. Nobody has been told of them: start over from what is stored,
    // as after a restart of the server.
    WriteLog("VELTO: the database restarted before the last commits were on disk: every connection is closed and "
             "the free orders are read again",
             0);
    DropAllConnections();
    LoadFreeOrders();
    return 0;
}
