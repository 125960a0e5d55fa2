// The longest text a client may store or send on through each text key, and
// the check that every such text passes where it enters: valid UTF-8, no
// longer than its limit in characters (code points), and no zero character
// where the text goes into the database (a text column cannot hold one).
// One table for every handler; docs/security.md lists the same figures.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

struct TextLimit {
    const char* key;
    size_t maxChars;
    bool stored; // written into the database
};

// Every limited key; the limit of a key is the same in every command.
const TextLimit* TextLimits(size_t& count);
// The entry of the key, or null when the key has no limit.
const TextLimit* FindTextLimit(std::string_view key);

enum class TextFault { None, TooLong, NotUtf8, ZeroChar };

// Code points of valid UTF-8 text; -1 when the bytes are not valid UTF-8
// (overlong forms, surrogates, values past U+10FFFF and cut sequences included).
long Utf8Length(std::string_view text);

// How the text of the key breaks its rule (TextFault::None for a key without one).
TextFault CheckText(std::string_view key, std::string_view text);

// The words for the reply and the log: empty when the text is fine.
std::string TextFaultText(std::string_view key, std::string_view text);

// The words for the first of the (key, text) pairs that breaks its rule, or
// empty when all are fine: what a handler checks before anything is stored or sent.
std::string FirstTextFault(std::initializer_list<std::pair<std::string_view, std::string_view>> texts);
