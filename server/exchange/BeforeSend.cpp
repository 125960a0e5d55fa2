// Before a pass sends its replies and pushes: with group commit, the commits
// they tell of are put on disk first, with one flush for the whole pass.
#include "exchange/VeltoServer.h"

#include "log/Log.h"
#include "store/DbConnection.h"

int TVeltoServer::BeforeSend()
{
    SettleSent();
    const Durability durable = db_.MakeDurable();
    if (durable == Durability::Unreachable)
        return -1; // nothing leaves yet
    if (durable == Durability::Durable)
        return 0;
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
