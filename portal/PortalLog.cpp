/*
 * Writes each message to standard error under a lock, with control characters turned into spaces
 * so none can split the line.
 */
#include "portal/PortalLog.h"

#include <cstdio>
#include <mutex>

void PortalLog(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::string clean = line;
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    std::fprintf(stderr, "velto-portal: %s\n", clean.c_str());
    std::fflush(stderr);
}
