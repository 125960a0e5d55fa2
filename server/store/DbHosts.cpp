#include "store/DbHosts.h"

#include <vector>

namespace {
std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> parts(1);
    for (char c : list) {
        if (c == ',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// libpq takes the list as it is: a space or a control byte would become part
// of a host name, so refuse it here where the operator can see why.
bool PlainHost(const std::string& h)
{
    if (h.empty() || h.size() > kMaxDbHostLength)
        return false;
    for (unsigned char c : h)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

bool PlainPort(const std::string& p)
{
    if (p.empty() || p.size() > 5)
        return false;
    long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535;
}
} // namespace

size_t DbHostCount(const std::string& hosts) { return Split(hosts).size(); }

std::string DbListFrom(const std::string& list, size_t from)
{
    const std::vector<std::string> parts = Split(list);
    if (parts.size() == 1)
        return list;
    std::string out;
    for (size_t i = from; i < parts.size(); ++i)
        out += (out.empty() ? "" : ",") + parts[i];
    return out;
}

std::string CheckDbHosts(const std::string& hosts, const std::string& ports)
{
    const std::vector<std::string> h = Split(hosts);
    if (h.size() > kMaxDbHosts)
        return "DBAddr lists more than " + std::to_string(kMaxDbHosts) + " hosts";
    for (const std::string& one : h)
        if (!PlainHost(one))
            return "DBAddr has an empty, too long or blank-containing host";
    // No port at all: libpq's default for every host.
    if (ports.empty())
        return "";
    const std::vector<std::string> p = Split(ports);
    for (const std::string& one : p)
        if (!PlainPort(one))
            return "DBPort has an entry that is not a port number";
    if (p.size() != 1 && p.size() != h.size())
        return "DBPort lists " + std::to_string(p.size()) + " ports for " + std::to_string(h.size()) +
               " hosts (one for all, or one each)";
    return "";
}
