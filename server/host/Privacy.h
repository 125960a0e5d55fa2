// Customers' personal data from the server's side: the retention thread's
// settings and the requests by phone from the command line.
#pragma once

#include <string>

#include "host/base/Settings.h"
#include "store/Retention.h"

RetentionSettings RetentionFromSettings(const ServerSettings& s);

// "-erase-phone PHONE" and "-export-phone PHONE FILE" (options ignore case):
// runs the request on the database of the settings, writes its audit row
// (who: the operating system user) and prints what it did. The exit code (0,
// or 1 on a failure), or -1 when the command line is not such a request.
int PrivacyCommand(int argc, char** argv, const ServerSettings& s);
