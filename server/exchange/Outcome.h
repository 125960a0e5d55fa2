// What a command came to, as a named code per command, and the one table
// that gives each code its reply text (ErrorString) and OperationStatus; the
// store's results (store/StoreResults.h) reach a reply only through it.
#pragma once

#include <string>

#include "store/StoreResults.h"

// Commands 4, 6, 7 and 14: a change made by the store to one order.
enum class OrderOutcome {
    Ok,
    NotFound,
    NotTaken,
    NotOwner,
    Closed,
    BadState,
    NotStored,
    BadPriceArguments,
};

// Command 3: taking a free order.
enum class AcceptOutcome {
    Ok,
    NotFree,
    OtherCity,
    OwnOrder,
    Forbidden,
    Waiting,
    NotStored,
};

// Command 1: publishing an order. TextRefused carries the text rule's own words.
enum class PublishOutcome {
    Ok,
    TextRefused,
    NoStreet,
    NoPhone,
    UnknownCarrier,
    TimePassed,
    NotStored,
};

// Command 8: the acceptor names its vehicle.
enum class CarInfoOutcome {
    Ok,
    Refused, // a text the exchange will not hold, or any refusal of the store
};

// Commands 11 and 12: one order's details.
enum class OrderInfoOutcome {
    Ok,
    NotFound, // no such order, or the select failed
};

struct OutcomeReply {
    const char* text;
    int status;
};

OutcomeReply ReplyOf(OrderOutcome outcome);
OutcomeReply ReplyOf(AcceptOutcome outcome);
OutcomeReply ReplyOf(PublishOutcome outcome);
OutcomeReply ReplyOf(CarInfoOutcome outcome);
OutcomeReply ReplyOf(OrderInfoOutcome outcome);

// The outcome of a recall, refusal or forced return by the store's result.
OrderOutcome OutcomeOf(ReturnResult result);
// The outcome of a change of price and status by the store's result.
OrderOutcome OutcomeOf(PriceResult result);
// The outcome of command 8 by the store's result.
CarInfoOutcome OutcomeOf(CarInfoResult result);
