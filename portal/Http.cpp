/*
 * Splits URL-encoded text and Cookie headers into maps of names and values. ParseForm is strict
 * and gives up at the first fault, while ParseCookies skips what it can't use and leaves values
 * undecoded.
 */
#include "portal/Http.h"
#include "wire/HexDigit.h"

namespace {
bool Decode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '+') {
            out += ' ';
        } else if (in[i] == '%') {
            // Both hex digits must be present: "%4" at the end is refused, while "%2F" gives 2 *
            // 16 + 15 = 47, a slash.
            if (i + 2 >= in.size())
                return false;
            const int a = HexDigit(in[i + 1]), b = HexDigit(in[i + 2]);
            if (a < 0 || b < 0)
                return false;
            out += static_cast<char>(a * 16 + b);
            i += 2;
        } else {
            out += in[i];
        }
    }
    // The limit applies to decoded bytes, so 512 escapes, 1536 characters of input, still pass.
    return out.size() <= kMaxField;
}
} // namespace

bool ParseForm(const std::string& text, std::map<std::string, std::string>& out)
{
    out.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        const size_t eq = part.find('=');
        std::string name, value;
        // Splitting comes before decoding, so an escaped & or = stays inside its value. A part
        // without = gets an empty value.
        if (!Decode(part.substr(0, eq), name) || !Decode(eq == std::string::npos ? "" : part.substr(eq + 1), value))
            return false;
        // On failure out keeps the fields read so far; callers must not use them.
        if (out.size() >= kMaxFields || !out.emplace(name, value).second)
            return false;
    }
    return true;
}

std::map<std::string, std::string> ParseCookies(const std::string& header)
{
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < header.size() && out.size() < kMaxFields) {
        size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(start, end - start);
        start = end + 1;
        const size_t first = part.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        part.erase(0, first);
        const size_t eq = part.find('=');
        if (eq == std::string::npos)
            continue;
        out.emplace(part.substr(0, eq), part.substr(eq + 1, kMaxField));
    }
    return out;
}
