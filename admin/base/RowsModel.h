// The rows of one list, held by value, with the columns a frame declares.
#pragma once

#include <QAbstractTableModel>
#include <QVector>

#include <functional>

#include "admin/base/DataModule.h"

enum class TColumnKind { Text, Integer, Date, DateTime, Money, Percent, Tick };

struct TColumn {
    QString field;    // name in the statement's result (may be an alias)
    QString caption;  // column title
    TColumnKind kind = TColumnKind::Text;
    int width = 0;    // initial width in pixels, 0 = from the contents
};

class TRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRowsModel(QVector<TColumn> columns, QObject* parent = nullptr);

    // The whole list at once.
    void SetRows(TRows rows);
    // A list read a page at a time: the first page now, the next ones when the
    // view scrolls to the end (fetch reads limit rows from offset; false on a
    // database error, which ends the list where it stands).
    using TFetch = std::function<bool(int offset, int limit, TRows* rows)>;
    void SetPaged(TRows firstPage, int pageSize, TFetch fetch);
    const TRows& Rows() const { return rows_; }
    const QVector<TColumn>& Columns() const { return columns_; }
    QVariant Value(int row, const QString& field) const;
    // First row whose field equals value, or -1.
    int Find(const QString& field, const QVariant& value) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Text of a value as the grid shows it.
    static QString Display(const QVariant& value, TColumnKind kind);

private:
    QVector<TColumn> columns_;
    TRows rows_;
    TFetch fetch_;
    int pageSize_ = 0;
    bool atEnd_ = true;
};
