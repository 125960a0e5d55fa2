// Facts about this process that several parts of the host show or log.
#pragma once

#include <cstdint>
#include <string>

// Makes the executable's folder the current directory, so that the settings,
// logs and crash files live beside the program. Returns that folder.
std::string EnterExecutableFolder();
// Full path of the running executable.
std::string ExecutablePath();

// The moment the process started (seconds since 1970, UTC), taken once by main.
void SetStartTime(int64_t seconds);
int64_t StartTime();

// "1.1.0.3": the version compiled in from the build.
const std::string& VersionText();

// Running time as the status views show it: whole hours, a colon and the
// minutes within the hour, without leading zeros (61 minutes -> "1:1").
std::string RunningTimeText(int64_t seconds);
