// What a command came to, as a named code per command, and the one table
// that gives each code its reply text (ErrorString) and OperationStatus.
#pragma once

#include <string>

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

struct OutcomeReply {
    const char* text;
    int status;
};

OutcomeReply ReplyOf(OrderOutcome outcome);
OutcomeReply ReplyOf(AcceptOutcome outcome);
OutcomeReply ReplyOf(PublishOutcome outcome);

// The outcome of a recall, refusal or forced return by the store's result (OrderResult).
OrderOutcome OrderUpdateOutcome(int result);
// The outcome of a change of price and status by the store's result (PriceResult).
OrderOutcome PriceChangeOutcome(int result);
