// The file that keeps the pending repairs (DbRepair) across a stop or a
// crash of the server. One line per repair, tab-separated:
//
//   1 <TAB> statement name <TAB> what <TAB> count <TAB> value 1 ... <TAB> value n <TAB> check
//
// Every field is UTF-8 with '%', tab, line feed, carriage return and the
// other control bytes written as %XX (two upper-case hex digits); check is
// the FNV-1a 64-bit hash of the line before its last tab, as 16 lower-case
// hex digits. Nothing of a line is trusted until the whole of it checks out.
#pragma once

#include <string>
#include <vector>

#include "store/RepairQueue.h"

// The line of one repair, without its line feed.
std::string RepairLine(const DbRepair& repair);

// Parses one line (without its line feed) against the statements a repair
// may run. False, with the reason in `why`, when any part of it is wrong:
// version, hash, escapes, an unknown statement, or a count of values that is
// not the statement's number of parameters.
bool ParseRepairLine(const std::string& line, const std::vector<const Statement*>& known, DbRepair& out,
                     std::string& why);

// Replaces the file by one holding these repairs (none: the file is removed):
// a temporary file beside it written and synced, renamed over it, the folder
// synced. False, with the reason in `error`, when any step failed.
bool WriteRepairFile(const std::string& path, const std::vector<DbRepair>& repairs, std::string& error);

// The repairs of the file, in its order; each line that cannot be trusted is
// logged and skipped. A missing file holds none.
std::vector<DbRepair> ReadRepairFile(const std::string& path, const std::vector<const Statement*>& known);
