/*
 * Converts between Json trees and text, with one shared set of writer settings and one reader per
 * thread.
 */
#include "exchange/JsonText.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace {

const Json::StreamWriterBuilder& Writer()
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        // Empty indentation puts the whole message on one line.
        b["indentation"] = "";
        b["precision"] = 16;
        b["emitUTF8"] = true;
        return b;
    }();
    return builder;
}

} // namespace

std::string WriteJson(const Json::Value& value)
{
    return Json::writeString(Writer(), value);
}

bool ParseJson(std::string_view text, Json::Value& out)
{
    thread_local std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
        return false;
    // Reached only after a successful parse, so on failure the caller's value is left untouched.
    out = std::move(parsed);
    return true;
}
