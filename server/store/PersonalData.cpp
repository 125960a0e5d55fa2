/*
 * Finds, exports and erases the orders of a customer, and keeps the audit trail of such requests,
 * through prepared SQL texts run on a caller's connection. Erasure by age is a single statement
 * per call, while erasure by phone first collects the matching orders and then updates them by id
 * in batches. The statements share macros for the erased fields, the erasable condition and the
 * phone match, so that these rules stay the same wherever they are used. Functions that take
 * digits expect the form PhoneDigits returns. The audit row is not written by the erase or export
 * functions; the caller adds it with WritePrivacyAudit.
 */
#include "store/PersonalData.h"

#include "store/DbText.h"

namespace {
// What an erasure writes: texts replaced where they hold anything, positions
// blurred to about a kilometre. Ids, cities, times, prices, states, statuses
// and commissions stay, so every report gives the same figures after.
#define ERASED_FIELDS                                                                                            \
    R"("ClientPhone" = '[удалено]', )"                                                                    \
    R"("StreetFrom" = CASE WHEN "StreetFrom" <> '' THEN '[удалено]' ELSE "StreetFrom" END, )"             \
    R"("AdditionalFrom" = CASE WHEN "AdditionalFrom" <> '' THEN '[удалено]' ELSE "AdditionalFrom" END, )" \
    R"("StreetTo" = CASE WHEN "StreetTo" <> '' THEN '[удалено]' ELSE "StreetTo" END, )"                   \
    R"("AdditionalTo" = CASE WHEN "AdditionalTo" <> '' THEN '[удалено]' ELSE "AdditionalTo" END, )"       \
    R"("Comment" = CASE WHEN "Comment" <> '' THEN '[удалено]' ELSE "Comment" END, )"                      \
    R"("CarDescription" = CASE WHEN "CarDescription" <> '' THEN '[удалено]' ELSE "CarDescription" END, )" \
    R"("CarGovNumber" = CASE WHEN "CarGovNumber" <> '' THEN '[удалено]' ELSE "CarGovNumber" END, )"       \
    R"("LatitudeFrom" = round("LatitudeFrom", 2), "LongitudeFrom" = round("LongitudeFrom", 2), )"                \
    R"("LatitudeTo" = round("LatitudeTo", 2), "LongitudeTo" = round("LongitudeTo", 2) )"
// Not erased yet (the partial index "velto_orders_personal" holds exactly
// these) and no longer needed by a partner: closed, or withdrawn.
#define ERASABLE R"("ClientPhone" IS DISTINCT FROM '[удалено]' AND ("StatusId" = 100 OR "OrderState" = 2))"
// Stored phones are reduced to their digits before the comparison, so punctuation does not matter
// but the digits must be equal in full. A null or erased phone reduces to an empty string, which
// an empty $1 would match; callers must therefore not pass the empty result of PhoneDigits. The
// macro fixes the digits as parameter $1.
#define PHONE_MATCH R"(regexp_replace(coalesce("ClientPhone", ''), '[^0-9]', '', 'g') = $1)"

// The ids are locked in the subquery and rows another transaction holds are
// skipped, so a command never waits for more than one batch's statement.
const Statement kEraseBefore{"privacy_erase_before",
                             R"(UPDATE "velto_orders" SET )" ERASED_FIELDS
                             R"(WHERE "id" IN (SELECT "id" FROM "velto_orders" )"
                             R"(WHERE "WriteTime" < $1 AND )" ERASABLE
                             R"( ORDER BY "WriteTime" LIMIT $2 FOR UPDATE SKIP LOCKED) AND )" ERASABLE};
// The orders of a phone are found once (a scan of the table), then erased by id.
const Statement kEraseIds{"privacy_erase_ids", R"(UPDATE "velto_orders" SET )" ERASED_FIELDS
                                               R"(WHERE "id" IN (SELECT "id" FROM "velto_orders" )"
                                               R"(WHERE "id" = ANY ($1::integer[]) AND )" ERASABLE
                                               R"( FOR UPDATE SKIP LOCKED) AND )" ERASABLE};
// The third column is the negation of the closed-or-withdrawn test in ERASABLE and becomes
// PhoneOrder::open; the two conditions must change together.
const Statement kFindPhone{"privacy_find_phone",
                           R"(SELECT "id", extract(epoch from "WriteTime")::bigint, )"
                           R"(NOT ("StatusId" = 100 OR "OrderState" = 2), "ClientPhone" = '[удалено]' )"
                           R"(FROM "velto_orders" WHERE )" PHONE_MATCH R"( ORDER BY "WriteTime", "id")"};
// ExportPhoneCsv writes these columns by position, so their order and number must stay equal to
// the 21 names in kCsvHeader.
const Statement kExportPhone{
    "privacy_export_phone",
    R"(SELECT "id", to_char("WriteTime", 'YYYY-MM-DD HH24:MI:SS'), "CityIdFrom", "StreetFrom", "AdditionalFrom", )"
    R"("LatitudeFrom", "LongitudeFrom", "CityIdTo", "StreetTo", "AdditionalTo", "LatitudeTo", "LongitudeTo", )"
    R"("ClientPhone", "Comment", "CarDescription", "CarGovNumber", "Price", "Publisher", "Acceptor", )"
    R"("StatusId", "OrderState" FROM "velto_orders" WHERE )" PHONE_MATCH R"( ORDER BY "WriteTime", "id")"};
// The row is built by selecting from the salt table, so with no salt stored nothing is inserted
// and the statement still succeeds; WritePrivacyAudit detects this by the affected count. The hash
// covers the salt followed by the digits, so equal digits give equal hashes as long as the salt
// stays the same.
const Statement kAudit{
    "privacy_audit",
    R"(INSERT INTO "velto_privacy_audit" ("Time", "Action", "Who", "Orders", "PhoneHash") )"
    R"(SELECT now() AT TIME ZONE 'UTC', $1, $2, $3, encode(sha256(convert_to("Salt" || $4, 'UTF8')), 'hex') )"
    R"(FROM "velto_privacy_salt" LIMIT 1)"};
// The id settles the order of rows that share a time.
const Statement kListAudit{"privacy_audit_list",
                           R"(SELECT to_char("Time", 'YYYY-MM-DD HH24:MI:SS'), "Action", "Who", "Orders", "PhoneHash" )"
                           R"(FROM "velto_privacy_audit" ORDER BY "Time" DESC, "id" DESC LIMIT $1)"};
#undef ERASED_FIELDS
#undef ERASABLE
#undef PHONE_MATCH

constexpr const char* kCsvHeader =
    "id,WriteTime,CityIdFrom,StreetFrom,AdditionalFrom,LatitudeFrom,LongitudeFrom,CityIdTo,StreetTo,"
    "AdditionalTo,LatitudeTo,LongitudeTo,ClientPhone,Comment,CarDescription,CarGovNumber,Price,Publisher,"
    "Acceptor,StatusId,OrderState\n";

// A CSV field: quoted when it holds a separator, a quote or a line break;
// one that a spreadsheet would run as a formula is led by a quote mark.
std::string CsvField(std::string value)
{
    // This runs before the quoting test, so both can apply: =A1,"x" becomes "'=A1,""x""". A phone
    // stored with a leading plus and a negative coordinate get the mark too.
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@'))
        value.insert(0, "'");
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}
} // namespace

// A caller repeats this until it returns 0, which can mean that nothing is left or that the
// remaining rows are locked elsewhere; -1 keeps a failure apart from both.
long EraseOrdersBefore(TDbConnection& db, std::int64_t before, int limit)
{
    DbResult r = db.Exec(kEraseBefore, {TimeText(before), IntText(limit)}, Accept::CommandOnly);
    return r.ok() ? r.affected() : -1;
}

std::string PhoneDigits(const std::string& phone)
{
    // Overlong input is refused before it is read, whatever number of digits it holds.
    if (phone.size() > 64)
        return {};
    std::string digits;
    for (char c : phone)
        if (c >= '0' && c <= '9')
            digits += c;
    // The length test counts digits only, so "12-34" is rejected with four and "12-345" passes
    // with five.
    return digits.size() >= 5 && digits.size() <= 20 ? digits : std::string();
}

bool FindPhoneOrders(TDbConnection& db, const std::string& digits, std::vector<PhoneOrder>& out)
{
    // Cleared before the query, so a failure leaves an empty list rather than the previous result.
    out.clear();
    DbResult r = db.Exec(kFindPhone, {digits}, Accept::RowsOnly);
    if (!r.ok())
        return false;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.integer(i, 0), r.int64(i, 1), r.flag(i, 2), r.flag(i, 3)});
    return true;
}

long ExportPhoneCsv(TDbConnection& db, const std::string& digits, std::string& csv)
{
    // The header is set first: no matching orders gives a header-only file and 0, and a failed
    // query also leaves just the header but returns -1.
    csv = kCsvHeader;
    DbResult r = db.Exec(kExportPhone, {digits}, Accept::RowsOnly);
    if (!r.ok())
        return -1;
    for (int i = 0; i < r.rows(); ++i) {
        for (int c = 0; c < r.columns(); ++c) {
            if (c > 0)
                csv += ',';
            csv += CsvField(r.text(i, c));
        }
        csv += '\n';
    }
    return r.rows();
}

long ErasePhoneOrders(TDbConnection& db, const std::string& digits)
{
    std::vector<PhoneOrder> orders;
    if (!FindPhoneOrders(db, digits, orders))
        return -1;
    long total = 0;
    // Batches are cut from all orders found, open ones included, so a statement may carry fewer
    // ids than kErasureBatch. With 600 orders the batches start at 0, 250 and 500.
    for (size_t from = 0; from < orders.size(); from += kErasureBatch) {
        std::string ids = "{";
        for (size_t i = from; i < orders.size() && i < from + kErasureBatch; ++i) {
            if (orders[i].open || orders[i].erased)
                continue;
            // Builds a PostgreSQL array literal such as {12,15}; a length above 1 means an id
            // already follows the brace, so a comma is due.
            ids += (ids.size() > 1 ? "," : "") + IntText(orders[i].id);
        }
        ids += "}";
        // Only the two braces: every order of this batch was open or already erased, so no
        // statement is needed.
        if (ids.size() == 2)
            continue;
        // The open flags date from the earlier search, so the statement tests ERASABLE again, and
        // an order reopened in between is left alone.
        DbResult r = db.Exec(kEraseIds, {ids}, Accept::CommandOnly);
        if (!r.ok())
            return -1;
        // Counts rows really changed, which can be fewer than the ids sent because locked rows are
        // skipped.
        total += r.affected();
    }
    return total;
}

int WritePrivacyAudit(TDbConnection& db, const std::string& action, const std::string& who, long orders,
                      const std::string& digits)
{
    DbResult r = db.Exec(kAudit, {action, who.substr(0, 200), std::to_string(orders), digits}, Accept::CommandOnly);
    // Success needs exactly one inserted row, not just a statement that ran.
    return r.ok() && r.affected() == 1 ? 0 : -1;
}

bool ListPrivacyAudit(TDbConnection& db, int limit, std::vector<PrivacyAuditRow>& out)
{
    out.clear();
    DbResult r = db.Exec(kListAudit, {IntText(limit)}, Accept::RowsOnly);
    if (!r.ok())
        return false;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 4), static_cast<long>(r.int64(i, 3))});
    return true;
}
