/*
 * Finds the password for the database connection and says where it came from. DatabasePassword
 * picks the source in a fixed order and leaves the file work to ReadCredential, which checks the
 * name, reads a small file and cuts it down to its first line. The outcome travels in TDbPassword,
 * and an error is reported only for a credential that the settings name.
 */
#include "host/base/DbPassword.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr size_t kMaxCredential = 4096;

bool ValidCredentialName(const std::string& name)
{
    // The name is joined to the folder, so a slash or ".." would lead out of it.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
} // namespace

bool ReadCredential(const std::string& dir, const std::string& name, std::string* value, std::string* why)
{
    if (dir.empty()) {
        *why = "CREDENTIALS_DIRECTORY is not set (no LoadCredential= in the unit?)";
        return false;
    }
    if (!ValidCredentialName(name)) {
        *why = "\"" + name.substr(0, 64) + "\" is not a credential name";
        return false;
    }
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[1024];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        // The limit holds for the whole file, not just its first line: 4096 bytes pass, one more
        // ends the loop with n above 0.
        if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxCredential)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    // Taken before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (n != 0) {
        *why = path + (n > 0 ? std::string(": larger than 4096 bytes") : ": " + std::string(std::strerror(err)));
        return false;
    }
    // `echo secret > file` leaves a line feed that is no part of the password.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.find('\0') != std::string::npos) {
        *why = path + ": holds a zero byte";
        return false;
    }
    *value = text;
    return true;
}

TDbPassword DatabasePassword(const ServerSettings& s, const char* credentialsDir)
{
    const std::string dir = credentialsDir ? credentialsDir : "";
    TDbPassword out;
    if (!s.DBPasswordCredential.empty()) {
        // No fallback here: on a failure Password and Source stay empty and Error is set, even
        // when DBPassword is filled in.
        if (ReadCredential(dir, s.DBPasswordCredential, &out.Password, &out.Error))
            out.Source = "the credential " + s.DBPasswordCredential;
        return out;
    }
    if (!s.DBPassword.empty()) {
        out.Password = s.DBPassword;
        out.Source = "the settings";
        return out;
    }
    std::string ignored;
    // Nobody asked for this credential by name, so a failure to read it is dropped and libpq's
    // file gets its turn.
    if (!dir.empty() && ReadCredential(dir, kDefaultPasswordCredential, &out.Password, &ignored)) {
        out.Source = std::string("the credential ") + kDefaultPasswordCredential;
        return out;
    }
    out.Password.clear();
    out.Source = "libpq's password file";
    return out;
}
