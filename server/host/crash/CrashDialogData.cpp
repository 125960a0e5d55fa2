/*
 * Packs a crash record into one string and unpacks it again. Both directions walk the same fixed
 * order: process, thread, reason, registers, dump flag, frame count, then the frames, so a change
 * to one needs the same change in the other. The lengths let the register text keep its line
 * feeds.
 */
#include "host/crash/CrashDialogData.h"

#include <cstdlib>

namespace {

void Put(std::string& out, const std::string& field)
{
    out += std::to_string(field.size());
    out += '\n';
    out += field;
}

// Reads "5\nhello" as "hello" and moves pos past it; on failure pos and *field stay as they were.
bool Take(const std::string& text, size_t& pos, std::string* field)
{
    size_t eol = text.find('\n', pos);
    // Nine digits at most, so the conversion below cannot overflow.
    if (eol == std::string::npos || eol == pos || eol - pos > 9)
        return false;
    for (size_t i = pos; i < eol; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    size_t length = std::strtoul(text.c_str() + pos, nullptr, 10);
    // Subtracting on this side avoids a sum that could wrap; eol is inside the text, so the result
    // is not negative.
    if (length > text.size() - eol - 1)
        return false;
    *field = text.substr(eol + 1, length);
    pos = eol + 1 + length;
    return true;
}

bool TakeNumber(const std::string& text, size_t& pos, long* value)
{
    std::string field;
    if (!Take(text, pos, &field) || field.empty() || field.size() > 9)
        return false;
    char* end = nullptr;
    *value = std::strtol(field.c_str(), &end, 10);
    return *end == '\0';
}

} // namespace

std::string EncodeCrashDialogData(const TCrashDialogData& data)
{
    std::string out;
    Put(out, std::to_string(data.ProcessId));
    Put(out, std::to_string(data.ThreadId));
    Put(out, data.Reason);
    Put(out, data.Registers);
    Put(out, data.DumpAvailable ? "1" : "0");
    Put(out, std::to_string(data.Frames.size()));
    for (const std::string& frame : data.Frames)
        Put(out, frame);
    return out;
}

bool DecodeCrashDialogData(const std::string& text, TCrashDialogData* data)
{
    size_t pos = 0;
    long pid = 0, tid = 0, available = 0, frames = 0;
    // A false return may leave *data partly filled.
    if (!TakeNumber(text, pos, &pid) || !TakeNumber(text, pos, &tid) || !Take(text, pos, &data->Reason) ||
        !Take(text, pos, &data->Registers) || !TakeNumber(text, pos, &available) || !TakeNumber(text, pos, &frames) ||
        frames < 0 || frames > 4096)
        return false;
    data->ProcessId = static_cast<pid_t>(pid);
    data->ThreadId = static_cast<pid_t>(tid);
    data->DumpAvailable = available == 1;
    data->Frames.clear();
    for (long i = 0; i < frames; ++i) {
        std::string frame;
        if (!Take(text, pos, &frame))
            return false;
        data->Frames.push_back(frame);
    }
    // Bytes left over after the last frame make the record invalid.
    return pos == text.size();
}
