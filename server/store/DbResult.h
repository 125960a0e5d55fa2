// The result handle of the database layer: a statement fixed in the program,
// how its result status is judged and a failure logged, and DbResult, which
// owns one libpq result and releases it on every path its owner leaves by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct pg_result;

// A statement fixed in the program. The name identifies it as a prepared
// statement of the connection; the text takes every value as $1, $2, ...
struct Statement {
    const char* name;
    const char* sql;
};

// Which result statuses count as success.
enum class Accept {
    RowsOrCommand, // rows returned (2) or command completed (1)
    RowsOnly,      // rows returned (2)
    CommandOnly,   // command completed (1)
};

// How a failed statement is logged.
enum class FailureLog {
    Standard,      // "SQLQuery result Error=%d, ErrorString=%s"
    WithStatement, // "    SQLQuery '%s' result Error=%d, ErrorString=%s"
    Quiet,         // nothing (the caller's policy says so)
};

// Owns one libpq result and releases it on every path its owner leaves by.
struct PgResultClear {
    void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultClear>;

// The result of one statement; owns the libpq result and releases it.
class DbResult {
public:
    DbResult() = default;
    DbResult(PgResult res, int status, bool ok, std::string error, std::string sqlState);

    bool ok() const { return ok_; }
    // libpq's ExecStatusType as a number (1 command ok, 2 rows, 7 fatal error).
    int status() const { return status_; }
    // The connection's error message without its trailing line feed.
    const std::string& error() const { return error_; }
    // Five-character SQLSTATE, "" when the server sent none.
    const std::string& sqlState() const { return sqlState_; }
    // Integrity or data errors: trying again gives the same answer.
    bool deterministicFailure() const;
    // A statement of a pipeline that did not run because another failed.
    bool notRun() const;

    int rows() const;
    int columns() const;
    // Rows a command touched (0 when unknown).
    long affected() const;

    bool isNull(int row, int col) const;
    // A NULL cell reads as "".
    const char* cell(int row, int col) const;
    std::string text(int row, int col) const { return cell(row, col); }
    int integer(int row, int col) const;
    std::int64_t int64(int row, int col) const;
    float real(int row, int col) const;
    bool flag(int row, int col) const;

    // The result of a step a failed one before it kept from running.
    static DbResult NotRun();

private:
    PgResult res_;
    int status_ = 7;
    bool ok_ = false;
    std::string error_;
    std::string sqlState_;
};

// Whether a status counts as success by `accept`.
bool Accepted(int status, Accept accept);
// A libpq message without its trailing blanks and line feed ("" for none).
std::string TrimmedError(const char* message);
// Class 57014 query_canceled (statement_timeout) and 55P03 lock_not_available
// (lock_timeout): the server gave up waiting, as the client would have.
bool ServerTimedOut(const std::string& sqlState);
