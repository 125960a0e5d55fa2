// libFuzzer entry: the target is chosen at build time (VELTO_FUZZ_TARGET).
#include <cstdio>
#include <cstdlib>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string failure = VELTO_FUZZ_TARGET(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "fuzz target rule broken: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
