// Whether log lines may show a customer's personal data (setting LogPersonalData).
#pragma once

// Off: every logged command, push, reply and statement leaves the values of
// the personal fields out. On when never set, as the log always was.
void SetLogPersonalData(bool on);
bool LogPersonalData();
