// The transitions of a connect (NextConnectState), without a database: the
// connects themselves are tested against a real one in ConnectionTest and
// DeadlineTest.
#include <gtest/gtest.h>

#include "store/DbConnect.h"

namespace {
using S = ConnectState;
using E = ConnectEvent;

const char* Name(S s)
{
    switch (s) {
    case S::Opening: return "Opening";
    case S::EndingAbandoned: return "EndingAbandoned";
    case S::ProbingTables: return "ProbingTables";
    case S::ReadingServerStart: return "ReadingServerStart";
    case S::Connected: return "Connected";
    case S::Failed: return "Failed";
    }
    return "?";
}

const S kAllStates[] = {S::Opening,   S::EndingAbandoned, S::ProbingTables, S::ReadingServerStart,
                        S::Connected, S::Failed};
const E kAllEvents[] = {E::Opened, E::Answered, E::Refused, E::Broken, E::TimedOut};

TEST(ConnectStateTest, TransitionTable)
{
    struct Case {
        S from;
        E event;
        bool abandoned, refused;
        S to;
    } cases[] = {
        // Opened: an abandoned backend is ended first, when one is known.
        {S::Opening, E::Opened, false, false, S::ProbingTables},
        {S::Opening, E::Opened, true, false, S::EndingAbandoned},
        // Ending it is worth a try, never a condition.
        {S::EndingAbandoned, E::Answered, true, false, S::ProbingTables},
        {S::EndingAbandoned, E::Refused, true, false, S::ProbingTables},
        // A refused probe still reads the start time; the connect fails after it.
        {S::ProbingTables, E::Answered, false, false, S::ReadingServerStart},
        {S::ProbingTables, E::Refused, false, false, S::ReadingServerStart},
        {S::ReadingServerStart, E::Answered, false, false, S::Connected},
        {S::ReadingServerStart, E::Answered, false, true, S::Failed},
        {S::ReadingServerStart, E::Refused, false, false, S::Failed},
        // Events that do not belong to a state leave it where it is.
        {S::Opening, E::Answered, false, false, S::Opening},
        {S::Opening, E::Refused, false, false, S::Opening},
        {S::ProbingTables, E::Opened, false, false, S::ProbingTables},
        {S::ReadingServerStart, E::Opened, false, false, S::ReadingServerStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.from));
        EXPECT_EQ(Name(NextConnectState(c.from, c.event, ConnectFacts{c.abandoned, c.refused})), Name(c.to))
            << static_cast<int>(c.event);
    }
}

TEST(ConnectStateTest, BreaksAndDeadlinesFailEveryStateAndTheEndsStay)
{
    for (S s : kAllStates) {
        for (E e : kAllEvents) {
            for (bool abandoned : {false, true}) {
                SCOPED_TRACE(Name(s));
                const S next = NextConnectState(s, e, ConnectFacts{abandoned, false});
                if (s == S::Connected || s == S::Failed)
                    EXPECT_EQ(Name(next), Name(s)) << static_cast<int>(e);
                else if (e == E::Broken || e == E::TimedOut)
                    EXPECT_EQ(Name(next), Name(S::Failed)) << static_cast<int>(e);
            }
        }
    }
}
} // namespace
