// TFormFilter: the filter builder. The operator puts conditions on the
// caller's columns together, optionally split into OR groups; the conditions
// live in an XML document the caller keeps and hands back next time, and the
// caller gets a condition text with '?' placeholders and its bound values.
#pragma once

#include <QDialog>
#include <QDomDocument>
#include <QVariantList>
#include <QVector>

class QAction;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QStackedWidget;

// Field kinds of the column table.
enum TFilterKind { FilterText = 1, FilterInteger = 3, FilterDate = 9, FilterDateTime = 11 };

struct TFilterColumn {
    QString caption; // shown in the column drop-down
    QString name;    // the database column the condition tests
    int kind = FilterText;
    bool choice = false; // the value is chosen from the choice list
};

struct TFilterChoice {
    QString column; // column name, compared without regard to letter case
    int key = 0;
    QString text;
};

class TFormFilter : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxColumns = 100;

    explicit TFormFilter(QWidget* parent = nullptr);

    // Before Load: the columns offered (at most kMaxColumns are used) and the choice list.
    void SetColumns(QVector<TFilterColumn> columns);
    void SetChoices(QVector<TFilterChoice> choices) { choices_ = std::move(choices); }

    // Starts from the caller's document text (empty or unreadable: an empty
    // filter). The dialect decides how column names are written.
    void Load(const QString& xml, const QString& dialect);

    // The condition, beginning with a blank, with one '?' per value; empty
    // when no condition is complete.
    QString BuildCondition(QVariantList* values) const;
    // The document as text, for the caller to keep.
    QString DocumentText() const { return doc_.toString(); }

    // For a caller that bounds its filter by publication dates: the first
    // and last day (both included) under the conditions. Hidden unless set.
    void SetPeriod(const QDate& first, const QDate& last);
    QDate PeriodFirst() const;
    QDate PeriodLast() const;
    QDateEdit* PeriodFirstEdit() const { return periodFirst_; }
    QDateEdit* PeriodLastEdit() const { return periodLast_; }

    // The tool bar's operations.
    void NewCondition();
    void AddOr();
    void DeleteItem();
    void ClearItems();
    // A click on a row of the condition list.
    void SelectRow(int row);

    QListWidget* List() const { return list_; }
    QComboBox* ColumnBox() const { return column_; }
    QComboBox* OperationBox() const { return operation_; }
    QLineEdit* ValueText() const { return valueText_; }
    QComboBox* ValueChoice() const { return valueChoice_; }
    QGroupBox* ConditionGroup() const { return group_; }
    bool ChoiceShown() const;

    static QStringList OperationCaptions();

private:
    QDomElement Items() const;
    // The first item whose display text equals the row's text.
    QDomElement ItemOfRow(int row) const;
    QDomElement AppendItem(bool isOr);
    QVector<TFilterChoice> ChoicesOf(const QString& column) const;
    const TFilterColumn* ColumnByName(const QString& name) const;
    void ClearEditors();
    void ShowValueEditor(int columnIndex);

    void ColumnChosen();
    void StoreColumn();
    void StoreOperation();
    void StoreValueText();
    void StoreValueChoice();
    // Recomputes the selected item's display text and puts it in its row.
    void UpdateDisplay(QDomElement item);

    QVector<TFilterColumn> columns_;
    QVector<TFilterChoice> choices_;
    QString dialect_;
    QDomDocument doc_;
    bool filling_ = false; // editors set by the program: nothing to store

    QListWidget* list_ = nullptr;
    QGroupBox* group_ = nullptr;
    QComboBox* column_ = nullptr;
    QComboBox* operation_ = nullptr;
    QStackedWidget* valueStack_ = nullptr;
    QLineEdit* valueText_ = nullptr;
    QComboBox* valueChoice_ = nullptr;
    QWidget* period_ = nullptr;
    QDateEdit* periodFirst_ = nullptr;
    QDateEdit* periodLast_ = nullptr;
};
