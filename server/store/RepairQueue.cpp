/*
 * Holds changes of unknown outcome in memory and mirrors them to a file once KeepIn has named one.
 * Add saves at once; Run tries each repair and keeps those to be tried again. Nothing here locks,
 * so calls must not overlap.
 */
#include "store/RepairQueue.h"

#include "log/Log.h"
#include "store/RepairFile.h"

void TRepairQueue::Add(DbRepair repair)
{
    LogMessage(0, 0, true, "SQL: no answer to the COMMIT of %s: reported as failed, looked up at the next connect",
               repair.what.c_str());
    repairs_.push_back(std::move(repair));
    Save();
}

void TRepairQueue::KeepIn(const std::string& path, std::vector<const Statement*> known)
{
    // Reading the same file again would queue its repairs twice.
    if (path == file_)
        return;
    file_ = path;
    for (DbRepair& r : ReadRepairFile(path, known))
        repairs_.push_back(std::move(r));
}

void TRepairQueue::Save()
{
    std::string error;
    if (!file_.empty() && !WriteRepairFile(file_, repairs_, error))
        LogMessage(0, 0, true, "SQL: the repairs are kept in memory only: %s", error.c_str());
}

void TRepairQueue::Run(const std::function<DbResult(const DbRepair&)>& run)
{
    if (repairs_.empty())
        return;
    std::vector<DbRepair> pending;
    pending.swap(repairs_);
    for (DbRepair& r : pending) {
        DbResult res = run(r);
        if (res.ok() && res.affected() > 0) {
            LogMessage(0, 0, true, "SQL: %s was committed although reported as failed: put back", r.what.c_str());
        } else if (res.ok()) {
            LogMessage(0, 0, false, "SQL: %s was not committed: nothing to put back", r.what.c_str());
        } else if (res.deterministicFailure()) {
            LogMessage(0, 0, true, "SQL: %s could not be looked up: %s", r.what.c_str(), res.error().c_str());
        } else {
            repairs_.push_back(std::move(r)); // the next connect tries again
        }
    }
    // Entries moved back still count in pending, so its size is the old length: with 3 tried and 1
    // kept, the file is rewritten; with all 3 kept, it is not.
    if (repairs_.size() != pending.size())
        Save();
}
