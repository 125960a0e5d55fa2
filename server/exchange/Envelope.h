// The keys every reply and push starts from, and how an order is written into
// a message for one receiver.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "store/Order.h"
#include "wire/Command.h"
#include "wire/Reason.h"

// reason, CommandId, CommandCode, Num, ErrorString, OperationStatus.
Json::Value Envelope(int reason, uint32_t commandId, int commandCode, int num, const std::string& errorString,
                     int operationStatus);
inline Json::Value Envelope(int reason, uint32_t commandId, Command command, int num, const std::string& errorString,
                            int operationStatus)
{
    return Envelope(reason, commandId, Code(command), num, errorString, operationStatus);
}

// A push: the envelope of a server-initiated message plus OrderId.
Json::Value PushEnvelope(int reason, int orderId);

// Times travel as the low 32 bits, unsigned.
Json::Value WireTime(int64_t seconds);

enum class OrderKeys {
    Full,  // offers, updates, replays, command 11
    Short, // command 12
};

// OrderId and the order's fields as `receiver` may see them: an acceptor sees
// a taken order as state 1, and only the two parties see the customer's phone.
void AddOrderFields(Json::Value& message, const Order& order, int receiver, OrderKeys keys = OrderKeys::Full);

// The text of a push about an order: PushEnvelope(reason, order.id) with
// AddOrderFields for `receiver`, byte for byte as WriteJson writes that tree,
// but written directly: every change of an order is written on the network
// thread, and building the tree took most of that time.
std::string OrderPushText(int reason, const Order& order, int receiver, OrderKeys keys = OrderKeys::Full);
