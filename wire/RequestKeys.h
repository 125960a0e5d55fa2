// How every handler reads the keys of a request. A key is looked up with the
// empty text as its default and converted to the wanted type:
//   integer   JSON integer in the 32-bit range, a real in that range (fraction
//             cut off), true/false (1/0), null (0)
//   unsigned  non-negative integer up to 4294967295, a real from 0 to
//             4294967295 (fraction cut off), true/false, null
//   real      any number, true/false, null
//   string    a string, null (""), true/false ("true"/"false"); a number fails
// A missing key is the empty text: fine for strings, a failure for numbers.
// Every function returns false on a conversion failure and leaves `out` alone.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

bool ReadIntKey(const Json::Value& request, const char* key, int32_t& out);
bool ReadUIntKey(const Json::Value& request, const char* key, uint32_t& out);
bool ReadRealKey(const Json::Value& request, const char* key, double& out);
bool ReadStringKey(const Json::Value& request, const char* key, std::string& out);
