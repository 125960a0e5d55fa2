/*
 * Reads and edits INI text without parsing it into a model. TIniFile holds the whole file as one
 * string, and each lookup or change splits it into lines again, so the text is the only state and
 * whatever Set does not touch stays byte for byte. Changes reach the disk only through Save. The
 * two number readers at the end are independent of the class and differ in strictness.
 */
#include "host/base/IniFile.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Offsets into the text rather than a copy, so that Set can replace or insert at the exact place.
// They are stale once the text changes.
struct Line {
    size_t begin, end; // end excludes the line break
};

std::vector<Line> SplitLines(const std::string& text)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        // Leaves out the carriage return too: "a=1\r\n" gives the range 0 to 3, so replacing the
        // line keeps its line break.
        size_t contentEnd = end > pos && text[end - 1] == '\r' ? end - 1 : end;
        lines.push_back({pos, contentEnd});
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Section name of a "[name]" line, or nothing.
std::optional<std::string> SectionOf(const std::string& line)
{
    std::string t = Trim(line);
    // The closing bracket must be the last non-blank character: "[a] ; note" is no header.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        return Trim(t.substr(1, t.size() - 2));
    return std::nullopt;
}

// Key of a "key=value" line, or nothing (comments and blank lines have none).
std::optional<std::string> KeyOf(const std::string& line, std::string* value = nullptr)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return std::nullopt;
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    // Split at the first "=", so a value may hold more of them: "a=b=c" gives the key "a" and the
    // value "b=c".
    if (value)
        *value = Trim(t.substr(eq + 1));
    return Trim(t.substr(0, eq));
}
} // namespace

bool TIniFile::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        text_.clear();
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text_ = s.str();
    return true;
}

bool TIniFile::Save(const std::string& path) const
{
    // In the same folder as the target, because rename cannot cross file systems.
    std::string tmp = path + ".tmp";
    struct stat st {};
    bool existed = ::stat(path.c_str(), &st) == 0;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text_;
        // A failed write, such as on a full disk, returns before the rename and leaves the old
        // file whole.
        if (!out.flush())
            return false;
    }
    // Set before the rename, so the new file never stands under the real name with other
    // permissions. The mask drops the file type bits.
    if (existed)
        ::chmod(tmp.c_str(), st.st_mode & 07777);
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::optional<std::string> TIniFile::Get(const std::string& section, const std::string& key) const
{
    // Keys above the first header are in no section, so they are not found even when section is
    // "". With duplicates the first match wins.
    bool inSection = false;
    for (const Line& l : SplitLines(text_)) {
        std::string line = text_.substr(l.begin, l.end - l.begin);
        if (auto s = SectionOf(line)) {
            inSection = SameName(*s, section);
            continue;
        }
        std::string value;
        if (inSection) {
            auto k = KeyOf(line, &value);
            if (k && SameName(*k, key))
                return value;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> TIniFile::Entries() const
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::string section;
    for (const Line& l : SplitLines(text_)) {
        std::string line = text_.substr(l.begin, l.end - l.begin);
        if (auto s = SectionOf(line))
            section = *s;
        else if (auto k = KeyOf(line))
            entries.emplace_back(section, *k);
    }
    return entries;
}

bool TIniFile::HasSection(const std::string& section) const
{
    for (const Line& l : SplitLines(text_))
        if (auto s = SectionOf(text_.substr(l.begin, l.end - l.begin)); s && SameName(*s, section))
            return true;
    return false;
}

void TIniFile::Set(const std::string& section, const std::string& key, const std::string& value)
{
    // One CRLF anywhere in the text makes the added lines end in CRLF as well.
    const std::string eol = text_.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string entry = key + "=" + value;
    bool inSection = false;
    size_t insertAt = std::string::npos; // after the last non-blank line of the section
    for (const Line& l : SplitLines(text_)) {
        std::string line = text_.substr(l.begin, l.end - l.begin);
        if (auto s = SectionOf(line)) {
            // Only the first section of that name is searched. A key added there comes before a
            // same-named one in a later repeat of the section, so Get finds the new value.
            if (inSection)
                break;
            inSection = SameName(*s, section);
            if (inSection)
                insertAt = l.end;
            continue;
        }
        if (!inSection)
            continue;
        auto k = KeyOf(line);
        if (k && SameName(*k, key)) {
            // Returns at once, as the remaining offsets no longer fit the text. The key takes the
            // caller's spelling.
            text_.replace(l.begin, l.end - l.begin, entry);
            return;
        }
        // Blank lines before the next header stay below the new key: adding y=2 to
        // "[A]\nx=1\n\n[B]" inserts at offset 7 and gives "[A]\nx=1\ny=2\n\n[B]".
        if (!Trim(line).empty())
            insertAt = l.end;
    }
    if (insertAt != std::string::npos) {
        text_.insert(insertAt, eol + entry);
        return;
    }
    // A last line without a line break would otherwise run into the new header.
    if (!text_.empty() && text_.back() != '\n')
        text_ += eol;
    text_ += "[" + section + "]" + eol + entry + eol;
}

int IniInt(const std::string& text)
{
    long long v = 0;
    size_t i = 0;
    std::string t = text;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
        ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        neg = t[i++] == '-';
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) {
        v = v * 10 + (t[i] - '0');
        // Tested after each digit, so v cannot overflow. Larger numbers read as 0, and so does
        // -2147483648, since the sign is applied later.
        if (v > 0x7fffffffLL)
            return 0;
    }
    return static_cast<int>(neg ? -v : v);
}

std::optional<long long> IniStrictNumber(const std::string& text)
{
    const std::string t = Trim(text);
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        neg = t[i++] == '-';
    // A lone sign or an empty text is no number. Eighteen digits fit in a long long, so the loop
    // needs no overflow test; leading zeros count as digits.
    if (i == t.size() || t.size() - i > 18)
        return std::nullopt;
    long long v = 0;
    for (; i < t.size(); ++i) {
        // "12a" gives nothing here, where IniInt reads 12.
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
            return std::nullopt;
        v = v * 10 + (t[i] - '0');
    }
    return neg ? -v : v;
}
