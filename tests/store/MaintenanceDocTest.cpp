// The SQL of the maintenance section of docs/operations.md, run as written on
// the shipped schema: the autovacuum settings take, and the bloat and size
// queries name both order tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestDb.h"
#include "TestEnv.h"

namespace {
// The ```sql blocks between "## Maintenance" and the next section.
std::vector<std::string> MaintenanceSql()
{
    const std::string text = ReadWholeFile(std::string(VELTO_SOURCE_DIR) + "/docs/operations.md");
    std::vector<std::string> blocks;
    const std::size_t start = text.find("\n## Maintenance\n");
    if (start == std::string::npos)
        return blocks;
    const std::size_t end = text.find("\n## ", start + 1);
    const std::string section = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string open = "```sql\n";
    for (std::size_t at = section.find(open); at != std::string::npos; at = section.find(open, at)) {
        at += open.size();
        const std::size_t close = section.find("```", at);
        if (close == std::string::npos)
            break;
        blocks.push_back(section.substr(at, close - at));
        at = close + 3;
    }
    return blocks;
}
} // namespace

TEST(MaintenanceDoc, EveryStatementRunsOnTheSchemaAndNamesBothOrderTables)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test PostgreSQL";
    const std::vector<std::string> blocks = MaintenanceSql();
    ASSERT_GE(blocks.size(), 3u) << "the settings, the bloat query and the size query";
    TestDatabase db;
    db.Exec(blocks[0]);
    for (const char* table : {"velto_orders", "velto_orders_log"})
        EXPECT_NE(db.Scalar("SELECT array_to_string(reloptions, ',') FROM pg_class WHERE relname = $1", {table})
                      .find("autovacuum_"),
                  std::string::npos)
            << table;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        SCOPED_TRACE(blocks[i]);
        const std::vector<Row> rows = db.Query(blocks[i]);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][0], "velto_orders");
        EXPECT_EQ(rows[1][0], "velto_orders_log");
    }
}
