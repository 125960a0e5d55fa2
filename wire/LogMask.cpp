#include "wire/LogMask.h"

#include <algorithm>
#include <array>

#include "log/LogPrivacy.h"
#include "wire/HexDigit.h"

namespace {
constexpr std::string_view kSecretKey = "PassHash";
// A customer's phone, addresses, remarks, vehicle (as stored and as command 8
// names it) and positions.
constexpr std::array<std::string_view, 14> kPersonalKeys{"ClientPhone",    "StreetFrom",   "AdditionalFrom",
                                                         "StreetTo",       "AdditionalTo", "Comment",
                                                         "CarDescription", "CarGovNumber", "FullDescription",
                                                         "GovNumber",      "LatitudeFrom", "LongitudeFrom",
                                                         "LatitudeTo",     "LongitudeTo"};
constexpr size_t kLongestKey = std::string_view("FullDescription").size();
// The longest a key can be written and still be a hidden one: every byte as \uXXXX.
constexpr size_t kMaxKeyText = 6 * kLongestKey;

bool Hidden(const std::string& key, bool personal)
{
    if (key == kSecretKey)
        return true;
    return personal && std::find(kPersonalKeys.begin(), kPersonalKeys.end(), key) != kPersonalKeys.end();
}

// Decodes the short JSON string whose opening quote is at `open`. Returns the
// position of its closing quote, or npos when it is not a string or is longer
// than any way of writing the secret's key.
size_t ReadKey(std::string_view text, size_t open, std::string& key)
{
    key.clear();
    for (size_t i = open + 1; i < text.size() && i - open <= kMaxKeyText + 1;) {
        const char c = text[i];
        if (c == '"')
            return i;
        if (c != '\\') {
            key.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= text.size())
            return std::string_view::npos;
        const char e = text[i + 1];
        if (e == 'u') {
            if (i + 6 > text.size())
                return std::string_view::npos;
            unsigned value = 0;
            for (size_t k = i + 2; k < i + 6; ++k) {
                const int d = HexDigit(text[k]);
                if (d < 0)
                    return std::string_view::npos;
                value = value * 16 + static_cast<unsigned>(d);
            }
            // Anything beyond ASCII cannot be part of the key.
            key.push_back(value < 0x80 ? static_cast<char>(value) : '\x80');
            i += 6;
            continue;
        }
        switch (e) {
        case '"':
        case '\\':
        case '/': key.push_back(e); break;
        case 'b': key.push_back('\b'); break;
        case 'f': key.push_back('\f'); break;
        case 'n': key.push_back('\n'); break;
        case 'r': key.push_back('\r'); break;
        case 't': key.push_back('\t'); break;
        default: return std::string_view::npos;
        }
        i += 2;
    }
    return std::string_view::npos;
}

bool IsSpaceOrColon(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':'; }

// The end of the value that starts at pos: a string's content up to its
// closing quote, an array or object to its matching bracket, anything else
// up to the next ',' or '}'. The end of the text when it is cut short.
size_t ValueEnd(std::string_view text, size_t pos)
{
    if (pos < text.size() && text[pos] == '"') {
        size_t end = pos + 1;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        return end < text.size() ? end : text.size();
    }
    int depth = 0;
    for (size_t end = pos; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '"' && depth > 0) {
            for (++end; end < text.size() && text[end] != '"';)
                end += text[end] == '\\' ? 2 : 1;
            if (end >= text.size())
                return text.size();
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0)
                return end;
            if (--depth == 0)
                return end + 1;
        } else if (c == ',' && depth == 0) {
            return end;
        }
    }
    return text.size();
}
} // namespace

namespace {
std::string HideValues(std::string_view text, bool personal)
{
    std::string out(text);
    std::string key;
    // Every quote may open the key: a raw chunk can begin inside a string, so
    // counting quotes from the start would not tell keys from values.
    for (size_t at = out.find('"'); at != std::string::npos;) {
        const size_t close = ReadKey(out, at, key);
        if (close == std::string::npos || !Hidden(key, personal)) {
            at = out.find('"', at + 1);
            continue;
        }
        size_t pos = close + 1;
        while (pos < out.size() && IsSpaceOrColon(out[pos]))
            ++pos;
        const size_t begin = pos < out.size() && out[pos] == '"' ? pos + 1 : pos;
        const size_t end = ValueEnd(out, pos);
        out.erase(begin, end - begin);
        at = out.find('"', begin);
    }
    return out;
}
} // namespace

std::string HidePassHash(std::string_view text) { return HideValues(text, false); }

std::string HidePersonal(std::string_view text) { return HideValues(text, true); }

std::string MaskLogged(std::string_view text) { return HideValues(text, !LogPersonalData()); }
