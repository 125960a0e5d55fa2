// A small INI text reader and in-place updater. Updating a key keeps every
// other line, key, comment and section of the file as it was.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TIniFile {
public:
    // Reads the file; a missing file gives an empty text and false.
    bool Load(const std::string& path);
    // Writes the text through a temporary file and a rename, keeping the old mode.
    bool Save(const std::string& path) const;

    // Value of key in section (names compared without regard to case),
    // blanks around it removed; nothing when the key is not there.
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // Replaces the key's line, or adds it at the end of its section, or adds the section.
    void Set(const std::string& section, const std::string& key, const std::string& value);

    // Every key line as (section, key), in file order; keys above the first
    // section header have the section "".
    std::vector<std::pair<std::string, std::string>> Entries() const;
    // True when the file has a header of that section.
    bool HasSection(const std::string& section) const;

    const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
};

// A whole decimal number with blanks around it and an optional sign, nothing
// else; nothing when the text is not one or has more than 18 digits.
std::optional<long long> IniStrictNumber(const std::string& text);

// Reads a decimal integer the way the INI readers always did: leading digits
// (with an optional sign) count, anything else reads as 0.
int IniInt(const std::string& text);
