// What the server deletes of its own files: dated program logs past their
// days, and crash dumps beyond the newest few with the crash logs of their
// days. Only names the server itself writes are looked at, and only in its
// own folders, so a file someone put beside them is never touched.
#pragma once

#include <ctime>
#include <string>

struct TRetention {
    int LogKeepDays = 30; // days kept besides today's; 0 keeps every log
    int CrashKeep = 3;    // newest dumps kept
};

struct TRetentionResult {
    int Logs = 0;  // program logs deleted
    int Dumps = 0; // crash dumps deleted
    int CrashLogs = 0;
    int Failed = 0; // files that could not be deleted
};

// Deletes, as of the local date of now, "VeltoServer_YYYY_MM_DD.log" in
// logFolder dated more than LogKeepDays days before today, and in
// stateFolder every "VeltoServerDDMMYYYY_HH-MM-SS.DMP" but the CrashKeep
// newest (by the time in the name) and every "crash_YYYY_MM_DD.log" that is
// neither among the CrashKeep newest nor of the day of a kept dump.
TRetentionResult DeleteOldFiles(const std::string& logFolder, const std::string& stateFolder, const TRetention& keep,
                                std::time_t now);

// The log line of a run that deleted something ("" when it deleted nothing).
std::string RetentionLogLine(const TRetention& keep, const TRetentionResult& r);
