// Whole reads and writes on descriptors: the pipes between the server and the
// programs it starts (systemctl, gcore, addr2line, the crash dialog), the
// store's file of pending repairs.
#pragma once

#include <cerrno>
#include <string>
#include <unistd.h>

// Writes all of text, retrying short writes and interruptions.
inline bool WriteWholeFd(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the end of input (or an error) and returns what came.
inline std::string ReadWholeFd(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}
