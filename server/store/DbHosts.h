// The database's address lists: DBAddr "host1,host2" and DBPort "5432,5433"
// (or one port for all), handed to libpq as its multi-host keyword values so
// that a connect tries each in turn and takes the one that accepts writes.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kMaxDbHosts = 8;
constexpr size_t kMaxDbHostLength = 255;

// "" when the lists can be used, else why not (for the log).
std::string CheckDbHosts(const std::string& hosts, const std::string& ports);
// How many hosts the list names (at least 1).
size_t DbHostCount(const std::string& hosts);
// The entries of a list from the one at `from` (0-based) on; a list of one
// entry (one port for all) stays whole.
std::string DbListFrom(const std::string& list, size_t from);
