/*
 * Installs the translators that put Qt's and the report designer's texts into the given language.
 * InstallQtTranslations drops the previous set, then passes each catalogue it can load to Install,
 * which registers it with the application and keeps it alive in the list behind Installed. For
 * Russian a built-in table goes in last. Order matters: Qt asks the translator installed last
 * first and goes on to the older ones while it gets a null string.
 */
#include "admin/QtTranslations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

#include <memory>
#include <vector>

namespace {
// Owns the translators. QCoreApplication stores bare pointers only, so an installed translator has
// to stay in this list for as long as it is in use. The list is created on the first call.
std::vector<std::unique_ptr<QTranslator>>& Installed()
{
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

// Texts of the report designer that its own Russian catalogue leaves out,
// by their English text (whatever the context): consulted before it.
class TDesignerTexts : public QTranslator {
public:
    // Context, disambiguation and plural count are ignored, so a row answers for its English text
    // wherever the application translates it, Qt's own widgets included. Before adding a row,
    // check that its Russian text fits every such place.
    QString translate(const char*, const char* source, const char*, int) const override
    {
        // Built once, on the first lookup, and shared by all later ones; translate is called for
        // each text, so a hash is used instead of a scan of the table.
        static const QHash<QByteArray, QString> texts = [] {
            static const struct {
                const char* en;
                const char* ru;
            } table[] = {
                {"Check box", "Флажок"},
                {"Field", "Поле"},
                {"Image", "Изображение"},
                {"Label", "Надпись"},
                {"Text", "Текст"},
                {"Line", "Линия"},
                {"Cu&t", "&Вырезать"},
                {"Cut selection to clipboard", "Вырезать выделенное в буфер обмена"},
                {"&Copy", "&Копировать"},
                {"Copy selection to clipboard", "Копировать выделенное в буфер обмена"},
                {"&Paste", "&Вставить"},
                {"Paste clipboard content", "Вставить из буфера обмена"},
                {"&Delete", "&Удалить"},
                {"Delete item(s)", "Удалить элементы"},
                {"Report Header", "Заголовок отчета"},
                {"Report Footer", "Итоги отчета"},
                {"Detail", "Данные"},
                {"Page Header", "Верхний колонтитул"},
                {"Page Footer", "Нижний колонтитул"},
                {"Page Header (Any)", "Верхний колонтитул (любая страница)"},
                {"Page Header (First)", "Верхний колонтитул (первая страница)"},
                {"Page Header (Last)", "Верхний колонтитул (последняя страница)"},
                {"Page Header (Odd)", "Верхний колонтитул (нечетные)"},
                {"Page Header (Even)", "Верхний колонтитул (четные)"},
                {"Page Footer (Any)", "Нижний колонтитул (любая страница)"},
                {"Page Footer (First)", "Нижний колонтитул (первая страница)"},
                {"Page Footer (Last)", "Нижний колонтитул (последняя страница)"},
                {"Page Footer (Odd)", "Нижний колонтитул (нечетные)"},
                {"Page Footer (Even)", "Нижний колонтитул (четные)"},
                {"Title", "Название"},
                {"Report Title", "Название отчета"},
                {"Page Size", "Размер страницы"},
                {"Custom Page Size", "Свой размер страницы"},
                {"Page Orientation", "Ориентация страницы"},
                {"Page Unit", "Единица измерения"},
                {"Snap to Grid", "Привязка к сетке"},
                {"Show Grid", "Показывать сетку"},
                {"Grid Divisions", "Делений сетки"},
                {"Portrait", "Книжная"},
                {"Landscape", "Альбомная"},
                {"Left Margin", "Левое поле"},
                {"Right Margin", "Правое поле"},
                {"Top Margin", "Верхнее поле"},
                {"Bottom Margin", "Нижнее поле"},
                {"Background Color", "Цвет фона"},
                {"Background Opacity", "Непрозрачность фона"},
                {"Foreground Color", "Цвет текста"},
                {"Font", "Шрифт"},
                {"Caption", "Подпись"},
                {"Data Source", "Источник данных"},
                {"Horizontal Alignment", "Выравнивание по горизонтали"},
                {"Vertical Alignment", "Выравнивание по вертикали"},
                {"Left", "По левому краю"},
                {"Center", "По центру"},
                {"Right", "По правому краю"},
                {"Top", "По верхнему краю"},
                {"Bottom", "По нижнему краю"},
                {"Line Color", "Цвет линии"},
                {"Line Weight", "Толщина линии"},
                {"Line Style", "Стиль линии"},
                {"Can Grow", "Может расти"},
                {"Word Wrap", "Перенос слов"},
                {"Height", "Высота"},
                {"Object Name", "Имя объекта"},
                {"Edit Sections", "Разделы"},
                {"Section", "Раздел"},
                {"Move Up", "Выше"},
                {"Move Down", "Ниже"},
                {"Ascending", "По возрастанию"},
                {"Descending", "По убыванию"},
            };
            QHash<QByteArray, QString> h;
            // The key is the exact byte string, with case and the & shortcut mark: "Cu&t" is
            // found, "Cut" is not. If an English text appeared twice, the later row would win.
            for (const auto& t : table)
                h.insert(t.en, QString::fromUtf8(t.ru));
            return h;
        }();
        // A text missing from the table gives a null QString, which sends Qt on to the next
        // translator. "Height" is answered here, while "Width" goes on to the catalogues. An empty
        // but non-null string would instead count as the translation.
        return source ? texts.value(QByteArray(source)) : QString();
    }
    // Nothing is loaded into the base class, which would therefore report itself empty, and
    // installTranslator returns false for an empty translator without announcing the language
    // change.
    bool isEmpty() const override { return false; }
};

// Takes ownership after registering the pointer. Moving the unique_ptr into the list leaves the
// object's address unchanged, so the pointer Qt holds stays valid.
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
    // For ru_RU this tries "ru_RU" and then "ru". The first file that loads ends the search, so at
    // most one translator is installed per catalogue.
    for (const QString& language : {name, name.section('_', 0, 0)}) {
        const QString file = QStandardPaths::locate(
            QStandardPaths::GenericDataLocation,
            QStringLiteral("locale/%1/LC_MESSAGES/%2.qm").arg(language, QString::fromLatin1(catalogue)));
        // A fresh translator for each attempt; one whose file is missing or does not load is
        // destroyed here and the shorter name gets its turn.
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
    // Unregistered first and destroyed by clear() afterwards, so the application is never left
    // with a pointer to a dead translator.
    for (const auto& t : Installed())
        QCoreApplication::removeTranslator(t.get());
    Installed().clear();
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // qtbase holds the texts of the widgets, the dialogs and printing.
    for (const char* catalogue : {"qtbase"}) {
        auto t = std::make_unique<QTranslator>();
        // The load tries the locale's full name before shorter ones, as in qtbase_ru_RU.qm and
        // then qtbase_ru.qm.
        if (t->load(locale, QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
            Install(std::move(t));
    }
    // The report designer and its property pane.
    for (const char* catalogue : {"kreport_qt", "kpropertycore_qt", "kpropertywidgets_qt"})
        InstallShared(locale, catalogue);
    // Must stay after the catalogues: being installed last is what lets the table answer before
    // them.
    if (locale.language() == QLocale::Russian)
        Install(std::make_unique<TDesignerTexts>());
    // Counts the built-in table too: with all four catalogues found, Russian gives 5 and another
    // language 4.
    return int(Installed().size());
}
