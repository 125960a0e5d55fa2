/*
 * Scans the text of an SQL statement and flags which of its $n parameters carry a value for one of
 * twelve named columns. PersonalParameters makes one flag per parameter and hands the vector to
 * two scans: one pairs an INSERT's column list with its values by position, the other looks just
 * behind a quoted column name. Both work on characters rather than parsing SQL, and both only turn
 * flags on, so their order does not matter.
 */
#include "store/PersonalColumns.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {
constexpr std::array<std::string_view, 12> kPersonal{"ClientPhone",  "StreetFrom",    "AdditionalFrom", "StreetTo",
                                                     "AdditionalTo", "Comment",       "CarDescription", "CarGovNumber",
                                                     "LatitudeFrom", "LongitudeFrom", "LatitudeTo",     "LongitudeTo"};

// The cast matters: isdigit is undefined for a negative char, such as a byte of UTF-8 text where
// char is signed.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Marks every $n inside [begin, end) as personal.
void MarkParameters(std::string_view sql, size_t begin, size_t end, std::vector<bool>& out)
{
    for (size_t i = begin; i < end; ++i) {
        if (sql[i] != '$' || i + 1 >= end || !IsDigit(sql[i + 1]))
            continue;
        size_t n = 0;
        size_t j = i + 1;
        // The cap on n stops the sum long before it could overflow. Parameters count from 1, so
        // "$12" sets out[11], while $0 and numbers above the count are ignored.
        for (; j < end && IsDigit(sql[j]) && n < 100000; ++j)
            n = n * 10 + static_cast<size_t>(sql[j] - '0');
        if (n >= 1 && n <= out.size())
            out[n - 1] = true;
        i = j - 1;
    }
}

// Items of a comma list starting at `pos`, ended by a ')' or a FROM at depth 0:
// calls item(begin, end) for each. Returns the position after the list.
template <class F> size_t ForItems(std::string_view sql, size_t pos, F item)
{
    // Commas inside nested parentheses must not split an item: "$1, f($2, $3))" gives "$1" and "
    // f($2, $3)".
    int depth = 0;
    size_t begin = pos;
    for (size_t i = pos; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if ((c == ')' && depth == 0) || (depth == 0 && sql.compare(i, 6, " FROM ") == 0)) {
            item(begin, i);
            return i;
        } else if (c == ',' && depth == 0) {
            item(begin, i);
            begin = i + 1;
        }
    }
    // Text that ends before the list is closed still yields its last item.
    item(begin, sql.size());
    return sql.size();
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '"'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '"'))
        s.remove_suffix(1);
    return s;
}

// INSERT INTO "t" ("a", "b") VALUES ($1, $2) or ... SELECT $1, $2 FROM ...
void MarkInserts(std::string_view sql, std::vector<bool>& out)
{
    for (size_t at = sql.find("INSERT INTO"); at != std::string_view::npos; at = sql.find("INSERT INTO", at + 1)) {
        const size_t open = sql.find('(', at);
        if (open == std::string_view::npos)
            return;
        std::vector<bool> personal;
        const size_t close = ForItems(sql, open + 1, [&](size_t b, size_t e) {
            personal.push_back(IsPersonalColumn(Trimmed(sql.substr(b, e - b))));
        });
        size_t list = close + 1;
        while (list < sql.size() && sql[list] == ' ')
            ++list;
        if (sql.compare(list, 6, "VALUES") == 0) {
            list = sql.find('(', list);
            if (list == std::string_view::npos)
                return;
            ++list;
        } else if (sql.compare(list, 6, "SELECT") == 0) {
            list += 6;
        } else {
            continue;
        }
        size_t index = 0;
        ForItems(sql, list, [&](size_t b, size_t e) {
            // Column and value meet by position: ("id", "Comment") VALUES ($1, $2) gives personal
            // = {false, true}, so only the second item is scanned and out[1] is set.
            if (index < personal.size() && personal[index])
                MarkParameters(sql, b, e, out);
            ++index;
        });
    }
}

// "Column" = $n, "Column" IS NOT DISTINCT FROM $n and the like.
void MarkComparisons(std::string_view sql, std::vector<bool>& out)
{
    for (const std::string_view name : kPersonal) {
        const std::string quoted = "\"" + std::string(name) + "\"";
        for (size_t at = sql.find(quoted); at != std::string_view::npos; at = sql.find(quoted, at + 1)) {
            size_t i = at + quoted.size();
            // Only an operator between the column and its value.
            const size_t limit = std::min(sql.size(), i + 32);
            // A comma, quote or parenthesis means the name is not followed by its own value, as in
            // a column list. " IS NOT DISTINCT FROM " takes 22 characters and so fits the window
            // of 32.
            while (i < limit && sql[i] != '$' && sql[i] != ',' && sql[i] != '"' && sql[i] != '(' && sql[i] != ')')
                ++i;
            if (i < limit && sql[i] == '$')
                MarkParameters(sql, i, std::min(sql.size(), i + 8), out);
        }
    }
}
} // namespace

bool IsPersonalColumn(std::string_view name)
{
    return std::find(kPersonal.begin(), kPersonal.end(), name) != kPersonal.end();
}

std::vector<bool> PersonalParameters(std::string_view sql, size_t count)
{
    std::vector<bool> out(count, false);
    MarkInserts(sql, out);
    MarkComparisons(sql, out);
    return out;
}
