// The output of one connection as pieces: whatever mix of copied and shared
// pieces goes in, and however the socket takes it, the same bytes come out
// in order, and a shared line is never copied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/OutputQueue.h"

namespace {

// Drains the queue as a socket would that takes `chunk` bytes per call.
std::string Drain(OutputQueue& queue, size_t chunk)
{
    std::string out;
    while (!queue.Empty()) {
        iovec parts[4];
        const int n = queue.Gather(parts, 4);
        EXPECT_GT(n, 0);
        size_t took = 0;
        for (int i = 0; i < n && took < chunk; ++i) {
            const size_t part = std::min(parts[i].iov_len, chunk - took);
            out.append(static_cast<const char*>(parts[i].iov_base), part);
            took += part;
        }
        queue.Consume(took);
    }
    return out;
}

class OutputQueueDrain : public ::testing::TestWithParam<size_t> {};

TEST_P(OutputQueueDrain, BytesLeaveInOrderWhateverTheSocketTakes)
{
    const SharedText shared = MakeSharedLine("offer");
    std::string big(10000, 'b');
    OutputQueue queue;
    queue.Append("reply1\x08");
    queue.Append("reply2\x08"); // joins the piece before
    queue.Append(shared);
    queue.Append(big);
    queue.Append(shared);
    queue.Append("tail\x08");
    const std::string want = "reply1\x08reply2\x08offer\x08" + big + "offer\x08tail\x08";
    EXPECT_EQ(queue.Bytes(), want.size());
    EXPECT_EQ(queue.Text(), want);
    EXPECT_EQ(Drain(queue, GetParam()), want);
    EXPECT_EQ(queue.Bytes(), 0u);
    EXPECT_EQ(shared.use_count(), 1) << "the queue let go of the shared line";
}

INSTANTIATE_TEST_SUITE_P(Chunks, OutputQueueDrain, ::testing::Values(1, 3, 7, 4096, 1 << 20));

TEST(OutputQueue, SpliceMovesPiecesBehindWhatWaitsAndKeepsAPartlySentFront)
{
    const SharedText shared = MakeSharedLine("push");
    OutputQueue engine;
    engine.Append("first\x08");
    OutputQueue session;
    session.Append(shared);
    session.Append("reply\x08");
    engine.Splice(session);
    EXPECT_TRUE(session.Empty());
    EXPECT_EQ(engine.Text(), "first\x08push\x08reply\x08");

    // A queue whose front is partly sent hands on only what is left.
    OutputQueue partly;
    partly.Append(shared);
    partly.Consume(2);
    OutputQueue into;
    into.Splice(partly);
    EXPECT_EQ(into.Text(), "sh\x08");
    EXPECT_EQ(into.Front(), "sh\x08");

    // The shared line itself sits in the queue, not a copy of it.
    OutputQueue one;
    one.Append(shared);
    iovec part;
    ASSERT_EQ(one.Gather(&part, 1), 1);
    EXPECT_EQ(part.iov_base, static_cast<const void*>(shared->data()));
}

TEST(OutputQueue, SharedLinesLoseCarriageReturnsAndLineFeeds)
{
    EXPECT_EQ(*MakeSharedLine("a\r\nb\nc\r"), "abc\x08");
    EXPECT_EQ(*MakeSharedLine(""), "\x08");
}

} // namespace
