/*
 * A numeric field that leaves unreadable or out-of-range text as typed instead of correcting it
 * silently. ParseNumber() decides what counts as a number, and validate(), valueFromText() and
 * Problem() all rely on it, so they agree. The event handlers keep the spin box from rewriting bad
 * text, and the dialog asks Problem() for the message to show.
 */
#include "admin/NumberField.h"

#include <QKeyEvent>
#include <QRegularExpression>

namespace {
constexpr int kMaxLength = 40;
}

// Takes a point or a comma whatever the locale. With decimals 1, "1,50" becomes 1.5 and ",5"
// becomes 0.5, while "1,25" fails because two digits remain after the comma. On failure *value is
// untouched; value may be null.
bool ParseNumber(const QString& text, int decimals, double* value)
{
    static const QRegularExpression number(QStringLiteral("^([+-]?)(\\d*)(?:[.,](\\d*))?$"));
    QString t = text.trimmed();
    if (t.isEmpty() || t.size() > kMaxLength)
        return false;
    QRegularExpressionMatch m = number.match(t);
    // Both digit groups are optional in the pattern, so a lone sign or comma matches it and has to
    // be refused here.
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return false;
    QString fraction = m.captured(3);
    // Trailing zeros say nothing more: "600,0" is a whole number.
    while (fraction.endsWith('0'))
        fraction.chop(1);
    if (fraction.size() > decimals)
        return false;
    bool ok = false;
    double v = (m.captured(1) + (m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2)) + '.' +
                (fraction.isEmpty() ? QStringLiteral("0") : fraction))
                   .toDouble(&ok);
    if (ok && value)
        *value = v;
    return ok;
}

TNumberField::TNumberField(QWidget* parent, const QString& caption, int decimals, double minimum, double maximum)
    : QDoubleSpinBox(parent), caption_(caption)
{
    setDecimals(decimals);
    setRange(minimum, maximum);
    setGroupSeparatorShown(false);
}

// Returns an empty string when the text is a number within the range, otherwise a message for the
// operator. It judges the typed text, not value(), which may still hold an earlier number.
QString TNumberField::Problem() const
{
    QString typed = text().trimmed();
    double v = 0;
    if (!ParseNumber(typed, decimals(), &v)) {
        if (decimals() == 0)
            return QStringLiteral("Поле \"%1\": \"%2\" не целое число.").arg(caption_, typed);
        return QStringLiteral("Поле \"%1\": \"%2\" не число (не больше %3 знаков после запятой).")
            .arg(caption_, typed)
            .arg(decimals());
    }
    if (v < minimum() || v > maximum())
        return QStringLiteral("Поле \"%1\": число должно быть от %2 до %3.")
            .arg(caption_, textFromValue(minimum()), textFromValue(maximum()));
    return {};
}

// Invalid makes the editor refuse the keystroke, so only excess length returns it.
QValidator::State TNumberField::validate(QString& text, int&) const
{
    if (text.size() > kMaxLength)
        return QValidator::Invalid;
    double v = 0;
    if (ParseNumber(text, decimals(), &v) && v >= minimum() && v <= maximum())
        return QValidator::Acceptable;
    // Half-typed or unreadable: kept as typed, judged on OK.
    return QValidator::Intermediate;
}

double TNumberField::valueFromText(const QString& text) const
{
    double v = 0;
    // Unreadable text keeps the last good value rather than becoming 0.
    return ParseNumber(text, decimals(), &v) ? v : value();
}

QString TNumberField::textFromValue(double value) const { return QString::number(value, 'f', decimals()); }

void TNumberField::focusOutEvent(QFocusEvent* event)
{
    // The spin box's own handler would interpret the text and overwrite it; QWidget's only handles
    // the loss of focus.
    if (hasAcceptableInput())
        QDoubleSpinBox::focusOutEvent(event);
    else
        QWidget::focusOutEvent(event);
}

void TNumberField::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !hasAcceptableInput()) {
        event->ignore();  // the dialog's OK refuses it with a message
        return;
    }
    QDoubleSpinBox::keyPressEvent(event);
}
