// Where the database password comes from. The settings file may hold it; a
// packaged service had better keep it out of there: systemd hands the service
// a credential (LoadCredential=, a file in $CREDENTIALS_DIRECTORY), or libpq
// reads its password file (PGPASSFILE, ~/.pgpass) when no password is given.
#pragma once

#include <string>

#include "host/base/Settings.h"

constexpr const char* kDefaultPasswordCredential = "dbpassword";

struct TDbPassword {
    std::string Password; // empty: libpq looks in its password file
    std::string Source;   // for the log: "the settings", "the credential dbpassword", "libpq's password file"
    std::string Error;    // why a credential named in the settings could not be read
};

// The key DBPasswordCredential names a credential: it is read, and a failure
// is an error. Otherwise a non-empty DBPassword is used, else the credential
// "dbpassword" when the service manager passed one, else nothing.
// credentialsDir is $CREDENTIALS_DIRECTORY (nullptr or "" when not set).
TDbPassword DatabasePassword(const ServerSettings& s, const char* credentialsDir);

// The first line of a credential file of at most 4 KiB; false (with why) when
// it cannot be read, is larger, or holds a zero byte.
bool ReadCredential(const std::string& dir, const std::string& name, std::string* value, std::string* why);
