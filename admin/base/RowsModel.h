// The rows of one list, held by value, with the columns a frame declares.
#pragma once

#include <QAbstractTableModel>
#include <QSqlRecord>
#include <QVector>

#include <functional>

#include "admin/base/DataModule.h"

enum class TColumnKind { Text, Integer, Date, DateTime, Money, Percent, Tick };

struct TColumn {
    QString field;   // name in the statement's result (may be an alias)
    QString caption; // column title
    TColumnKind kind = TColumnKind::Text;
    int width = 0; // initial width in pixels, 0 = from the contents
};

class TRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRowsModel(QVector<TColumn> columns, QObject* parent = nullptr);

    // The whole list at once.
    void SetRows(TRows rows);
    // A list read a page at a time by key. The model holds total rows from
    // the start, so that the scroll bar covers the whole list: the rows read
    // from the top (the head), those read from the end (the tail), and
    // between them rows not read yet, which are read when the view shows
    // them: from the head downwards, or from the tail upwards when they are
    // nearer the end. So a jump to the end reads only the last page.
    struct TPageRequest {
        bool backward = false;             // from the end towards the head
        const QSqlRecord* from = nullptr;  // continue after this row (nullptr: from the start or end)
        const QSqlRecord* until = nullptr; // stop before this row (the other part's edge)
        int limit = 0;
    };
    // 1 read (rows in the request's direction), 0 not now (another statement
    // runs), -1 failed with the error's text.
    using TPageFetch = std::function<int(const TPageRequest& request, TRows* rows, QString* error)>;
    void SetPaged(TRows firstPage, int total, int pageSize, TPageFetch fetch);
    // Rows read so far; rows between head and tail read as empty.
    int LoadedCount() const { return head_.size() + tail_.size(); }
    bool Loaded(int row) const
    {
        return row >= 0 && row < rowCount() && (row < head_.size() || row >= head_.size() + gap_);
    }
    // Reads the next page below the head, as scrolling down does; false
    // when nothing is left or the read failed.
    bool FetchDown();
    // Reads what the view last asked for and is not read yet.
    void FetchWanted();
    // The last read failed: nothing more is read until Retry.
    bool Failed() const { return failed_; }
    void Retry();
    // The rows in view (first, last): reads go no further than them.
    void SetVisibleRows(std::function<std::pair<int, int>()> visible) { visible_ = std::move(visible); }
    // The row (an empty record when it is not read).
    QSqlRecord Record(int row) const;
    // The rows from the top that are read (the whole list unless paged).
    const TRows& Rows() const { return head_; }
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

signals:
    // A page was read; a read failed (nothing more is read until Retry).
    void PageRead();
    void PageFailed(const QString& error);

private:
    const QSqlRecord* Cell(int row) const;
    void Want(int row) const;
    bool Extend(bool backward, int limit);
    void TakeHead(TRows more, bool complete);
    void TakeTail(TRows more, bool complete);
    void Meet(bool complete);

    QVector<TColumn> columns_;
    TRows head_;  // display order
    TRows tail_;  // display order
    int gap_ = 0; // rows between, not read yet
    TPageFetch fetch_;
    std::function<std::pair<int, int>()> visible_;
    int pageSize_ = 0;
    bool atEnd_ = true; // paged without tail: nothing after the head
    bool failed_ = false;
    bool fetching_ = false;
    // Rows the view asked for that are not read (filled while painting).
    mutable int wantLow_ = -1, wantHigh_ = -1;
    mutable bool scheduled_ = false;
};
