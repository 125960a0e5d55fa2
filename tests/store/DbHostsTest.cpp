// DBAddr and DBPort as lists: what a connect accepts, and the part of a list
// a connect that skips a silent host goes on with.
#include <gtest/gtest.h>

#include "store/DbHosts.h"

namespace {

struct ListCase {
    const char* hosts;
    const char* ports;
    // Whether CheckDbHosts must return an empty result, which is how it accepts both lists. The
    // wording of a refusal is not compared here.
    bool usable;
};

class DbHostListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(DbHostListTest, ListsAreCheckedBeforeAnyConnect)
{
    const ListCase& c = GetParam();
    EXPECT_EQ(CheckDbHosts(c.hosts, c.ports).empty(), c.usable) << c.hosts << " / " << c.ports;
}

// ListCase keeps bare pointers, so the strings built at run time need static storage to outlive
// the cases.
const std::string kLongHost(256, 'a');
// One host more than the eight-name list accepted below.
const std::string kNineHosts = "a,b,c,d,e,f,g,h,i";

// Ports may be one for all hosts, one per host, or left empty; two ports for three hosts are
// refused. Ports 0 and 65536 lie just outside the range.
INSTANTIATE_TEST_SUITE_P(
    Lists, DbHostListTest,
    ::testing::Values(ListCase{"127.0.0.1", "5432", true}, ListCase{"db1,db2", "5432,5433", true},
                      ListCase{"db1,db2,db3", "5432", true}, ListCase{"db1,db2", "", true},
                      ListCase{"/run/postgresql", "5432", true}, ListCase{"a,b,c,d,e,f,g,h", "1", true},
                      ListCase{"db1,db2", "5432,5433,5434", false}, ListCase{"db1,db2,db3", "5432,5433", false},
                      ListCase{"db1,,db2", "5432", false}, ListCase{"", "5432", false}, ListCase{"db1,", "5432", false},
                      ListCase{"db1, db2", "5432", false}, ListCase{"db1\n", "5432", false},
                      ListCase{"db1", "0", false}, ListCase{"db1", "65536", false}, ListCase{"db1", "54 32", false},
                      ListCase{"db1,db2", "5432,", false}, ListCase{"db1", "port=1", false},
                      ListCase{"db1", "123456", false}, ListCase{kNineHosts.c_str(), "5432", false},
                      ListCase{kLongHost.c_str(), "5432", false}));

TEST(DbHostList, ARestOfTheListKeepsOnePortForAll)
{
    EXPECT_EQ(DbHostCount("127.0.0.1"), 1u);
    EXPECT_EQ(DbHostCount("a,b,c"), 3u);
    EXPECT_EQ(DbListFrom("a,b,c", 1), "b,c");
    EXPECT_EQ(DbListFrom("a,b,c", 2), "c");
    // A single entry survives any index because it serves every host, while in "5432,5433" index 1
    // drops the first port along with its host.
    EXPECT_EQ(DbListFrom("5432", 2), "5432");
    EXPECT_EQ(DbListFrom("5432,5433", 1), "5433");
}

} // namespace
