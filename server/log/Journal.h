// Under the service manager the journal gets the lines that tell an operator
// what the service does: every level-0 line and every error line, written to
// standard error with sd-daemon's priority prefix ("<3>" error, "<6>" info),
// which journald reads as the line's priority. The dated file keeps them all.
#pragma once

#include <string_view>

enum : int { kJournalError = 3, kJournalInfo = 6 };

// Sends the lines to fd from now on (-1: none, the default). The descriptor is
// made non-blocking: a journal that cannot keep up loses lines, it never holds
// up the thread that wrote them (the file still has them).
void SetJournalOutput(int fd);
bool JournalOn();

// "<priority>text\n", with line breaks inside the text made blanks so that the
// line stays one entry; after lost lines, a line counting them comes first.
void JournalLine(int priority, std::string_view text);
