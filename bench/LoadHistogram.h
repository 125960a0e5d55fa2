// Latency histogram in the manner of HdrHistogram: log-linear buckets (128 per
// power of two, under 1% error), fixed memory, percentiles read from counts.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

// Counts latencies in nanoseconds into fixed buckets whose width doubles with each power of two,
// so memory stays the same however many values are recorded. Record files a value under the index
// that Bucket computes, Merge adds another histogram count by count, and Percentile walks the
// counts upward and turns the bucket where it stops back into a value through UpperEdge. The exact
// maximum is kept beside the counts.
class TLatencyHistogram {
public:
    void Record(int64_t ns)
    {
        if (ns < 0)
            ns = 0;
        ++counts_[Bucket(static_cast<uint64_t>(ns))];
        ++total_;
        max_ = std::max(max_, ns);
    }
    void Merge(const TLatencyHistogram& other)
    {
        for (size_t i = 0; i < counts_.size(); ++i)
            counts_[i] += other.counts_[i];
        total_ += other.total_;
        max_ = std::max(max_, other.max_);
    }
    uint64_t Count() const { return total_; }
    int64_t Max() const { return max_; }
    // The value below which `fraction` of the recorded values lie (upper bucket edge).
    int64_t Percentile(double fraction) const
    {
        if (total_ == 0)
            return 0;
        uint64_t want = static_cast<uint64_t>(fraction * static_cast<double>(total_) + 0.5);
        // At least 1: a rank of 0 would stop at bucket 0 even if it is empty.
        want = std::clamp<uint64_t>(want, 1, total_);
        uint64_t seen = 0;
        for (size_t i = 0; i < counts_.size(); ++i) {
            seen += counts_[i];
            // The edge can exceed what was recorded: a lone 1000 shares the bucket 1000..1003, and
            // the cap gives back 1000.
            if (seen >= want)
                return std::min<int64_t>(UpperEdge(i), max_);
        }
        return max_;
    }

private:
    static constexpr int kSubBits = 7; // 128 linear steps per power of two
    static constexpr size_t kBuckets = (64 - kSubBits + 1) << kSubBits;

    static size_t Bucket(uint64_t v)
    {
        if (v < (1u << kSubBits))
            return static_cast<size_t>(v);
        const int top = 63 - std::countl_zero(v); // >= kSubBits
        const int shift = top - kSubBits;
        // For 1000, top is 9 and shift 2; 1000 >> 2 is 250, 122 without its leading bit, so the
        // index is 3 * 128 + 122 = 506.
        const uint64_t sub = (v >> shift) & ((1u << kSubBits) - 1);
        return (static_cast<size_t>(shift + 1) << kSubBits) + sub;
    }
    static int64_t UpperEdge(size_t bucket)
    {
        const size_t group = bucket >> kSubBits;
        const uint64_t sub = bucket & ((1u << kSubBits) - 1);
        if (group == 0)
            return static_cast<int64_t>(sub);
        const int shift = static_cast<int>(group) - 1;
        return static_cast<int64_t>((((1ull << kSubBits) | sub) + 1) << shift) - 1;
    }

    std::array<uint64_t, kBuckets> counts_{};
    uint64_t total_ = 0;
    int64_t max_ = 0;
};
