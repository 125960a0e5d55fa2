// Command 14: the publisher's customer refused the order. Answered as command 6.
#include "exchange/VeltoServer.h"

int TVeltoServer::RefuseOrder(int socket, uint32_t commandId, const Json::Value& request)
{
    return PublisherTakesBack(socket, commandId, request, true);
}
