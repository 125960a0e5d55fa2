#include "dbupdate/SchemaUpdates.h"

#include <algorithm>
#include <regex>
#include <sstream>

int LatestSchemaVersion(const std::vector<SchemaUpdate>& updates)
{
    int latest = 1;
    for (const SchemaUpdate& u : updates)
        latest = std::max(latest, u.version);
    return latest;
}

bool IsConcurrentUpdate(const SchemaUpdate& update)
{
    const std::string first = update.sql.substr(0, update.sql.find('\n'));
    return first.rfind("-- velto-update: concurrent", 0) == 0;
}

std::vector<std::string> SplitStatements(const std::string& sql)
{
    std::vector<std::string> out;
    std::string current, line;
    std::istringstream in(sql);
    while (std::getline(in, line)) {
        const size_t text = line.find_first_not_of(" \t\r");
        const bool blank = text == std::string::npos || line.compare(text, 2, "--") == 0;
        if (blank && current.empty())
            continue;
        current += line;
        current += '\n';
        const size_t end = line.find_last_not_of(" \t\r");
        if (!blank && line[end] == ';') {
            out.push_back(current);
            current.clear();
        }
    }
    if (current.find_first_not_of(" \t\r\n") != std::string::npos)
        out.push_back(current);
    return out;
}

std::vector<std::string> ConcurrentIndexNames(const std::string& sql)
{
    static const std::regex create(R"re(CREATE\s+(UNIQUE\s+)?INDEX\s+CONCURRENTLY\s+IF\s+NOT\s+EXISTS\s+"([^"]+)")re",
                                   std::regex::icase);
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), create); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[2].str());
    return names;
}
