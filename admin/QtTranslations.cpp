#include "admin/QtTranslations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

#include <memory>
#include <vector>

namespace {
std::vector<std::unique_ptr<QTranslator>>& Installed()
{
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

void Install(std::unique_ptr<QTranslator> t)
{
    QCoreApplication::installTranslator(t.get());
    Installed().push_back(std::move(t));
}

// The report designer's libraries keep their catalogues in the shared locale
// folders (locale/ru/LC_MESSAGES/kreport_qt.qm): the full name first, then
// the language alone.
void InstallShared(const QLocale& locale, const char* catalogue)
{
    const QString name = locale.name();
    for (const QString& language : {name, name.section('_', 0, 0)}) {
        const QString file = QStandardPaths::locate(
            QStandardPaths::GenericDataLocation,
            QStringLiteral("locale/%1/LC_MESSAGES/%2.qm").arg(language, QString::fromLatin1(catalogue)));
        auto t = std::make_unique<QTranslator>();
        if (!file.isEmpty() && t->load(file)) {
            Install(std::move(t));
            return;
        }
    }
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
        if (t->load(locale, QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
            Install(std::move(t));
    }
    // The report designer and its property pane.
    for (const char* catalogue : {"kreport_qt", "kpropertycore_qt", "kpropertywidgets_qt"})
        InstallShared(locale, catalogue);
    return int(Installed().size());
}
