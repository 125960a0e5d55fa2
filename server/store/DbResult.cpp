/*
 * Lets callers read a statement's outcome without null or range checks of their own. The typed
 * readers go through cell(), which asks isNull() before it touches libpq, and hand the text to the
 * DbText parsers. A missing result, an index out of range and a NULL therefore all read as "", 0
 * or false; isNull() tells them from a stored 0.
 */
#include "store/DbResult.h"

#include <cctype>

#include <libpq-fe.h>

#include "store/DbText.h"

void PgResultClear::operator()(pg_result* r) const { PQclear(r); }

DbResult::DbResult(PgResult res, int status, bool ok, std::string error, std::string sqlState)
    : res_(std::move(res)), status_(status), ok_(ok), error_(std::move(error)), sqlState_(std::move(sqlState))
{
}

// The length test comes first, so an empty SQLSTATE is not indexed and gives false. "23505"
// (duplicate key) gives true, "57014" false.
bool DbResult::deterministicFailure() const
{
    // Class 22 data exception, class 23 integrity constraint violation.
    return !ok_ && sqlState_.size() == 5 && sqlState_[0] == '2' && (sqlState_[1] == '2' || sqlState_[1] == '3');
}

bool DbResult::notRun() const { return status_ == PGRES_PIPELINE_ABORTED; }

int DbResult::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int DbResult::columns() const { return res_ ? PQnfields(res_.get()) : 0; }

long DbResult::affected() const
{
    if (!res_)
        return 0;
    // For a command without a row count libpq gives an empty string, which parses as 0.
    return static_cast<long>(ParseDbInt64(PQcmdTuples(res_.get())));
}

bool DbResult::isNull(int row, int col) const
{
    if (!res_ || row < 0 || col < 0 || row >= rows() || col >= columns())
        return true;
    return PQgetisnull(res_.get(), row, col) != 0;
}

// The pointer belongs to the libpq result and dies with it; text() makes a copy.
const char* DbResult::cell(int row, int col) const
{
    if (isNull(row, col))
        return "";
    return PQgetvalue(res_.get(), row, col);
}

int DbResult::integer(int row, int col) const { return ParseDbInt(cell(row, col)); }
std::int64_t DbResult::int64(int row, int col) const { return ParseDbInt64(cell(row, col)); }
float DbResult::real(int row, int col) const { return ParseDbFloat(cell(row, col)); }
bool DbResult::flag(int row, int col) const { return ParseDbFlag(cell(row, col)); }

DbResult DbResult::NotRun()
{
    // The status is the one libpq gives skipped pipeline steps, so notRun() is true; the empty
    // SQLSTATE keeps deterministicFailure() false.
    return DbResult(nullptr, PGRES_PIPELINE_ABORTED, false, "not run: an earlier statement failed", "");
}

bool Accepted(int status, Accept accept)
{
    switch (accept) {
    case Accept::RowsOrCommand: return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    case Accept::RowsOnly: return status == PGRES_TUPLES_OK;
    case Accept::CommandOnly: return status == PGRES_COMMAND_OK;
    }
    return false;
}

std::string TrimmedError(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

bool ServerTimedOut(const std::string& sqlState) { return sqlState == "57014" || sqlState == "55P03"; }
