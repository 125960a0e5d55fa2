// A fresh test database, a store connection to it and the program log in a
// temporary folder, for the store tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestDb.h"
#include "TestEnv.h"
#include "log/Log.h"
#include "store/DbConnection.h"
#include "store/Order.h"
#include "store/ReferenceData.h"

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestDbAvailable())
            GTEST_SKIP() << "no test cluster (run through scripts/test or scripts/dev-pg)";
        SetLogLevel(1);
        ASSERT_TRUE(ProgramLog().Open(logDir.file("VeltoServer.log")));
        tdb = std::make_unique<TestDatabase>();
        const PgParams& p = tdb->params();
        ASSERT_TRUE(db.ConnectDB(p.host, p.port, p.user, p.password, p.dbname));
    }
    void TearDown() override { ProgramLog().Close(); }

    std::string Log() const
    {
        ProgramLog().Flush();
        return ReadWholeFile(ProgramLog().CurrentPath());
    }
    // Log text written after a mark taken with LogMark().
    size_t LogMark() const { return Log().size(); }
    std::string LogSince(size_t mark) const { return Log().substr(mark); }
    static size_t Occurrences(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::string Scalar(const std::string& sql, const std::vector<std::string>& args = {})
    {
        return tdb->Scalar(sql, args);
    }

    TempDir logDir;
    std::unique_ptr<TestDatabase> tdb;
    TDbConnection db;
    ReferenceData ref;
};

// The same on the demo data, with the reference data loaded.
class DemoStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tdb->LoadDemo();
        LoadDirectories(db, ref);
    }
};

// 2026-03-01 12:00:00 UTC.
inline constexpr std::int64_t kNoon = 1772366400;

// A publication as a client would send it.
inline Order SampleOrder(int id, int publisher, std::int64_t writeTime = kNoon)
{
    Order o;
    o.id = id;
    o.CityIdFrom = 1;
    o.CityIdTo = 2;
    o.StreetFrom = "Lenina";
    o.AdditionalFrom = "1";
    o.LatitudeFrom = 55.75f;
    o.LongitudeFrom = 37.62f;
    o.StreetTo = "Mira";
    o.AdditionalTo = "5";
    o.CarrierType = 1;
    o.Price = 450.5f;
    o.StatusId = 1;
    o.OrderState = 0;
    o.ClientPhone = "+79990000000";
    o.WriteTime = writeTime;
    o.Publisher = publisher;
    o.Acceptor = -1;
    o.Time0Km1Fixed2 = 2;
    o.Comment = "no smoking";
    o.TimeToLiveSec = 0;
    return o;
}
