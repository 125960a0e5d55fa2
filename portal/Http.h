// A request as the pages see it and the reply they give, apart from the
// server library; Main's handler fills one and writes the other with the
// headers every reply carries.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query; // decoded; a repeated name is refused before
    std::map<std::string, std::string> form;  // of a POST body
    std::map<std::string, std::string> cookies;
    std::string remote;
};

struct HttpReply {
    int status = 200;
    std::string type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Limits where input enters.
constexpr size_t kMaxBody = 8192;
constexpr size_t kMaxQuery = 2048;
constexpr size_t kMaxFields = 32;
constexpr size_t kMaxField = 512;

// Decodes application/x-www-form-urlencoded text; false when malformed,
// over the limits or a name repeats.
bool ParseForm(const std::string& text, std::map<std::string, std::string>& out);
// The cookies of a Cookie header (first of each name; at most kMaxFields).
std::map<std::string, std::string> ParseCookies(const std::string& header);
