#include "dbupdate/SchemaCheck.h"

#include <string>

#include "dbupdate/SchemaUpdates.h"
#include "log/Log.h"
#include "store/DbConnection.h"

int LogSchemaState(TDbConnection& db)
{
    static const Statement kVersion{"schema_version", kSchemaVersionSql};
    DbResult r = db.Exec(kVersion, {}, Accept::RowsOnly, FailureLog::Quiet);
    if (!r.ok() || r.rows() != 1)
        return -1;
    const int version = r.integer(0, 0);
    int pending = 0;
    for (const SchemaUpdate& u : BuiltInUpdates())
        if (u.version > version)
            ++pending;
    if (pending > 0)
        WriteLog("DB: schema version " + std::to_string(version) + ", " + std::to_string(pending) +
                     " updates pending: run velto-dbupdate",
                 0);
    return version;
}
