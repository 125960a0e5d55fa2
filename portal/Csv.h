// CSV as RFC 4180 has it: fields separated by commas, records by CRLF, a
// field with a comma, quote, CR or LF quoted with its quotes doubled. UTF-8.
#pragma once

#include <string>
#include <vector>

std::string CsvField(const std::string& value);
std::string CsvRecord(const std::vector<std::string>& fields);
