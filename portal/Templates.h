// Pages from the Grantlee templates under the Templates folder: Django
// syntax, every value escaped unless a template says otherwise (none does).
#pragma once

#include <string>

#include <QVariantHash>

// Loads the engine with the folder's templates; false when the folder lacks base.html.
bool InitTemplates(const std::string& folder);
// The page, UTF-8; empty when the template failed (logged).
std::string RenderPage(const char* name, const QVariantHash& values);
// A static file of the folder (the style sheets), empty when missing.
std::string StaticFile(const std::string& name);
