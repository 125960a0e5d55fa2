// The order record as the server holds it: one field per column of
// velto_orders, copied whole between the free list, the store and messages.
#pragma once

#include <cstdint>
#include <string>

struct Order {
    int id = 0;
    std::string StreetFrom;
    std::string AdditionalFrom;
    float LatitudeFrom = 0, LongitudeFrom = 0;
    std::string StreetTo;
    std::string AdditionalTo;
    float LatitudeTo = 0, LongitudeTo = 0;
    int CarrierType = 0;
    float Price = 0;
    int CityIdFrom = 0, CityIdTo = 0;
    int UniKey = 0;
    int StatusId = 0;
    int OrderState = 0;
    std::string ClientPhone;
    int PhoneId = 0;
    std::int64_t PreliminaryTime = 0;
    std::int64_t WriteTime = 0;
    int Publisher = 0;
    int Acceptor = -1;
    float ServiceComission = 0, PublisherComission = 0;
    int Time0Km1Fixed2 = 0;
    std::int64_t AcceptTime = 0;
    std::string Comment, CarDescription, CarGovNumber;
    int CarCallNumber = 0;
    int TimeToLiveSec = 0, ToCarMin = 0;
    std::int64_t SetCarInfoTime = 0;
};

// Order states.
inline constexpr int kOrderFree = 0;
inline constexpr int kOrderTakenSeenByTaker = 1;
inline constexpr int kOrderWithdrawn = 2;
inline constexpr int kOrderTaken = 3;
inline constexpr int kOrderStateUnchanged = 4; // never stored in an order row

// StatusId of a closed order.
inline constexpr int kStatusClosed = 100;

// Status names looked up when an order is returned, recalled or refused.
inline constexpr const char* kReturnStatusName = "возврат заказа";
inline constexpr const char* kRecallStatusName = "отозван диспетчером";
inline constexpr const char* kRefuseStatusName = "отказ клиента";
