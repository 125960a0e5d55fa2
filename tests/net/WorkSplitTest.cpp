// The split of a pass's sends over helper threads: every index is worked
// once, by whichever thread takes it, and Run returns only when all are done,
// whether the helpers are quick, slow to wake, or the work is uneven.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net/WorkSplit.h"

class WorkSplitHelpers : public ::testing::TestWithParam<size_t> {};

TEST_P(WorkSplitHelpers, EveryIndexOnceAndDoneOnReturn)
{
    TWorkSplit split(GetParam());
    // Counts around the chunk size, one large; run after run on the same helpers.
    const size_t counts[] = {0, 1, TWorkSplit::kChunk - 1, TWorkSplit::kChunk, TWorkSplit::kChunk + 1, 1000, 10007};
    for (int round = 0; round < 50; ++round) {
        for (size_t count : counts) {
            std::vector<std::atomic<int>> calls(count);
            std::atomic<size_t> done{0};
            split.Run(count, [&](size_t i) {
                // Uneven work: some indexes are slow, as a send to a full socket is.
                if (i % 97 == 0 && round % 10 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                calls[i].fetch_add(1);
                done.fetch_add(1);
            });
            ASSERT_EQ(done.load(), count) << "round " << round << " count " << count;
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(calls[i].load(), 1) << "index " << i << " of " << count;
        }
    }
}

TEST_P(WorkSplitHelpers, EveryThreadSharesALongRun)
{
    TWorkSplit split(GetParam());
    const auto caller = std::this_thread::get_id();
    std::atomic<size_t> onCaller{0}, onHelpers{0};
    std::mutex lock;
    std::set<std::thread::id> helpers;
    split.Run(8000, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (std::this_thread::get_id() == caller) {
            onCaller.fetch_add(1);
            return;
        }
        onHelpers.fetch_add(1);
        std::lock_guard<std::mutex> g(lock);
        helpers.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(onCaller.load() + onHelpers.load(), 8000u);
    EXPECT_GT(onCaller.load(), 0u);
    EXPECT_EQ(helpers.size(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(WorkSplit, WorkSplitHelpers, ::testing::Values(size_t{1}, size_t{3}));
