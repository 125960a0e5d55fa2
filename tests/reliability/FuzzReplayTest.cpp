// Every seed and every input a fuzzer ever found goes through the fuzz targets
// in the ordinary suite (and under the sanitizers of the second build).
#include <gtest/gtest.h>

#include <filesystem>

#include "FuzzTargets.h"
#include "TestEnv.h"

namespace {

struct FuzzTarget {
    const char* name;
    std::string (*run)(const uint8_t*, size_t);
};

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, EveryStoredInputKeepsTheRules)
{
    const FuzzTarget& t = GetParam();
    int inputs = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        std::filesystem::path dir = std::filesystem::path(VELTO_SOURCE_DIR) / "fuzz" / kind / t.name;
        if (!std::filesystem::exists(dir))
            continue;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (!e.is_regular_file())
                continue;
            std::string bytes = ReadWholeFile(e.path().string());
            EXPECT_EQ(t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << e.path();
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 3) << "seed corpus of " << t.name << " missing";
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(FuzzTarget{"framing", &FuzzFraming}, FuzzTarget{"envelope", &FuzzEnvelope}),
                         [](const auto& info) { return std::string(info.param.name); });

// The framing model itself must see a difference: a split message is one line.
TEST(FuzzTargets, FramingAgreesWithTheModelOnSplitsAndFiller)
{
    const std::string cases[] = {
        std::string("\x01{\"a\":1}\x08\x00{\"b\":2}\x08", 16),
        std::string("\x00\x00\x00\x08\x08x\x00y\x08", 10),
        std::string("\xff") + std::string(5000, 'z') + "\x08" + std::string(3000, 'q'),
    };
    for (const std::string& c : cases)
        EXPECT_EQ(FuzzFraming(reinterpret_cast<const uint8_t*>(c.data()), c.size()), "");
}

} // namespace
