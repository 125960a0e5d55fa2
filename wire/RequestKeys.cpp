/*
 * Turns members of a JSON request into C++ integers, reals and strings and words the reason when
 * one can't be read. Each reader fetches its value through Member and chooses by JSON type before
 * calling a jsoncpp conversion; the two integer readers share one template. TKeyReader runs the
 * same readers, and Fault explains the first failure it kept.
 */
#include "wire/RequestKeys.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// The member, or the empty text that stands for a missing key.
const Json::Value& Member(const Json::Value& request, const char* key)
{
    // A string-typed default lets an absent key fail the numeric readers in their default branch
    // while ReadStringKey accepts it. Static, because Member returns a reference to it.
    static const Json::Value empty("");
    if (!request.isObject())
        return empty;
    const Json::Value* found = request.find(key, key + std::strlen(key));
    return found ? *found : empty;
}

bool RealInRange(double d, double low, double high) { return !std::isnan(d) && d >= low && d <= high; }

} // namespace

// Whole numbers: a real is cut toward zero when it fits; a value outside the
// type's range is a conversion failure.
template <typename T> bool ReadWholeKey(const Json::Value& request, const char* key, T& out)
{
    using Limits = std::numeric_limits<T>;
    const Json::Value& v = Member(request, key);
    switch (v.type()) {
    case Json::nullValue: out = 0; return true;
    case Json::booleanValue: out = v.asBool() ? 1 : 0; return true;
    case Json::intValue:
    case Json::uintValue:
        if constexpr (std::is_signed_v<T>) {
            // Tested first because asInt throws when out of range: 3000000000 fails here but is
            // fine for ReadUIntKey.
            if (!v.isInt())
                return false;
            out = v.asInt();
        } else {
            if (!v.isUInt())
                return false;
            out = v.asUInt();
        }
        return true;
    case Json::realValue: {
        double d = v.asDouble();
        // Must precede the cast, which is undefined for a double the type can't hold. As int32_t,
        // -7.9 gives -7 and 2147483647.5 fails; as uint32_t, -0.5 fails.
        if (!RealInRange(d, Limits::min(), Limits::max()))
            return false;
        out = static_cast<T>(d);
        return true;
    }
    default: return false;
    }
}

bool ReadIntKey(const Json::Value& request, const char* key, int32_t& out) { return ReadWholeKey(request, key, out); }

bool ReadUIntKey(const Json::Value& request, const char* key, uint32_t& out) { return ReadWholeKey(request, key, out); }

bool ReadRealKey(const Json::Value& request, const char* key, double& out)
{
    const Json::Value& v = Member(request, key);
    switch (v.type()) {
    case Json::nullValue: out = 0; return true;
    case Json::booleanValue: out = v.asBool() ? 1 : 0; return true;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: out = v.asDouble(); return true;
    default: return false;
    }
}

bool ReadStringKey(const Json::Value& request, const char* key, std::string& out)
{
    const Json::Value& v = Member(request, key);
    switch (v.type()) {
    case Json::nullValue: out.clear(); return true;
    case Json::booleanValue: out = v.asBool() ? "true" : "false"; return true;
    case Json::stringValue: out = v.asString(); return true;
    default: return false;
    }
}

std::string TKeyReader::Fault() const
{
    if (!failed_)
        return {};
    // isMember needs an object, so that is tested first.
    if (!request_.isObject() || !request_.isMember(failed_))
        return "missing";
    return std::string("not ") + wanted_;
}
