// The commands a client sends (key "CommandCode"); replies carry the same code.
#pragma once

enum class Command : int {
    Autentif = 0,
    PublishOrder = 1,
    GetDirectories = 2,
    AcceptOrder = 3,
    ChangePriceStatus = 4,
    GetStatement = 5,
    ReturnOrder = 6,
    ForceReturnOrder = 7,
    AddCarDescription = 8,
    GetTariffByPubisherAndAcceptor = 9,
    SetOrderNotifyMode = 10,
    GetOrderFullInfo = 11,
    GetOrderShortInfo = 12,
    SendTextMessage = 13,
    RefuseOrder = 14,
    SendTextTypedMessage = 15,
};

// The number a command travels as.
constexpr int Code(Command command) { return static_cast<int>(command); }

// Codes run from 0 to the last command without a gap.
constexpr Command kLastCommand = Command::SendTextTypedMessage;
constexpr int kCommandCount = Code(kLastCommand) + 1;
