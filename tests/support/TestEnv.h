// Small helpers shared by all tests: temporary folders and environment lookups.
#pragma once

#include <string>

// Value of an environment variable, or the fallback when it is unset.
std::string EnvOr(const char* name, const std::string& fallback);

// A fresh empty folder under /tmp, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A loopback TCP port nobody listens on right now (the kernel's choice).
int FreeLocalPort();

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
