/*
 * Keeps a list as three stretches: rows read from the top (head_), a count of rows not read yet
 * (gap_) and rows read from the end (tail_). When the view draws a row in the gap, Want notes it
 * and queues FetchWanted, which picks a direction and a size for Extend. Extend calls the fetch
 * callback, TakeHead or TakeTail moves the rows in and shrinks the gap, and Meet settles what
 * happens once the two parts touch. After a failed read failed_ holds back further ones until
 * Retry or a new list.
 */
#include "admin/base/RowsModel.h"

#include <QBrush>
#include <QDateTime>

#include <algorithm>

#include "admin/base/Images.h"

TRowsModel::TRowsModel(QVector<TColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns))
{
}

void TRowsModel::SetRows(TRows rows)
{
    beginResetModel();
    head_ = std::move(rows);
    tail_.clear();
    gap_ = 0;
    // Without a callback and without a gap, later requests to read are turned down: the list is
    // complete as given.
    fetch_ = nullptr;
    atEnd_ = true;
    failed_ = false;
    wantLow_ = wantHigh_ = -1;
    endResetModel();
}

void TRowsModel::SetPaged(TRows firstPage, int total, int pageSize, TPageFetch fetch)
{
    beginResetModel();
    head_ = std::move(firstPage);
    tail_.clear();
    fetch_ = std::move(fetch);
    pageSize_ = pageSize;
    // A short first page is the whole list, whatever was counted.
    const bool whole = !fetch_ || pageSize_ <= 0 || head_.size() < pageSize_;
    // A count of 1000 with a full first page of 100 leaves a gap of 900. If the count is no larger
    // than that page, the gap is 0 but atEnd_ stays false, so canFetchMore lets the list grow past
    // the count.
    gap_ = whole ? 0 : std::max(0, total - int(head_.size()));
    atEnd_ = whole;
    failed_ = false;
    wantLow_ = wantHigh_ = -1;
    endResetModel();
}

bool TRowsModel::canFetchMore(const QModelIndex& parent) const
{
    // More rows than were counted: read on below the head, as a list without count would.
    return !parent.isValid() && gap_ == 0 && tail_.isEmpty() && !atEnd_ && !failed_;
}

void TRowsModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent))
        FetchDown();
}

bool TRowsModel::FetchDown()
{
    // While gap rows remain there is a page to ask for; without them only a list that has no tail
    // and has not reached its end can go on.
    if (!fetch_ || (gap_ == 0 && (!tail_.isEmpty() || atEnd_)))
        return false;
    return Extend(false, pageSize_);
}

// Only lifts the block; the read itself starts with the next request from the view or from
// FetchDown.
void TRowsModel::Retry() { failed_ = false; }

// Returns nullptr for a row in the gap or out of range. The pointer goes into head_ or tail_, so
// it must not be kept across a read. With 100 head rows and a gap of 800, row 905 is tail_[5] and
// row 500 is not read yet.
const QSqlRecord* TRowsModel::Cell(int row) const
{
    if (row < 0)
        return nullptr;
    if (row < head_.size())
        return &head_[row];
    row -= head_.size() + gap_;
    if (row >= 0 && row < tail_.size())
        return &tail_[row];
    return nullptr;
}

QSqlRecord TRowsModel::Record(int row) const
{
    const QSqlRecord* r = Cell(row);
    return r ? *r : QSqlRecord();
}

void TRowsModel::Want(int row) const
{
    // Painting asks row by row: gather them and read once the paint is over.
    if (failed_ || !fetch_)
        return;
    wantLow_ = wantLow_ < 0 ? row : std::min(wantLow_, row);
    wantHigh_ = std::max(wantHigh_, row);
    if (scheduled_)
        return;
    // Queued, because a read may insert or remove rows, which must not happen while the view is
    // painting. One queued call serves the whole paint; the flag is cleared when it runs.
    scheduled_ = true;
    auto* self = const_cast<TRowsModel*>(this);
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->scheduled_ = false;
            self->FetchWanted();
        },
        Qt::QueuedConnection);
}

void TRowsModel::FetchWanted()
{
    // One statement per call, at most kMaxPages pages: a long way down is
    // read in steps, each one painted (the view asks again for what is
    // still missing).
    constexpr int kMaxPages = 25;
    int low = wantLow_, high = wantHigh_;
    // Cleared before reading, so that rows painted during or after the read start a new range.
    wantLow_ = wantHigh_ = -1;
    // Only what is in view: measuring the columns asks for every row.
    if (visible_ && low >= 0) {
        const std::pair<int, int> shown = visible_();
        // Wanted rows 100 to 999 with rows 300 to 329 in view become 300 to 329; if the view has
        // moved away altogether, nothing is read.
        low = std::max(low, shown.first);
        high = std::min(high, shown.second);
        if (low > high)
            return;
    }
    const int first = head_.size(), last = head_.size() + gap_ - 1;
    if (low < 0 || gap_ == 0 || failed_ || high < first || low > last)
        return;
    // Both parts grow only from their edges, so the read must cover everything from an edge to the
    // far side of the wanted rows. With head 100, gap 800 and rows 850 to 879 wanted, 750 unread
    // rows lie above and 20 below: it reads backward and needs 899 - 850 + 1 = 50 rows.
    const int fromHead = std::max(low, first) - first;
    const int fromTail = last - std::min(high, last);
    const bool down = fromHead <= fromTail;
    const int need = down ? std::min(high, last) - first + 1 : last - std::max(low, first) + 1;
    // Rounded up to whole pages: 250 rows at 100 a page make 3. SetPaged leaves no gap when the
    // page size is not positive, so the check above keeps the division from meeting zero.
    const int pages = std::min(kMaxPages, std::max(1, (need + pageSize_ - 1) / pageSize_));
    Extend(!down, pages * pageSize_);
}

bool TRowsModel::Extend(bool backward, int limit)
{
    // The callback may let events run while it waits, and a queued FetchWanted can then arrive
    // here. A nested read would change the lists that the outer request points into.
    if (fetching_ || failed_ || !fetch_)
        return false;
    TPageRequest request;
    request.backward = backward;
    request.limit = limit;
    if (!backward) {
        request.from = head_.isEmpty() ? nullptr : &head_.last();
        request.until = tail_.isEmpty() ? nullptr : &tail_.first();
    } else {
        request.from = tail_.isEmpty() ? nullptr : &tail_.first();
        request.until = head_.isEmpty() ? nullptr : &head_.last();
    }
    TRows more;
    QString error;
    fetching_ = true;
    const int got = fetch_(request, &more, &error);
    fetching_ = false;
    // Not counted as a failure: failed_ stays clear and the next paint of a missing row asks
    // again.
    if (got == 0)
        return false;
    if (got < 0) {
        // Nothing more is asked until the list is scrolled again.
        failed_ = true;
        emit PageFailed(error);
        return false;
    }
    // A short page met the other part, or the end: nothing lies between.
    const bool complete = more.size() < limit;
    if (backward)
        TakeTail(std::move(more), complete);
    else
        TakeHead(std::move(more), complete);
    emit PageRead();
    return true;
}

void TRowsModel::TakeHead(TRows more, bool complete)
{
    const int at = head_.size();
    const int n = more.size();
    // Rows that fit the gap were already counted by rowCount, so they are only reported as
    // changed. With head 100 and gap 250, a page of 100 turns rows 100 to 199 into read ones and
    // leaves a gap of 150.
    const int filled = std::min(n, gap_);
    if (filled > 0) {
        head_ += more.mid(0, filled);
        gap_ -= filled;
        emit dataChanged(index(at, 0), index(at + filled - 1, columns_.size() - 1));
    }
    if (n > filled) {
        // More rows than were counted: they go in below the head.
        beginInsertRows({}, at + filled, at + n - 1);
        head_ += more.mid(filled);
        endInsertRows();
    }
    if (complete && gap_ > 0) {
        // Fewer rows than were counted (some left the list meanwhile).
        beginRemoveRows({}, head_.size(), head_.size() + gap_ - 1);
        gap_ = 0;
        endRemoveRows();
    }
    if (tail_.isEmpty()) {
        // A full page may have more behind it, so atEnd_ stays false and canFetchMore goes on
        // offering rows.
        if (gap_ == 0)
            atEnd_ = complete;
    } else if (gap_ == 0) {
        Meet(complete);
    }
}

void TRowsModel::Meet(bool complete)
{
    if (complete) {
        // Head and tail meet: one list from here on.
        head_ += tail_;
        tail_.clear();
        atEnd_ = true;
        return;
    }
    // The count is used up but the page was full: a row more may lie
    // between, read (or dropped) when it is shown.
    beginInsertRows({}, head_.size(), head_.size());
    // Once this row is shown and read, an empty page removes it as a surplus gap row, and Meet is
    // called again to join the parts.
    gap_ = 1;
    endInsertRows();
}

void TRowsModel::TakeTail(TRows more, bool complete)
{
    // Read from the end: the last row first.
    std::reverse(more.begin(), more.end());
    const int n = more.size();
    const int filled = std::min(n, gap_);
    if (filled > 0) {
        // The tail grows upwards, so the rows fill the bottom of the gap: with head 100, gap 800
        // and 100 rows read, they become rows 800 to 899.
        const int at = head_.size() + gap_ - filled;
        tail_ = more.mid(n - filled) + tail_;
        gap_ -= filled;
        emit dataChanged(index(at, 0), index(at + filled - 1, columns_.size() - 1));
    }
    if (n > filled) {
        beginInsertRows({}, head_.size(), head_.size() + n - filled - 1);
        // The gap is used up here. The leftover rows are the ones nearest the head, hence the
        // front part of the reversed page.
        tail_ = more.mid(0, n - filled) + tail_;
        endInsertRows();
    }
    if (complete && gap_ > 0) {
        beginRemoveRows({}, head_.size(), head_.size() + gap_ - 1);
        gap_ = 0;
        endRemoveRows();
    }
    if (gap_ == 0)
        Meet(complete);
}

QVariant TRowsModel::Value(int row, const QString& field) const
{
    const QSqlRecord* r = Cell(row);
    return r ? r->value(field) : QVariant();
}

int TRowsModel::Find(const QString& field, const QVariant& value) const
{
    for (int i = 0; i < rowCount(); ++i) {
        const QSqlRecord* r = Cell(i);
        if (!r) {
            // Jumps over the gap: the loop's increment lands on the first tail row. Unread rows
            // are not searched, so -1 does not prove that a paged list lacks the value.
            i = head_.size() + gap_ - 1;
            continue;
        }
        QVariant v = r->value(field);
        // Compared as text, so the number 5 matches "5"; a NULL field matches nothing, not even an
        // empty value.
        if (!v.isNull() && v.toString() == value.toString())
            return i;
    }
    return -1;
}

int TRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : head_.size() + gap_ + tail_.size();
}

int TRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_.size(); }

QString TRowsModel::Display(const QVariant& value, TColumnKind kind)
{
    if (value.isNull())
        return {};
    // The exchange writes 1970-01-01 00:00:00 for "no time": an empty cell.
    if ((kind == TColumnKind::Date || kind == TColumnKind::DateTime) &&
        value.toDateTime() == QDateTime(QDate(1970, 1, 1), QTime(0, 0)))
        return {};
    switch (kind) {
    case TColumnKind::Date: {
        QDateTime t = value.toDateTime();
        return t.isValid() ? t.date().toString(QStringLiteral("dd.MM.yyyy")) : QString();
    }
    case TColumnKind::DateTime: {
        QDateTime t = value.toDateTime();
        return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : QString();
    }
    case TColumnKind::Money: return QString::number(value.toDouble(), 'f', 2);
    // Up to 12 significant digits without trailing zeros: 12.50 shows as 12.5.
    case TColumnKind::Percent: return QString::number(value.toDouble(), 'g', 12);
    case TColumnKind::Tick: return {};
    default: return value.toString();
    }
}

QVariant TRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= columns_.size())
        return {};
    const QSqlRecord* row = Cell(index.row());
    if (!row) {
        // Only the request for text triggers a read; the other roles of an unread row just come
        // back empty.
        if (role == Qt::DisplayRole)
            Want(index.row());
        return {};
    }
    const TColumn& col = columns_[index.column()];
    QVariant v = row->value(col.field);
    switch (role) {
    case Qt::DisplayRole: return Display(v, col.kind);
    case Qt::DecorationRole:
        if (col.kind == TColumnKind::Tick && v.toBool())
            return TickImage();
        return {};
    case Qt::BackgroundRole:
        if (col.kind == TColumnKind::Tick)
            return QBrush(Qt::white);
        return {};
    case Qt::TextAlignmentRole:
        if (col.kind == TColumnKind::Integer || col.kind == TColumnKind::Money || col.kind == TColumnKind::Percent)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (col.kind == TColumnKind::Tick)
            return int(Qt::AlignCenter);
        return {};
    case Qt::UserRole: return v;
    default: return {};
    }
}

QVariant TRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < columns_.size())
        return columns_[section].caption;
    // The base class numbers the rows from 1, unread ones included.
    return QAbstractTableModel::headerData(section, orientation, role);
}
