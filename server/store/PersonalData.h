// A customer's personal data in the orders: erased after the retention period
// or on request by phone, exported for an access request, and every request
// recorded (without the phone) in velto_privacy_audit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/DbConnection.h"

// What an erased text field holds; an erased order's phone always holds it.
inline constexpr const char* kErasedText = "[удалено]";
// Rows one statement erases at most: each batch locks only these, briefly.
inline constexpr int kErasureBatch = 250;

// One batch of the retention: orders written before `before` (UTC seconds)
// that are neither free nor taken and open lose their personal fields
// (coordinates rounded to 2 decimals). Orders another transaction holds are
// skipped for the next batch. Rows erased, or -1.
long EraseOrdersBefore(TDbConnection& db, std::int64_t before, int limit = kErasureBatch);

// Seconds a request by phone may wait for one statement: finding a phone
// reads the whole orders table.
inline constexpr int kPhoneRequestTimeout = 300;

// The digits of a phone as orders are matched by them ("+7 (900) 123-45-67"
// is 79001234567); empty when fewer than 5 or more than 20.
std::string PhoneDigits(const std::string& phone);

struct PhoneOrder {
    int id = 0;
    std::int64_t writeTime = 0;
    bool open = false;   // free, or taken and not closed: kept until it closes
    bool erased = false; // personal fields already erased
};

// The orders whose phone has these digits, oldest first; false on a failure.
bool FindPhoneOrders(TDbConnection& db, const std::string& digits, std::vector<PhoneOrder>& out);

// The orders of these digits as CSV (a header line and one line per order,
// personal fields included), for an access request. Orders found, or -1.
long ExportPhoneCsv(TDbConnection& db, const std::string& digits, std::string& csv);

// Erases the personal fields of every order of these digits that is not open,
// in batches by id; one that a command holds right now is left (found again
// by the next request). Orders erased, or -1.
long ErasePhoneOrders(TDbConnection& db, const std::string& digits);

// The audit row of a request: action "erase" or "export", who made it, how
// many orders; the phone is kept only as a salted hash. 0, or -1.
int WritePrivacyAudit(TDbConnection& db, const std::string& action, const std::string& who, long orders,
                      const std::string& digits);

struct PrivacyAuditRow {
    std::string time, action, who, phoneHash;
    long orders = 0;
};
// The newest audit rows first, at most `limit`; false on a failure.
bool ListPrivacyAudit(TDbConnection& db, int limit, std::vector<PrivacyAuditRow>& out);
