// The repair queue: changes whose COMMIT left but whose answer never came,
// so that the client was told they failed while the database may hold them.
// Each is looked up after the next successful connect, before anything else,
// and kept in the repair file (RepairFile.h) meanwhile if there is one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "store/DbResult.h"

// `undo` is one statement that puts the change back only if it is in the
// database (its condition names what the change wrote) and writes the
// history row of that.
struct DbRepair {
    std::string what; // for the log: "the publication of order 17"
    const Statement* undo = nullptr;
    std::vector<std::string> values;
};

class TRepairQueue {
public:
    // Remembers a change of unknown outcome (logged); with a repair file,
    // the file holds it when this returns.
    void Add(DbRepair repair);
    // Keeps the repairs in this file too, so that a stop or a crash of the
    // server forgets none: the repairs it holds are taken now (once per
    // path) and every change of the list rewrites it before the caller goes
    // on. A repair of the file may run only one of the `known` statements.
    void KeepIn(const std::string& path, std::vector<const Statement*> known);
    size_t Size() const { return repairs_.size(); }
    // Runs every repair through `run` (its undo statement); one that cannot
    // run now (neither done nor refused for good) stays for the next connect.
    void Run(const std::function<DbResult(const DbRepair&)>& run);

private:
    // Writes the list to the repair file, if there is one (a failure is logged).
    void Save();

    std::vector<DbRepair> repairs_;
    std::string file_;
};
