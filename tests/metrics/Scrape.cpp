/*
 * A small blocking HTTP client and a strict reader of the metrics text format for the tests.
 * HttpRequest builds a request and hands it to HttpExchange, which connects through TcpConnect,
 * sends the bytes as they are and collects the reply until the server closes. The body then goes
 * to ParseExposition, whose map Sample looks up. Failures come back as values, namely -1, an empty
 * string, an untouched answer or an empty map, and never as exceptions.
 */
#include "Scrape.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

// Returns a connected socket that the caller must close, or -1 with nothing left open. `source` is
// an IPv4 address to connect from and so suits only an IPv4 host.
int TcpConnect(const std::string& host, int port, const char* source)
{
    // A colon occurs in numeric IPv6 addresses but not in IPv4 ones.
    const bool v6 = host.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (source) {
        // The port stays 0, so the system picks one and only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string HttpExchange(const std::string& host, int port, const std::string& bytes)
{
    std::string all;
    const int fd = TcpConnect(host, port);
    if (fd < 0)
        return all;
    // With MSG_NOSIGNAL a connection already closed by the server gives an error here instead of a
    // SIGPIPE that would end the test process.
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return all;
    }
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 5 s apply to each wait, not to the whole reply. On a timeout the part received so
        // far is returned.
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0)
            break;
        all.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return all;
}

HttpAnswer HttpRequest(const std::string& host, int port, const std::string& method, const std::string& path)
{
    HttpAnswer answer;
    // Relies on the server closing after its reply, since HttpExchange does not look at
    // Content-Length.
    const std::string all = HttpExchange(host, port, method + " " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
    const size_t split = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.", 0) != 0 || split == std::string::npos)
        return answer;
    // In "HTTP/1.1 200 OK" the number starts after the first blank, and atoi stops at the next
    // one.
    answer.status = std::atoi(all.c_str() + all.find(' ') + 1);
    answer.headers = all.substr(0, split);
    answer.body = all.substr(split + 4);
    return answer;
}

std::map<std::string, double> ParseExposition(const std::string& text, std::string* fault)
{
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    std::string line;
    // Clears what was read so far, so a single bad line makes the whole result empty; `fault`, if
    // given, gets the reason and the line.
    auto fail = [&](const std::string& why) {
        if (fault)
            *fault = why + ": " + line;
        samples.clear();
        return samples;
    };
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The last blank is the separator, since label values may contain blanks themselves.
        const size_t space = line.rfind(' ');
        if (space == std::string::npos || space == 0)
            return fail("no value");
        const std::string series = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // The whole rest must be a number: "3x" is refused, while strtod accepts "+Inf" and "NaN".
        if (end == value.c_str() || *end != '\0')
            return fail("value not a number");
        const size_t brace = series.find('{');
        if (brace != std::string::npos && series.back() != '}')
            return fail("labels not closed");
        // emplace does not overwrite, so a repeated series is noticed here.
        if (!samples.emplace(series, v).second)
            return fail("series twice");
    }
    return samples;
}

// nullopt keeps a missing series apart from one whose value is 0.
std::optional<double> Sample(const std::map<std::string, double>& samples, const std::string& series)
{
    auto it = samples.find(series);
    if (it == samples.end())
        return std::nullopt;
    return it->second;
}
