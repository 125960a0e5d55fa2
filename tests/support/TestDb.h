// A fresh database per test group, copied from the template that scripts/test
// loads with schema/velto.sql, on the throwaway cluster of scripts/test.
#pragma once

#include <string>
#include <vector>

#include <libpq-fe.h>

struct PgParams {
    std::string host, port, user, password, dbname;
    // "host=... port=... dbname=... user=... password=..." for libpq.
    std::string ConnInfo() const;
};

// True when scripts/test (or scripts/dev-pg) exported a test cluster.
bool TestDbAvailable();
// Parameters of the cluster with the given database name.
PgParams TestCluster(const std::string& dbname);

// Stopping and starting the shared test cluster (scripts/test exports where it is).
bool ClusterControlAvailable();
bool StopClusterImmediate();
bool StartCluster();

using Row = std::vector<std::string>;

class TestDatabase {
public:
    // Creates velto_t_<n> from the template; the schema is loaded, no data.
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const PgParams& params() const { return params_; }

    // Runs statements (no parameters); a failure is a test failure.
    void Exec(const std::string& sql);
    // Runs one statement with bound text parameters and returns its rows
    // (NULL reads as "<NULL>").
    std::vector<Row> Query(const std::string& sql, const std::vector<std::string>& args = {});
    // First column of the first row, or "" when there is none.
    std::string Scalar(const std::string& sql, const std::vector<std::string>& args = {});
    // Loads schema/demo.sql.
    void LoadDemo();

private:
    PgParams params_;
    PGconn* conn_ = nullptr;
};
