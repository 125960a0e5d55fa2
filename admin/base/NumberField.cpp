/*
 * Reads and checks numbers typed into spin boxes. ParseNumber() decides what counts as a number,
 * and validate(), valueFromText() and Problem() of both field classes go through it, so they agree
 * on what is readable. Text that fails stays in the field, because losing focus and Enter then
 * skip the spin box's own handling. NumberFieldsProblem() walks the fields of a form and returns
 * the first message.
 */
#include "admin/base/NumberField.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

namespace {
constexpr int kMaxLength = 40;

// The bounds come twice: as numbers to compare and as text already formatted by the calling field,
// so a whole field shows "10" where a two-decimal one shows "10.00".
QString Problem(const QString& caption, const QString& text, int decimals, double minimum, double maximum,
                const QString& shownMinimum, const QString& shownMaximum)
{
    QString typed = text.trimmed();
    double v = 0;
    if (!ParseNumber(typed, decimals, &v)) {
        if (decimals == 0)
            return QStringLiteral("Поле \"%1\": \"%2\" не целое число.").arg(caption, typed);
        return QStringLiteral("Поле \"%1\": \"%2\" не число (не больше %3 знаков после запятой).")
            .arg(caption, typed)
            .arg(decimals);
    }
    if (v < minimum || v > maximum)
        return QStringLiteral("Поле \"%1\": число должно быть от %2 до %3.").arg(caption, shownMinimum, shownMaximum);
    return {};
}

QValidator::State State(const QString& text, int decimals, double minimum, double maximum)
{
    // Invalid makes the spin box refuse the keystroke, so this is the one case where typing is
    // blocked. The untrimmed length counts here.
    if (text.size() > kMaxLength)
        return QValidator::Invalid;
    double v = 0;
    // With a range of 10 to 100, "5" reads but is out of range: it stays Intermediate so that "50"
    // can still be typed.
    if (ParseNumber(text, decimals, &v) && v >= minimum && v <= maximum)
        return QValidator::Acceptable;
    // Half-typed or unreadable: kept as typed, judged on OK.
    return QValidator::Intermediate;
}

// Enter on a text that cannot be read goes to the dialog, whose OK refuses it.
bool HoldsEnter(const QAbstractSpinBox* box, const QKeyEvent* event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !box->hasAcceptableInput();
}
} // namespace

bool ParseNumber(const QString& text, int decimals, double* value)
{
    // Either side of the separator may be missing, so "7," and ",5" match. A lone sign or
    // separator matches too and is turned away by the check for two empty groups.
    static const QRegularExpression number(QStringLiteral("^([+-]?)(\\d*)(?:[.,](\\d*))?$"));
    QString t = text.trimmed();
    if (t.isEmpty() || t.size() > kMaxLength)
        return false;
    QRegularExpressionMatch m = number.match(t);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return false;
    QString fraction = m.captured(3);
    // Trailing zeros say nothing more: "600,0" is a whole number.
    while (fraction.endsWith('0'))
        fraction.chop(1);
    // Counted after the zeros are gone: with one decimal allowed, "1,50" passes as "5" and "1,25"
    // fails.
    if (fraction.size() > decimals)
        return false;
    bool ok = false;
    double v = (m.captured(1) + (m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2)) + '.' +
                (fraction.isEmpty() ? QStringLiteral("0") : fraction))
                   .toDouble(&ok);
    // *value is left alone on failure, and a null pointer is allowed for a check without a result.
    if (ok && value)
        *value = v;
    return ok;
}

TNumberField::TNumberField(QWidget* parent, const QString& caption, int decimals, double minimum, double maximum)
    : QDoubleSpinBox(parent), caption_(caption)
{
    // Decimals go first: setRange() rounds the bounds to the current decimals, so under the
    // default of two a minimum of 0.125 would be changed.
    setDecimals(decimals);
    setRange(minimum, maximum);
    setGroupSeparatorShown(false);
}

QString TNumberField::Problem() const
{
    return ::Problem(caption_, text(), decimals(), minimum(), maximum(), textFromValue(minimum()),
                     textFromValue(maximum()));
}

QValidator::State TNumberField::validate(QString& text, int&) const
{
    return State(text, decimals(), minimum(), maximum());
}

double TNumberField::valueFromText(const QString& text) const
{
    // Unreadable text yields the value already held, not zero.
    double v = 0;
    return ParseNumber(text, decimals(), &v) ? v : value();
}

QString TNumberField::textFromValue(double value) const { return QString::number(value, 'f', decimals()); }

void TNumberField::focusOutEvent(QFocusEvent* event)
{
    if (hasAcceptableInput())
        QDoubleSpinBox::focusOutEvent(event);
    else
        QWidget::focusOutEvent(event);
}

void TNumberField::keyPressEvent(QKeyEvent* event)
{
    if (HoldsEnter(this, event)) {
        // An ignored key event travels on to the parent widget.
        event->ignore();
        return;
    }
    QDoubleSpinBox::keyPressEvent(event);
}

TWholeField::TWholeField(QWidget* parent, const QString& caption, int minimum, int maximum)
    : QSpinBox(parent), caption_(caption)
{
    // The range must precede the text below: a minimum above zero moves the initial value 0 up to
    // it.
    setRange(minimum, maximum);
    // The spin box writes its text when first shown; a dialog checked before
    // that must still read the value it holds.
    lineEdit()->setText(textFromValue(value()));
}

QString TWholeField::Problem() const
{
    return ::Problem(caption_, text(), 0, minimum(), maximum(), textFromValue(minimum()), textFromValue(maximum()));
}

QValidator::State TWholeField::validate(QString& text, int&) const { return State(text, 0, minimum(), maximum()); }

int TWholeField::valueFromText(const QString& text) const
{
    double v = 0;
    // The range is tested before the cast because "3000000000" parses as a double but does not fit
    // an int, and such a cast is undefined.
    return ParseNumber(text, 0, &v) && v >= minimum() && v <= maximum() ? static_cast<int>(v) : value();
}

void TWholeField::focusOutEvent(QFocusEvent* event)
{
    if (hasAcceptableInput())
        QSpinBox::focusOutEvent(event);
    else
        QWidget::focusOutEvent(event);
}

void TWholeField::keyPressEvent(QKeyEvent* event)
{
    if (HoldsEnter(this, event)) {
        event->ignore();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

QString NumberFieldsProblem(QWidget* form)
{
    // Generic because the two field classes share no base that declares Problem().
    auto check = [](auto* field) {
        QString problem = field->Problem();
        if (!problem.isEmpty()) {
            field->setFocus();
            field->selectAll();
        }
        return problem;
    };
    // The search is recursive, so fields on nested tabs count. Decimal fields are checked before
    // whole ones, whatever their place on the form.
    for (TNumberField* field : form->findChildren<TNumberField*>())
        if (QString problem = check(field); !problem.isEmpty())
            return problem;
    for (TWholeField* field : form->findChildren<TWholeField*>())
        if (QString problem = check(field); !problem.isEmpty())
            return problem;
    return {};
}
