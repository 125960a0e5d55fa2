// The portal's log: one line per event on standard error (the journal under
// systemd). Never a password, a token or a page's content.
#pragma once

#include <string>

void PortalLog(const std::string& line);
