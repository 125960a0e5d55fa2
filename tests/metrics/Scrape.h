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

// A blocking TCP connection to host:port, from the IPv4 source address when
// one is given (another loopback address stands for another client); -1 when refused.
int TcpConnect(const std::string& host, int port, const char* source = nullptr);

// Sends bytes as they are to host:port and returns everything read until the
// server closes (at most 5 s of silence); empty when nothing came.
std::string HttpExchange(const std::string& host, int port, const std::string& bytes);

// Samples by their series text as exposed ("name" or "name{labels}"); a
// malformed line makes the whole result empty and names it in *fault.
std::map<std::string, double> ParseExposition(const std::string& text, std::string* fault);

// Reads a sample, or nullopt when the series is missing.
std::optional<double> Sample(const std::map<std::string, double>& samples, const std::string& series);
