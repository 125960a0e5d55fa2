// The fuzz targets as plain functions: libFuzzer drives them through
// FuzzMain.cpp, and the ordinary test suite replays the seed corpus and every
// input a fuzzer has found (fuzz/regressions) through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Received bytes, cut into reads of varying size, through the transport's
// framing hook; the lines it hands on are compared with a plain model.
// Empty when every rule held, else what broke.
std::string FuzzFraming(const uint8_t* data, size_t size);

// One connection's lines through the exchange's command processor, without a
// database (every statement fails at once): JSON parse, the key reading rules,
// dispatch and each handler up to its first database work. The first byte
// chooses whether the connection is logged in, and as which client.
std::string FuzzEnvelope(const uint8_t* data, size_t size);
