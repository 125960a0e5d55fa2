/*
 * Writes the robot's log, one flushed line per event, and offers a helper that flattens and
 * shortens text for it. Line writes its arguments as they are, so callers pass foreign text
 * through OneLine first.
 */
#include "RobotLog.h"

#include <chrono>
#include <ctime>

namespace velto::robot {

std::string OneLine(const std::string& text, size_t maxBytes)
{
    std::string out;
    for (char c : text) {
        // Reached only when another byte follows, so a text of exactly maxBytes stays whole. The
        // last multi-byte character goes even if complete: with a limit of 4, "abд!" becomes
        // "ab...".
        if (out.size() >= maxBytes) {
            // Never end inside a UTF-8 sequence.
            while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
                out.pop_back();
            if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80))
                out.pop_back();
            return out + "...";
        }
        out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return out;
}

void TRobotLog::Line(const std::string& action, int orderId, const std::string& result, const std::string& details)
{
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so the two cannot disagree.
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
                              1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string order = orderId > 0 ? "order=" + std::to_string(orderId) : "order=-";
    std::fprintf(out_, "%s.%03d %s %s %s %s%s%s\n", stamp, ms, login_.c_str(), action.c_str(), order.c_str(),
                 result.c_str(), details.empty() ? "" : " ", details.c_str());
    std::fflush(out_);
}

} // namespace velto::robot
