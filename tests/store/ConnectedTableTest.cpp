/*
 * Checks how velto_connected is filled, either by a full rewrite or by an update limited to the
 * given sockets, and what stays behind when an insert fails. Both writers run on db and take
 * client names from ref.ClientDbList, while the tests read the result back through SQL. A CHECK
 * constraint added to the table makes an insert fail on demand.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "store/ConnectedTable.h"

namespace {
class ConnectedTableTest : public DemoStoreTest {
protected:
    // Rows come back in SocketId order with every value as a string, so expected rows must be
    // listed by ascending socket number.
    std::vector<Row> Table()
    {
        return tdb->Query("SELECT \"ClientId\", \"ShortName\", \"ConnectTime\"::text, \"SocketId\", \"FromAddr\" "
                          "FROM velto_connected ORDER BY \"SocketId\"");
    }
};

TEST_F(ConnectedTableTest, RewritesOneRowPerConnection)
{
    // Client 2 is in the list, -1 and 55 are not, and both of those come out as "<not found>". An
    // offset from kNoon counts seconds: kNoon + 5 reads back as 12:00:05.
    std::vector<ConnectionRow> rows{{2, kNoon, 7, "10.0.0.2"},
                                    {-1, kNoon + 5, 9, "192.168.1.20"},
                                    {55, kNoon + 6, 11, "127.0.0.1"}};
    ASSERT_EQ(WriteConnectedTable(db, ref.ClientDbList, rows), TableWrite::Done);
    EXPECT_EQ(Table(), (std::vector<Row>{{"2", "Такси-2", "2026-03-01 12:00:00", "7", "10.0.0.2"},
                                         {"-1", "<not found>", "2026-03-01 12:00:05", "9", "192.168.1.20"},
                                         {"55", "<not found>", "2026-03-01 12:00:06", "11", "127.0.0.1"}}));
    // Names with quotes, backslashes and braces arrive unchanged.
    tdb->Exec(R"(UPDATE velto_clients SET "ShortName" = 'A "b" \c {d,e} ''f''' WHERE id = 3)");
    // The name is taken from the list in memory, so the changed client must be read again before
    // the rewrite can show it.
    ReadClients(db, ref);
    ASSERT_EQ(WriteConnectedTable(db, ref.ClientDbList, {{3, kNoon, 5, "10.0.0.3"}}), TableWrite::Done);
    EXPECT_EQ(Scalar("SELECT \"ShortName\" FROM velto_connected"), R"(A "b" \c {d,e} 'f')");
    // The next rewrite replaces everything.
    ASSERT_EQ(WriteConnectedTable(db, ref.ClientDbList, {{1, kNoon, 12, "10.0.0.1"}}), TableWrite::Done);
    EXPECT_EQ(Table(), (std::vector<Row>{{"1", "Такси-1", "2026-03-01 12:00:00", "12", "10.0.0.1"}}));
    // An empty list is valid input: the rewrite reports Done and leaves no rows.
    ASSERT_EQ(WriteConnectedTable(db, ref.ClientDbList, {}), TableWrite::Done);
    EXPECT_TRUE(Table().empty());
}

TEST_F(ConnectedTableTest, UpdateReplacesOnlyTheRowsOfTheGivenSockets)
{
    ASSERT_EQ(WriteConnectedTable(db, ref.ClientDbList, {{-1, kNoon, 7, "10.0.0.2"}, {1, kNoon, 9, "10.0.0.1"}}),
              TableWrite::Done);
    // Socket 7 logged in, socket 9 closed, socket 11 is new.
    ASSERT_EQ(UpdateConnectedRows(db, ref.ClientDbList, {7, 9, 11},
                                  {{2, kNoon, 7, "10.0.0.2"}, {-1, kNoon + 1, 11, "10.0.0.3"}}),
              TableWrite::Done);
    // Socket 7's row now names client 2, socket 9 went because it was listed without a new row,
    // and socket 11 was inserted although it had nothing to delete.
    EXPECT_EQ(Table(), (std::vector<Row>{{"2", "Такси-2", "2026-03-01 12:00:00", "7", "10.0.0.2"},
                                         {"-1", "<not found>", "2026-03-01 12:00:01", "11", "10.0.0.3"}}));
    // Only removals; other rows stay.
    ASSERT_EQ(UpdateConnectedRows(db, ref.ClientDbList, {11}, {}), TableWrite::Done);
    EXPECT_EQ(Table().size(), 1u);
    // A failed insert keeps the rows the delete would have removed.
    tdb->Exec("ALTER TABLE velto_connected ADD CONSTRAINT no_bad CHECK (\"FromAddr\" <> 'bad')");
    // Delete and insert stand or fall together: the row for client 3 breaks the constraint, so
    // client 2's row on socket 7 must survive.
    EXPECT_EQ(UpdateConnectedRows(db, ref.ClientDbList, {7}, {{3, kNoon, 7, "bad"}}), TableWrite::Failed);
    EXPECT_EQ(Table(), (std::vector<Row>{{"2", "Такси-2", "2026-03-01 12:00:00", "7", "10.0.0.2"}}));
}

TEST_F(ConnectedTableTest, AFailedInsertIsLoggedWithItsStatementAndStoresNothing)
{
    ASSERT_EQ(WriteConnectedTable(db, ref.ClientDbList, {{1, kNoon, 12, "10.0.0.1"}}), TableWrite::Done);
    tdb->Exec("ALTER TABLE velto_connected ADD CONSTRAINT no_bad CHECK (\"FromAddr\" <> 'bad')");
    size_t mark = LogMark();
    // The first row alone would be accepted. One row left afterwards means that it was undone with
    // the bad one and that the old row was not lost.
    EXPECT_EQ(WriteConnectedTable(db, ref.ClientDbList, {{2, kNoon, 7, "10.0.0.2"}, {3, kNoon, 8, "bad"}}),
              TableWrite::Failed);
    EXPECT_NE(LogSince(mark).find("ERR:     SQLQuery 'INSERT INTO \"velto_connected\""), std::string::npos);
    EXPECT_EQ(Table().size(), 1u); // the previous rows stay
}
} // namespace
