// The portal's reads: one libpq connection per request thread, opened on
// first use and again after a failure, read-only and with a statement
// timeout. Every value is a bound text parameter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "portal/PortalSettings.h"

struct DbRows {
    bool ok = false;
    std::vector<std::vector<std::optional<std::string>>> rows; // NULL as nothing

    size_t size() const { return rows.size(); }
    // The text of a cell, NULL as fallback.
    std::string At(size_t row, size_t col, const std::string& fallback = "") const;
    long long Int(size_t row, size_t col) const;
    double Real(size_t row, size_t col) const;
};

// Set once before the first query.
void ConfigurePortalDb(const PortalSettings& s);

// Runs one statement with its parameters on this thread's connection.
DbRows PortalQuery(const char* sql, const std::vector<std::string>& params);

// Closes this thread's connection (at the end of a request thread).
void ClosePortalDb();
