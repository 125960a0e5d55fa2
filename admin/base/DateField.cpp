/*
 * Keeps a typed date in a masked line edit and turns its text into a QDate or a bound SQL value.
 */
#include "admin/base/DateField.h"

namespace {
const QString kFormat = QStringLiteral("dd.MM.yyyy");
}

TDateField::TDateField(QWidget* parent) : QLineEdit(parent)
{
    setInputMask(QStringLiteral("00.00.0000;_"));
    setPlaceholderText(QStringLiteral("дд.мм.гггг"));
    setClearButtonEnabled(true);
    setMaximumWidth(140);
}

bool TDateField::IsEmpty() const
{
    // The mask's dots stay in text() when nothing is typed, so they and the blanks are removed
    // before the test.
    QString t = text();
    t.remove('.').remove('_');
    return t.trimmed().isEmpty();
}

QDate TDateField::Date() const
{
    if (IsEmpty())
        return {};
    QDate d = QDate::fromString(text(), kFormat);
    return d.isValid() ? d : QDate();
}

bool TDateField::IsAcceptable() const { return IsEmpty() || Date().isValid(); }

void TDateField::SetDate(const QDate& date)
{
    if (date.isValid())
        setText(date.toString(kFormat));
    else
        clear();
}

QVariant TDateField::SqlValue() const
{
    QDate d = Date();
    // An unreal date such as 31.02.2024 also binds NULL here, so ask IsAcceptable() before saving.
    return d.isValid() ? QVariant(d) : QVariant(QVariant::Date);
}
