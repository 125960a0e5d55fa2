#include "admin/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>
#include <vector>

namespace {
std::vector<std::unique_ptr<QTranslator>>& Installed()
{
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}
} // namespace

int InstallQtTranslations(const QLocale& locale)
{
    for (const auto& t : Installed())
        QCoreApplication::removeTranslator(t.get());
    Installed().clear();
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // qtbase holds the texts of the widgets, the dialogs and printing.
    for (const char* catalogue : {"qtbase"}) {
        auto t = std::make_unique<QTranslator>();
        if (!t->load(locale, QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
            continue;
        QCoreApplication::installTranslator(t.get());
        Installed().push_back(std::move(t));
    }
    return int(Installed().size());
}
