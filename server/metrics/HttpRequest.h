// What the figures' endpoint answers to one HTTP/1.x request head: it serves
// GET and HEAD of /metrics and /leader and nothing else, so a request is judged whole
// from its head (request line and header lines) without a general parser.
#pragma once

#include <string>
#include <string_view>

namespace metrics {

// The bytes read before the head must be complete; a longer head is refused.
constexpr size_t kMaxRequestHeadBytes = 8192;

struct RequestVerdict {
    int status = 400;    // 200: serve the figures
    bool head = false;   // HEAD: the headers without the body
    bool leader = false; // the target is /leader, not the figures
};

// Where the head ends in received (after its empty line, bare LF lines taken
// too), or 0 while it is incomplete.
size_t RequestHeadEnd(std::string_view received);

// The verdict on a complete head: 400 malformed (or HTTP/1.1 without one Host),
// 505 not HTTP/1.x, 405 a method other than GET or HEAD, 404 any target
// but /metrics and /leader (origin form, or absolute form with an http or https scheme;
// a query is ignored, nothing is decoded or normalised), 200 otherwise.
RequestVerdict JudgeRequestHead(std::string_view head);

// A whole reply with Connection: close; 405 carries Allow. The body is sent
// only when withBody (not for HEAD); Content-Length always gives its size.
std::string HttpReply(int status, const std::string& contentType, const std::string& body, bool withBody);

} // namespace metrics
