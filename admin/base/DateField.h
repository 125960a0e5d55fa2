// A date-only field that may be empty: dd.mm.yyyy typed or cleared.
#pragma once

#include <QDate>
#include <QLineEdit>

class TDateField : public QLineEdit {
    Q_OBJECT
public:
    explicit TDateField(QWidget* parent = nullptr);
    bool IsEmpty() const;
    // Valid date, or a null QDate when empty or not a real date.
    QDate Date() const;
    // True when the text is empty or a real date.
    bool IsAcceptable() const;
    // A null or invalid date empties the field.
    void SetDate(const QDate& date);
    // Bound value: the date, or NULL when empty.
    QVariant SqlValue() const;
};
