// The push queue of one connection on its own: what a pass takes, what a
// hold keeps back, and what a reply may not overtake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/PushQueue.h"

namespace {

// The line a sender got, without its 0x08.
std::string Line(const SharedText& text) { return text->substr(0, text->size() - 1); }

std::vector<std::string> TakeAll(PushQueue& queue, bool* more = nullptr)
{
    std::vector<std::string> got;
    const bool left = queue.Take([&](const SharedText& line) { got.emplace_back(Line(line)); });
    if (more)
        *more = left;
    queue.Compact();
    return got;
}

std::string Push(size_t n, size_t size) { return std::to_string(n) + ":" + std::string(size, 'x'); }

struct TakeCase {
    const char* name;
    std::vector<size_t> sizes;
    // Pushes each pass takes, until the queue is empty.
    std::vector<size_t> takenPerPass;
};

class PushQueueTake : public ::testing::TestWithParam<TakeCase> {};

// Deferred one by one, or all at once as a login's offers are: the same queue.
TEST_P(PushQueueTake, LeavesInOrderWithinTheBudgetOfAPass)
{
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "deferred together" : "deferred one by one");
        PushQueue queue;
        std::vector<std::string> all;
        std::vector<SharedText> lines;
        for (size_t size : GetParam().sizes) {
            all.push_back(Push(all.size(), size));
            if (together)
                lines.push_back(MakeSharedLine(all.back()));
            else
                queue.Defer(all.back(), -1);
        }
        if (together)
            queue.Defer(lines, -1);
        std::vector<std::string> got;
        for (size_t i = 0; i < GetParam().takenPerPass.size(); ++i) {
            bool more = false;
            const std::vector<std::string> pass = TakeAll(queue, &more);
            EXPECT_EQ(pass.size(), GetParam().takenPerPass[i]) << "pass " << i;
            EXPECT_EQ(more, i + 1 < GetParam().takenPerPass.size()) << "pass " << i;
            got.insert(got.end(), pass.begin(), pass.end());
            // What is still pending is exactly the pushes not taken yet.
            std::string rest;
            for (size_t k = got.size(); k < all.size(); ++k)
                rest += all[k] + "\x08";
            EXPECT_EQ(queue.PendingText(), rest) << "pass " << i;
            EXPECT_EQ(queue.PendingBytes(), rest.size());
        }
        EXPECT_EQ(got, all);
        EXPECT_TRUE(queue.Empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, PushQueueTake,
    ::testing::Values(TakeCase{"Empty", {}, {0}}, TakeCase{"SmallOnesInOnePass", {10, 10, 10}, {3}},
                      // larger than the budget: it leaves alone; then three of 20 000 fit into 64 KiB
                      TakeCase{"OneLargerThanTheBudget", {70000, 20000, 20000, 20000, 20000, 20000}, {1, 3, 2}},
                      // half of 400 KB, half of 200 KB, then 64 KiB, then the rest
                      TakeCase{"HalfOfALongQueue", std::vector<size_t>(40, 10000), {20, 10, 6, 4}},
                      TakeCase{"EmptyPush", {0, 0}, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PushQueue, CompactKeepsThePendingPushesAndFreesADrainedBuffer)
{
    // 400 KB: the first pass takes half of it.
    PushQueue queue;
    for (int i = 0; i < 200; ++i)
        queue.Defer(Push(i, 2000), -1);
    const size_t large = queue.Capacity();
    TakeAll(queue);
    EXPECT_EQ(queue.PendingText(), [] {
        std::string rest;
        for (int i = 100; i < 200; ++i)
            rest += Push(i, 2000) + "\x08";
        return rest;
    }());
    while (!queue.Empty())
        TakeAll(queue);
    EXPECT_LT(queue.Capacity(), large);
    EXPECT_LE(queue.Capacity(), 4096u);
    // A push deferred after the drain is all that is pending.
    queue.Defer("next", -1);
    EXPECT_EQ(queue.PendingText(), "next\x08");
}

struct HoldCase {
    const char* name;
    int holdMs;
    size_t bytes;
    int64_t ageMs;
    bool held;
};

class PushQueueHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(PushQueueHold, KeepsYoungSmallQueuesBack)
{
    const HoldCase& c = GetParam();
    PushQueue queue;
    queue.Defer(std::string(c.bytes - 1, 'p'), 1000);
    EXPECT_EQ(queue.Hold(1000 + c.ageMs, c.holdMs), c.held);
    EXPECT_EQ(queue.HasReady(), c.held);
    if (c.held) {
        EXPECT_EQ(queue.HeldSinceMs(), 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Ages, PushQueueHold,
                         ::testing::Values(HoldCase{"NoHold", 0, 10, 0, false}, HoldCase{"Young", 200, 10, 199, true},
                                           HoldCase{"OldEnough", 200, 10, 200, false},
                                           HoldCase{"JustBelowTheHeldBytes", 200, PushQueue::kHeldBytes - 1, 0, true},
                                           HoldCase{"AtTheHeldBytes", 200, PushQueue::kHeldBytes, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PushQueue, ReleaseHandsOnOnlyWhatWasReadyAndRestartsTheHold)
{
    PushQueue queue;
    queue.Defer("one", 1000);
    queue.Defer("two", 1010);
    EXPECT_EQ(queue.HeldSinceMs(), 1000) << "the hold counts from the oldest push";
    ASSERT_TRUE(queue.Hold(1050, 200));
    // This pass's commands defer one more, then a reply is about to go.
    queue.Defer("three", 1060);
    std::vector<std::string> got;
    queue.ReleaseReady(1070, [&](const SharedText& line) { got.emplace_back(Line(line)); });
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(queue.HasReady());
    EXPECT_EQ(queue.PendingText(), "three\x08");
    EXPECT_EQ(queue.HeldSinceMs(), 1070);
    EXPECT_TRUE(queue.Hold(1100, 200));

    // With nothing ready, a release hands on nothing.
    PushQueue idle;
    idle.Defer("late", 1000);
    got.clear();
    idle.ReleaseReady(1001, [&](const SharedText& line) { got.emplace_back(Line(line)); });
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(idle.PendingText(), "late\x08");
}

TEST(PushQueue, ADrainedQueueStartsANewHoldWithItsNextPush)
{
    PushQueue queue;
    queue.Defer("a", 1000);
    ASSERT_FALSE(queue.Hold(1300, 200));
    TakeAll(queue);
    EXPECT_EQ(queue.HeldSinceMs(), -1);
    queue.Defer("b", 2000);
    EXPECT_EQ(queue.HeldSinceMs(), 2000);
    EXPECT_TRUE(queue.Hold(2100, 200));
    TakeAll(queue);
    std::vector<SharedText> several{MakeSharedLine("c"), MakeSharedLine("d")};
    queue.Defer(several, 3000);
    EXPECT_EQ(queue.HeldSinceMs(), 3000);
    EXPECT_EQ(queue.PendingText(), std::string("c\x08") + "d\x08");
}

} // namespace
