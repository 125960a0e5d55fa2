/*
 * Judges an HTTP/1.x request from its head alone and builds the reply. RequestHeadEnd tells the
 * reader when the head is complete, JudgeRequestHead turns that head into a status, and HttpReply
 * formats the answer. The parsing works on views into the caller's bytes and copies nothing, so
 * those bytes must stay in place during the call. A verdict starts at 400, so each return that
 * sets no status refuses the request as malformed.
 */
#include "metrics/HttpRequest.h"

#include <cstring>
#include <ctime>

namespace metrics {
namespace {

bool IsTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // strchr also matches the terminating zero of its string, so without the first test a NUL byte
    // would count as a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view text)
{
    // The loop would accept an empty text, and with it a request line without a method or a field
    // without a name.
    if (text.empty())
        return false;
    for (char c : text) {
        if (!IsTokenChar(c))
            return false;
    }
    return true;
}

// Visible ASCII only: a target with a control byte, a space or a byte above
// 0x7e is malformed, whatever follows.
bool IsVisible(std::string_view text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    return true;
}

// Only text is folded to lower case, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The second argument must be lower case, as for StartsWithNoCase; equal sizes turn the prefix
// test into a whole comparison.
bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// The next line of head from at (without its CR LF or LF); at moves past it.
std::string_view NextLine(std::string_view head, size_t& at)
{
    const size_t lf = head.find('\n', at);
    const size_t end = lf == std::string_view::npos ? head.size() : lf;
    std::string_view line = head.substr(at, end - at);
    // Without a further LF the rest counts as the last line and at stops at the end, so later
    // calls return empty lines and the header loop ends.
    at = lf == std::string_view::npos ? head.size() : lf + 1;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The path of a target in origin or absolute form; false when it is of neither.
bool PathOf(std::string_view target, std::string_view& path)
{
    // front() needs a target that is not empty, which JudgeRequestHead checks first.
    if (target.front() != '/') {
        size_t scheme = 0;
        if (StartsWithNoCase(target, "http://"))
            scheme = 7;
        else if (StartsWithNoCase(target, "https://"))
            scheme = 8;
        else
            return false;
        const size_t authorityEnd = target.find_first_of("/?", scheme);
        if (authorityEnd == scheme)
            return false; // no host
        target = authorityEnd == std::string_view::npos ? std::string_view("/") : target.substr(authorityEnd);
    }
    path = target.substr(0, target.find('?'));
    return true;
}

const char* ReasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

} // namespace

size_t RequestHeadEnd(std::string_view received)
{
    // An empty line is an LF followed by LF or CR LF. In "GET / HTTP/1.1" with CR LF twice, the
    // first LF is at 15 and the result is 18, the size of the whole head. If the bytes stop after
    // the CR, the result is 0 and more input is needed.
    for (size_t lf = received.find('\n'); lf != std::string_view::npos; lf = received.find('\n', lf + 1)) {
        if (lf + 1 < received.size() && received[lf + 1] == '\n')
            return lf + 2;
        if (lf + 2 < received.size() && received[lf + 1] == '\r' && received[lf + 2] == '\n')
            return lf + 3;
    }
    return 0;
}

RequestVerdict JudgeRequestHead(std::string_view head)
{
    RequestVerdict verdict;
    size_t at = 0;
    const std::string_view line = NextLine(head, at);
    const size_t firstSpace = line.find(' ');
    // A missing first space is carried on as npos, so one test covers both. A third space ends up
    // in the version, which then fails its size check.
    const size_t secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos)
        return verdict;
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = line.substr(secondSpace + 1);
    if (!IsToken(method) || target.empty() || !IsVisible(target))
        return verdict;
    // The size is tested first, so the fixed positions below exist: digits at 5 and 7, the point
    // at 6.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return verdict;

    int hosts = 0;
    for (std::string_view field = NextLine(head, at); !field.empty(); field = NextLine(head, at)) {
        const size_t colon = field.find(':');
        // No folded lines, no space before the colon, no control bytes.
        if (colon == std::string_view::npos || !IsToken(field.substr(0, colon)))
            return verdict;
        for (char c : field) {
            // As unsigned values, bytes from 0x80 up pass in a field; as negative chars they would
            // fall below 0x20 and be refused.
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f)
                return verdict;
        }
        if (EqualsNoCase(field.substr(0, colon), "host"))
            ++hosts;
    }
    // More than one Host is refused in any version, while HTTP/1.0 may come without one.
    if (hosts > 1 || (version == "HTTP/1.1" && hosts != 1))
        return verdict;
    // The order of the checks decides which status wins: a well-formed POST with HTTP/2.0 gets
    // 505, not 405.
    if (version[5] != '1') {
        verdict.status = 505;
        return verdict;
    }
    if (method != "GET" && method != "HEAD") {
        verdict.status = 405;
        return verdict;
    }
    std::string_view path;
    if (!PathOf(target, path))
        return verdict;
    verdict.head = method == "HEAD";
    verdict.leader = path == "/leader";
    // The path must match exactly, so /metrics/ gets 404. Both known paths give 200, and the
    // leader flag tells the caller which one was asked for.
    verdict.status = path == "/metrics" || verdict.leader ? 200 : 404;
    return verdict;
}

std::string HttpReply(int status, const std::string& contentType, const std::string& body, bool withBody)
{
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    // The content type goes into the header as it is, so it must hold no line break.
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\nDate: " + date +
                        "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (status == 405)
        reply += "Allow: GET, HEAD\r\n";
    // This empty line ends the headers, so any further header has to be added before it.
    reply += "\r\n";
    if (withBody)
        reply += body;
    return reply;
}

} // namespace metrics
