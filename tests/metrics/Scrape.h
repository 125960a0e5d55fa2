// A scraper for the tests: one HTTP request over loopback, and the text
// format read back into samples.
#pragma once

#include <map>
#include <optional>
#include <string>

struct HttpAnswer {
    int status = 0; // 0: no answer
    std::string headers;
    std::string body;
};

// Sends "<method> <path> HTTP/1.0" to host:port and reads until the server closes.
HttpAnswer HttpRequest(const std::string& host, int port, const std::string& method, const std::string& path);

// Samples by their series text as exposed ("name" or "name{labels}"); a
// malformed line makes the whole result empty and names it in *fault.
std::map<std::string, double> ParseExposition(const std::string& text, std::string* fault);

// Reads a sample, or nullopt when the series is missing.
std::optional<double> Sample(const std::map<std::string, double>& samples, const std::string& series);
