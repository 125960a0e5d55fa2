#include "wire/JsonText.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include <json/reader.h>

namespace {

void AppendQuoted(std::string& out, const char* begin, const char* end)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    const char* plain = begin;
    for (const char* c = begin; c != end; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue; // UTF-8 and the rest of ASCII pass unchanged
        out.append(plain, c);
        plain = c + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    out.append(plain, end);
    out += '"';
}

void AppendReal(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "null" : value < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%.16g", value);
    const std::string_view written(text, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t start = out.size();
    out += written;
    // A decimal comma of the C library's locale becomes the point JSON needs.
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == ',')
            out[i] = '.';
    // A real stays recognisable as one: 15 is written "15.0".
    if (written.find_first_of(".,e") == std::string_view::npos)
        out += ".0";
}

void AppendValue(std::string& out, const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: out += std::to_string(value.asLargestInt()); break;
    case Json::uintValue: out += std::to_string(value.asLargestUInt()); break;
    case Json::realValue: AppendReal(out, value.asDouble()); break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end))
            AppendQuoted(out, begin, end);
        break;
    }
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::arrayValue: {
        out += '[';
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ',';
            AppendValue(out, value[i]);
        }
        out += ']';
        break;
    }
    case Json::objectValue: {
        out += '{';
        bool first = true;
        // The member map keeps its keys in ascending byte order.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            const char* nameEnd = nullptr;
            const char* name = it.memberName(&nameEnd);
            AppendQuoted(out, name, nameEnd);
            out += ':';
            AppendValue(out, *it);
        }
        out += '}';
        break;
    }
    }
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text)
{
    AppendQuoted(out, text.data(), text.data() + text.size());
}

void AppendJsonReal(std::string& out, double value) { AppendReal(out, value); }

std::string WriteJson(const Json::Value& value)
{
    // Written here rather than by the library's stream writer: each offer and
    // update is serialised on the network thread, and the stream writer cost
    // several times as much for the same bytes.
    std::string out;
    out.reserve(512);
    AppendValue(out, value);
    return out;
}

namespace {

// Whether arrays and objects nest deeper than the limit anywhere in the text
// (brackets inside strings do not count). The reader recurses once per level
// and throws at its own limit; a line is refused here before it gets there.
bool NestsDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::unique_ptr<Json::CharReader> MakeReader()
{
    Json::CharReaderBuilder builder;
    // Above kMaxJsonDepth, so that only the scan decides; a second guard.
    builder["stackLimit"] = kMaxJsonDepth + 16;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

} // namespace

bool ParseJson(std::string_view text, Json::Value& out)
{
    if (NestsDeeperThan(text, kMaxJsonDepth))
        return false;
    thread_local std::unique_ptr<Json::CharReader> reader = MakeReader();
    Json::Value parsed;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
            return false;
    } catch (...) {
        // The reader throws at its depth limit: that is no JSON for us either.
        return false;
    }
    out = std::move(parsed);
    return true;
}
