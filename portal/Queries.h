// Every statement the pages run. Each takes the session's client id as $1
// and restricts its rows by it in SQL; every other value is a parameter too.
#pragma once

// An order is the client's when it published it, holds it now, or took it
// once (a taken row of its history names the client).
#define VELTO_PORTAL_MINE(o)                                                                     \
    "(" o ".\"Publisher\" = $1::int OR " o ".\"Acceptor\" = $1::int OR EXISTS (SELECT 1 FROM "   \
    "\"velto_orders_log\" hx WHERE hx.\"OrderId\" = " o ".\"id\" AND hx.\"ClientId\" = $1::int " \
    "AND hx.\"OrderState\" IN (1, 3)))"

// $1 client: its names.
extern const char* const kClientNames;
// $1 client, $2 month start, $3 next month start: the overview's figures.
extern const char* const kOverview;
// $1 client, $2 from day, $3 day after to, $4 role ('', pub, acc), $5 city,
// $6 state, $7 status (-1: any), $8 before WriteTime (epoch, '' for the
// first page), $9 before id, $10 rows.
extern const char* const kOrders;
// $1 client, $2 order id.
extern const char* const kOrder;
extern const char* const kOrderHistory;
// $1 client, $2 order id: the tariffs current at its last acceptance.
extern const char* const kOrderTariffs;
// $1 client, $2 month start, $3 next month start: per counterpart, the
// total last.
extern const char* const kStatement;
// $1 client.
extern const char* const kCities;
extern const char* const kRelations;
extern const char* const kPublisherTariffs;
extern const char* const kServiceTariffs;
// The filters' choices: cities of the client's orders' ($1) and statuses.
extern const char* const kOrderCities;
extern const char* const kStatuses;
