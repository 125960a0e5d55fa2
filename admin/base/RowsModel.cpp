/*
 * Serves database rows to a Qt view, either as a complete list or grown page by page. SetRows()
 * and SetPaged() replace the contents under a model reset; after SetPaged() the view drives
 * canFetchMore() and fetchMore() until atEnd_ is set. data() finds each cell by the column's field
 * name, so the order of fields in the statement does not matter, and Display() turns the value
 * into text by column kind.
 */
#include "admin/base/RowsModel.h"

#include <QBrush>
#include <QDateTime>

#include "admin/base/Images.h"

TRowsModel::TRowsModel(QVector<TColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns))
{
}

void TRowsModel::SetRows(TRows rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    // Dropping the old fetch and setting atEnd_ keeps an earlier paged list from adding its pages
    // to this one.
    fetch_ = nullptr;
    atEnd_ = true;
    endResetModel();
}

void TRowsModel::SetPaged(TRows firstPage, int pageSize, TFetch fetch)
{
    beginResetModel();
    rows_ = std::move(firstPage);
    fetch_ = std::move(fetch);
    pageSize_ = pageSize;
    // A first page shorter than pageSize is already the whole list. With a page size of 50, 50
    // rows leave the list open and 49 close it. The members are tested, as the parameters have
    // been moved from.
    atEnd_ = !fetch_ || pageSize_ <= 0 || rows_.size() < pageSize_;
    endResetModel();
}

bool TRowsModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !atEnd_; }

void TRowsModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    TRows more;
    // A short page is the last one; a failed read ends the list too, so a
    // scrolling view does not ask again and again.
    atEnd_ = true;
    // The offset is the number of rows held, so pages follow without gaps. On failure or an empty
    // page atEnd_ stays true and the rows read so far remain.
    if (!fetch_(rows_.size(), pageSize_, &more) || more.isEmpty())
        return;
    atEnd_ = more.size() < pageSize_;
    // The last index is inclusive: 50 rows held and 50 more announce 50 to 99. The view must be
    // told before rows_ grows.
    beginInsertRows({}, rows_.size(), rows_.size() + more.size() - 1);
    rows_ += more;
    endInsertRows();
}

QVariant TRowsModel::Value(int row, const QString& field) const
{
    if (row < 0 || row >= rows_.size())
        return {};
    return rows_[row].value(field);
}

// Compares as text, so a number 5 matches the string "5". NULL cells are skipped, otherwise they
// would match an empty string. Only rows already fetched are searched.
int TRowsModel::Find(const QString& field, const QVariant& value) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        QVariant v = rows_[i].value(field);
        if (!v.isNull() && v.toString() == value.toString())
            return i;
    }
    return -1;
}

int TRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.size(); }

int TRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_.size(); }

QString TRowsModel::Display(const QVariant& value, TColumnKind kind)
{
    // Must come before the conversions, or a NULL amount would show as "0.00".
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
    case TColumnKind::Money:
        return QString::number(value.toDouble(), 'f', 2);
    case TColumnKind::Percent:
        // Up to 12 significant digits without trailing zeros: 12.50 shows as "12.5", where Money
        // would keep "12.50".
        return QString::number(value.toDouble(), 'g', 12);
    case TColumnKind::Tick:
        // A tick has no text; data() draws it as an image under DecorationRole.
        return {};
    default:
        return value.toString();
    }
}

QVariant TRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || index.column() >= columns_.size())
        return {};
    const TColumn& col = columns_[index.column()];
    QVariant v = rows_[index.row()].value(col.field);
    switch (role) {
    case Qt::DisplayRole:
        return Display(v, col.kind);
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
    case Qt::UserRole:
        // The raw value, for callers that need it before formatting.
        return v;
    default:
        return {};
    }
}

QVariant TRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < columns_.size())
        return columns_[section].caption;
    // Row headers fall to the base class, which numbers them from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}
