#include "portal/Csv.h"

std::string CsvField(const std::string& value)
{
    // A leading = + - @ would be a formula to a spreadsheet: a quote mark
    // in front keeps it text. Numbers are written without a sign of their
    // own only when positive, so negative amounts keep their minus.
    std::string v = value;
    const bool number = !v.empty() && v.find_first_not_of("-0123456789.") == std::string::npos;
    if (!number && !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@'))
        v.insert(v.begin(), '\'');
    if (v.find_first_of(",\"\r\n") == std::string::npos)
        return v;
    std::string q = "\"";
    for (char c : v) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + '"';
}

std::string CsvRecord(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += ',';
        line += CsvField(fields[i]);
    }
    return line + "\r\n";
}
