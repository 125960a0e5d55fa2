// How every handler reads the keys of a request. A key is looked up with the
// empty text as its default and converted to the wanted type:
//   integer   JSON integer in the 32-bit range, a real in that range (fraction
//             cut off), true/false (1/0), null (0)
//   unsigned  non-negative integer up to 4294967295, a real from 0 to
//             4294967295 (fraction cut off), true/false, null
//   real      any number, true/false, null
//   string    a string, null (""), true/false ("true"/"false"); a number fails
// A missing key is the empty text: fine for strings, a failure for numbers.
// Every function returns false on a conversion failure and leaves `out` alone.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

bool ReadIntKey(const Json::Value& request, const char* key, int32_t& out);
bool ReadUIntKey(const Json::Value& request, const char* key, uint32_t& out);
bool ReadRealKey(const Json::Value& request, const char* key, double& out);
bool ReadStringKey(const Json::Value& request, const char* key, std::string& out);

// Reads the keys of one request in turn and keeps the first that failed, so
// that a handler that gives up can say which key it was and why.
class TKeyReader {
public:
    explicit TKeyReader(const Json::Value& request) : request_(request) {}
    bool Int(const char* key, int32_t& out) { return Note(ReadIntKey(request_, key, out), key, "an integer"); }
    bool UInt(const char* key, uint32_t& out)
    {
        return Note(ReadUIntKey(request_, key, out), key, "an unsigned integer");
    }
    bool Real(const char* key, double& out) { return Note(ReadRealKey(request_, key, out), key, "a number"); }
    bool String(const char* key, std::string& out) { return Note(ReadStringKey(request_, key, out), key, "a string"); }

    // The first key that could not be read (null when none), and what it should have been.
    const char* FailedKey() const { return failed_; }
    const char* Wanted() const { return wanted_; }
    // "missing" or "not <Wanted>", for the log.
    std::string Fault() const;

private:
    bool Note(bool ok, const char* key, const char* wanted)
    {
        if (!ok && !failed_) {
            failed_ = key;
            wanted_ = wanted;
        }
        return ok;
    }

    const Json::Value& request_;
    const char* failed_ = nullptr;
    const char* wanted_ = "";
};
