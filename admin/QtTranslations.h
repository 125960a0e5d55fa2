// Qt's own texts (standard buttons, file and print dialogs) and those of the
// report designer in the desktop's language, from the translation files Qt
// and the report library ship.
#pragma once

#include <QLocale>

// Replaces the Qt translations installed before with those for the locale,
// from Qt's translations folder and the shared locale folders. Returns how
// many catalogues were loaded:
// 0 for a language Qt has none for (the texts stay English).
int InstallQtTranslations(const QLocale& locale);
