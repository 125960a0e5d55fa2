// The text form of protocol messages: one compact JSON object per message.
// Shared by the server and the client library so that both write the same bytes.
#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

// Compact text of a message tree: members in ascending byte order of their
// keys, no blanks, reals with 16 significant digits ("15.0" for whole ones),
// UTF-8 bytes passed through unescaped.
std::string WriteJson(const Json::Value& value);

// A string and a real as WriteJson writes them, for a writer that builds a
// message's text directly.
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonReal(std::string& out, double value);

// Arrays and objects nested deeper than this are not JSON to us: the
// protocol nests a few levels at most.
constexpr int kMaxJsonDepth = 64;

// Parses one received line; false (and `out` untouched) when it is not JSON,
// nests deeper than kMaxJsonDepth, or the reader fails in any way. Never throws.
bool ParseJson(std::string_view text, Json::Value& out);
