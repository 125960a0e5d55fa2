// Numbers typed by an operator: "," and "." both read as the decimal
// separator whatever the locale, nothing dropped while typing, and what
// cannot be read refused on OK with a message naming the field.
#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>

// Reads text as a number with at most `decimals` digits after the separator
// (0: a whole number). No group separators, no exponent. Returns false on
// anything else.
bool ParseNumber(const QString& text, int decimals, double* value);

class TNumberField : public QDoubleSpinBox {
    Q_OBJECT
public:
    TNumberField(QWidget* parent, const QString& caption, int decimals, double minimum, double maximum);

    // Empty when the typed text reads as a number in range; otherwise what
    // the operator is told.
    QString Problem() const;

    QValidator::State validate(QString& text, int& pos) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
    void fixup(QString&) const override {}

protected:
    // The spin box would put the last good value back over a text it cannot
    // read; the text stays for OK to refuse it.
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString caption_;
};

// Whole numbers (keys, codes, seconds): the same rules with no decimals, a
// spin box for the forms that read value() as an int.
class TWholeField : public QSpinBox {
    Q_OBJECT
public:
    TWholeField(QWidget* parent, const QString& caption, int minimum, int maximum);

    QString Problem() const;

    QValidator::State validate(QString& text, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString&) const override {}

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString caption_;
};

// The first number field under form whose text cannot be stored: its
// message (empty when all read), the field focused and selected.
QString NumberFieldsProblem(QWidget* form);
