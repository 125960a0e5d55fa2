#include "portal/Templates.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <grantlee/context.h>
#include <grantlee/engine.h>
#include <grantlee/template.h>
#include <grantlee/templateloader.h>

#include "portal/PortalLog.h"

namespace {
Grantlee::Engine* g_engine = nullptr;
std::string g_folder;
// One engine; rendering is short, so requests take turns at it.
std::mutex g_mutex;
} // namespace

bool InitTemplates(const std::string& folder)
{
    if (!std::ifstream(folder + "/base.html"))
        return false;
    g_folder = folder;
    g_engine = new Grantlee::Engine();
    auto loader = QSharedPointer<Grantlee::FileSystemTemplateLoader>::create();
    loader->setTemplateDirs({QString::fromStdString(folder)});
    g_engine->addTemplateLoader(loader);
    g_engine->setSmartTrimEnabled(true);
    return true;
}

std::string RenderPage(const char* name, const QVariantHash& values)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Grantlee::Template t = g_engine->loadByName(QString::fromLatin1(name));
    if (!t || t->error() != Grantlee::NoError) {
        PortalLog(std::string("template ") + name + ": " + (t ? t->errorString().toStdString() : "not found"));
        return {};
    }
    Grantlee::Context c(values);
    const QString page = t->render(&c);
    if (t->error() != Grantlee::NoError) {
        PortalLog(std::string("template ") + name + ": " + t->errorString().toStdString());
        return {};
    }
    return page.toStdString();
}

std::string StaticFile(const std::string& name)
{
    std::ifstream in(g_folder + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
