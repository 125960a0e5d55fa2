#include "exchange/TextLimits.h"

#include <cstdint>

namespace {

// Real addresses, phones and plates fit in 255 characters, a dispatcher's
// remark in 2000 and a message between services in 4000. Without limits one
// publication could carry megabytes to every partner of its city.
constexpr TextLimit kLimits[] = {
    {"StreetFrom", 255, true},      {"AdditionalFrom", 255, true}, {"StreetTo", 255, true},
    {"AdditionalTo", 255, true},    {"ClientPhone", 255, true},    {"Comment", 2000, true},
    {"FullDescription", 255, true}, {"GovNumber", 255, true},      {"MessageText", 4000, false},
};

} // namespace

const TextLimit* TextLimits(size_t& count)
{
    count = sizeof kLimits / sizeof kLimits[0];
    return kLimits;
}

const TextLimit* FindTextLimit(std::string_view key)
{
    for (const TextLimit& limit : kLimits)
        if (key == limit.key)
            return &limit;
    return nullptr;
}

long Utf8Length(std::string_view text)
{
    long count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char b = *p;
        int more = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++p;
            ++count;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            cp = b & 0x07;
        } else {
            return -1; // a continuation byte first, C0/C1 (always overlong), or past F4
        }
        if (end - p <= more)
            return -1;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        p += more + 1;
        ++count;
    }
    return count;
}

TextFault CheckText(std::string_view key, std::string_view text)
{
    const TextLimit* limit = FindTextLimit(key);
    if (!limit)
        return TextFault::None;
    // A limit in characters is never below a quarter of the bytes: a text
    // that long is refused before its bytes are walked.
    if (text.size() > 4 * limit->maxChars)
        return TextFault::TooLong;
    const long length = Utf8Length(text);
    if (length < 0)
        return TextFault::NotUtf8;
    if (static_cast<size_t>(length) > limit->maxChars)
        return TextFault::TooLong;
    if (limit->stored && text.find('\0') != std::string_view::npos)
        return TextFault::ZeroChar;
    return TextFault::None;
}

std::string TextFaultText(std::string_view key, std::string_view text)
{
    const std::string name(key);
    switch (CheckText(key, text)) {
    case TextFault::None: return {};
    case TextFault::TooLong:
        return "слишком длинный текст в поле " + name + " (больше " + std::to_string(FindTextLimit(key)->maxChars) +
               " символов)";
    case TextFault::NotUtf8: return "текст в поле " + name + " не в кодировке UTF-8";
    case TextFault::ZeroChar: return "недопустимый нулевой символ в поле " + name;
    }
    return {};
}

std::string FirstTextFault(std::initializer_list<std::pair<std::string_view, std::string_view>> texts)
{
    for (const auto& [key, text] : texts) {
        std::string fault = TextFaultText(key, text);
        if (!fault.empty())
            return fault;
    }
    return {};
}
