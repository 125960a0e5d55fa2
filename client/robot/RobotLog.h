// One line per action on standard output: the local time to the
// millisecond, the robot's login, the action, the order ("-" for none) and
// the result, then details. Lines are flushed at once so that a reader
// following the output sees them as they happen.
#pragma once

#include <cstdio>
#include <string>

namespace velto::robot {

class TRobotLog {
public:
    TRobotLog(std::string login, FILE* out = stdout) : login_(std::move(login)), out_(out) {}
    void Line(const std::string& action, int orderId, const std::string& result, const std::string& details = "");

private:
    std::string login_;
    FILE* out_;
};

// The text as one line: line breaks and tabs become blanks, long texts are cut.
std::string OneLine(const std::string& text, size_t maxBytes = 200);

} // namespace velto::robot
