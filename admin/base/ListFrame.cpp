/*
 * Runs a database list in a grid. Reload builds the statement from the setup, the section's
 * conditions and the clicked order, then reads it whole or, with a page size, hands the model a
 * first page and ReadPage as the source of the rest. Pages continue from the key of a row already
 * read, so KeyOrder must give the same order to the ORDER BY and to the key conditions. While
 * busy_ is set, page reads and news checks decline and a reload is put off until later. Toolbar
 * actions, grid keys and title clicks all end in the same few handlers, and a successful delete
 * reloads the list.
 */
#include "admin/base/ListFrame.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#include "admin/base/Images.h"
#include "admin/base/Prompter.h"

// Builds the widgets but reads nothing: AddConditions is virtual, and a call from here would not
// reach the section's override. The argument has been moved from, so the body must use setup_.
TListFrame::TListFrame(QWidget* parent, TListSetup setup) : QWidget(parent), setup_(std::move(setup))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    toolBar_ = new QToolBar(this);
    toolBar_->setIconSize(QSize(32, 32));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setMovable(false);
    // Actions that are not created stay null, and eventFilter relies on that to tell which keys
    // this list handles.
    if (!setup_.readOnly) {
        actNew = toolBar_->addAction(Image(TImage::New), setup_.newCaption, this, &TListFrame::OnNew);
        if (setup_.editAction)
            actEdit = toolBar_->addAction(Image(TImage::Edit), QStringLiteral("Изменить"), this, &TListFrame::OnEdit);
        actDelete = toolBar_->addAction(Image(TImage::Delete), setup_.deleteCaption, this, &TListFrame::OnDelete);
        actDelete->setToolTip(setup_.deleteCaption);
    }
    if (setup_.refreshAction) {
        actRefresh = toolBar_->addAction(Image(TImage::Refresh), QStringLiteral("Обновить"), this,
                                         &TListFrame::Refresh);
        actRefresh->setToolTip(QStringLiteral("Обновить информацию с сервера."));
    }
    layout->addWidget(toolBar_);

    top_ = new QVBoxLayout;
    top_->setContentsMargins(4, 0, 4, 0);
    layout->addLayout(top_);

    model_ = new TRowsModel(setup_.columns, this);
    grid_ = new QTableView(this);
    grid_->setModel(model_);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setAlternatingRowColors(true);
    grid_->setShowGrid(true);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 8);
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setSectionsClickable(true);
    grid_->horizontalHeader()->setHighlightSections(false);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < setup_.columns.size(); ++i)
        if (setup_.columns[i].width > 0)
            grid_->setColumnWidth(i, setup_.columns[i].width);
    connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, &TListFrame::ClickTitle);
    // The frame sees the grid's key presses before the table view does, so Enter, Insert, Delete
    // and F5 can run the toolbar actions.
    grid_->installEventFilter(this);
    if (!setup_.readOnly && setup_.editAction)
        connect(grid_, &QTableView::doubleClicked, this, [this] { OnEdit(); });
    layout->addWidget(grid_, 1);

    if (setup_.statusLine) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        status_ = new QLabel(this);
        status_->setContentsMargins(6, 2, 6, 4);
        // Plain text, because PageFailed puts a database message here and any "<" in it must show
        // as typed. The label beside it needs rich text for its link.
        status_->setTextFormat(Qt::PlainText);
        line->addWidget(status_, 1);
        news_ = new QLabel(this);
        news_->setObjectName(QStringLiteral("NewRows"));
        news_->setContentsMargins(6, 2, 6, 4);
        news_->setTextFormat(Qt::RichText);
        news_->hide();
        connect(news_, &QLabel::linkActivated, this, [this] { ShowNewRows(); });
        line->addWidget(news_);
        layout->addLayout(line);
    }
    if (setup_.pageSize > 0) {
        model_->SetVisibleRows([this] {
            // A grid not on the screen shows nothing: measuring it reads nothing.
            if (!grid_->isVisible())
                return std::make_pair(0, -1);
            const int first = std::max(0, grid_->rowAt(0));
            // rowAt gives -1 when the rows end above the bottom edge. With 10 rows of 24 pixels in
            // a viewport of 600, rowAt(599) is -1 and the last row becomes 9. An empty model gives
            // 0 and -1, again an empty range.
            int last = grid_->rowAt(grid_->viewport()->height() - 1);
            if (last < 0)
                last = model_->rowCount() - 1;
            return std::make_pair(first, last);
        });
        connect(model_, &TRowsModel::PageFailed, this, &TListFrame::PageFailed);
        connect(model_, &TRowsModel::PageRead, this, &TListFrame::ShowTotal);
        // A failed page is read again by the next scroll, once the database answers.
        connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (!model_->Failed())
                return;
            model_->Retry();
            grid_->viewport()->update();
        });
    }
    if (setup_.pageSize > 0 && !setup_.newRowsText.isEmpty()) {
        newsTimer_ = new QTimer(this);
        newsTimer_->setInterval(setup_.newRowsPollMs);
        // The timer repeats, so a tick skipped while the list is hidden or a statement runs only
        // delays the check by one interval. ReloadPaged starts it, once a first page has been
        // read.
        connect(newsTimer_, &QTimer::timeout, this, [this] {
            if (isVisible() && !busy_ && !DM().QueryRunning())
                CheckNewRows();
        });
    }
}

TListFrame::~TListFrame() = default;

void TListFrame::AddConditions(QString&, QVariantList&) const {}

TBatch TListFrame::DeleteBatch(const QVariant&) const { return {}; }

int TListFrame::CurrentRow() const
{
    QModelIndex i = grid_->currentIndex();
    return i.isValid() ? i.row() : -1;
}

QVariant TListFrame::CurrentValue(const QString& field) const { return model_->Value(CurrentRow(), field); }

// When the model does not find the key, the current row stays as it was and the caller chooses
// another; Reload then takes the first row.
bool TListFrame::SetCurrentKey(const QVariant& key)
{
    int row = model_->Find(setup_.keyField, key);
    if (row < 0)
        return false;
    grid_->setCurrentIndex(model_->index(row, 0));
    grid_->scrollTo(model_->index(row, 0));
    return true;
}

TKeyOrder TListFrame::KeyOrder() const
{
    TKeyOrder order;
    // The column comes from the frame's own list, never from outside.
    if (sort_ != SortNone && sortColumn_ >= 0 && sortColumn_ < setup_.columns.size())
        order.push_back({setup_.columns[sortColumn_].field, sort_ == SortAsc});
    // The default order follows the clicked column to separate equal values: a click on "name"
    // over a default of "id" gives "name", then "id". If the clicked column is in the default
    // order too, its second mention decides nothing.
    order += setup_.defaultOrder;
    return order;
}

QString TListFrame::OrderClause() const { return KeyOrderClause(KeyOrder()); }

bool TListFrame::Read(const TStatement& statement, TRows* rows)
{
    if (setup_.pageSize <= 0)
        return DM().Select(statement, rows);
    // Long lists are read while the window paints; meanwhile nothing of
    // this list may start another statement.
    busy_ = true;
    bool ok = DM().SelectPainting(statement, rows);
    busy_ = false;
    return ok;
}

// Returns 1 when the page was read, 0 when it could not be asked for now, and -1 on failure with
// the reason in error.
int TListFrame::ReadPage(const TRowsModel::TPageRequest& request, TRows* rows, QString* error)
{
    // Asked during a refresh or another read (a timer, a posted event): the
    // refresh replaces the rows anyway, and the view asks again.
    if (busy_ || DM().QueryRunning())
        return 0;
    TWaitCursor wait;
    const TKeyOrder order = KeyOrder();
    TStatement page = pages_;
    // Both ends are exclusive. Ordered by id going up, from 50 until 80 reads 51 to 79; backward
    // from 80 until 50 reads the same rows starting at 79, so the limit keeps those nearest to the
    // starting row. Values are appended in the order of their placeholders, the limit last.
    if (request.from)
        page.sql += KeyCondition(order, *request.from, request.backward, &page.values);
    if (request.until)
        page.sql += KeyCondition(order, *request.until, !request.backward, &page.values);
    page.sql += KeyOrderClause(order, request.backward) + QStringLiteral(" LIMIT ?");
    page.values << request.limit;
    busy_ = true;
    // Quietly: the status line tells, and the next scroll tries again.
    bool ok = DM().TrySelectPainting(page, rows, error);
    busy_ = false;
    return ok ? 1 : -1;
}

void TListFrame::PageFailed(const QString& error)
{
    if (status_)
        status_->setText(QStringLiteral("Всего: %1. Строки не прочитаны: %2 Прокрутка списка повторит чтение.")
                             .arg(total_)
                             .arg(error.simplified()));
}

// Runs after a page was read, so it also replaces the message PageFailed left in the status line.
void TListFrame::ShowTotal()
{
    // Rows that left the list or came into it meanwhile are counted as met.
    total_ = model_->rowCount();
    if (status_)
        status_->setText(QStringLiteral("Всего: %1").arg(total_));
}

int TListFrame::CheckNewRows()
{
    // An invalid newest key means that no count has succeeded yet; a null one means that the count
    // found no rows. Only the first stops the check.
    if (setup_.newRowsText.isEmpty() || !open_ || busy_ || !newestKey_.isValid())
        return -1;
    TStatement count;
    // The list's own conditions, then the key beyond the newest one read.
    QString conditions;
    QVariantList values;
    AddConditions(conditions, values);
    // A list empty at its refresh had no newest key: every row is new.
    const bool keyed = !newestKey_.isNull();
    count.sql = QStringLiteral("SELECT count(*) AS \"n\" FROM (%1%2%3) AS \"list\"")
                    .arg(setup_.statement, conditions,
                         keyed ? QStringLiteral(" AND %1 > ?").arg(TDM::Quoted(setup_.keyField)) : QString());
    // The values follow the placeholders: base statement, conditions, then the key. With a newest
    // key of 120 and rows 121 and 122 added since, the count is 2.
    count.values = baseValues_ + values;
    if (keyed)
        count.values << newestKey_;
    TRows rows;
    QString error;
    busy_ = true;
    bool ok = DM().TrySelectPainting(count, &rows, &error) && !rows.isEmpty();
    busy_ = false;
    // A failed check leaves the previous announcement and its number standing.
    if (!ok)
        return -1;
    const int n = rows.front().value(0).toInt();
    // newestKey_ is not moved forward here, so each check counts everything since the refresh, not
    // since the previous check.
    newCount_ = n;
    if (news_) {
        news_->setText(n > 0 ? QStringLiteral("<a href=\"new\">%1</a>").arg(setup_.newRowsText.arg(n)) : QString());
        news_->setVisible(n > 0);
    }
    return n;
}

QString TListFrame::NewRowsText() const { return newCount_ > 0 ? setup_.newRowsText.arg(newCount_) : QString(); }

void TListFrame::ShowNewRows()
{
    Refresh();
    // Refresh has just gone back to the row that was current before; the announcement leads to the
    // top instead.
    if (RowCount() > 0) {
        grid_->setCurrentIndex(model_->index(0, 0));
        grid_->scrollToTop();
    }
}

void TListFrame::Refresh() { Reload(true); }

bool TListFrame::ReloadPaged(const TStatement& list, bool counting)
{
    // A new order of the same rows needs no new count, and keeps the rows
    // of the last count.
    const bool announce = !setup_.newRowsText.isEmpty();
    if (counting) {
        const QString key = TDM::Quoted(setup_.keyField);
        // Number and largest key come from one statement, so both describe the same set of rows.
        TStatement count{
            QStringLiteral("SELECT count(*) AS \"n\", max(%1) AS \"newest\" FROM (%2) AS \"list\"").arg(key, list.sql),
            list.values};
        TRows counted;
        if (!Read(count, &counted) || counted.isEmpty()) {
            total_ = 0;
            newestKey_ = QVariant();
            model_->SetRows({});
            return false;
        }
        total_ = counted.front().value(0).toInt();
        newestKey_ = counted.front().value(1);
    }
    pages_ = list;
    // With a newest key of 120, row 121 stays out of every page until the next refresh, in line
    // with the total. A null key adds no condition, since a comparison with NULL would match no
    // row.
    if (announce && newestKey_.isValid() && !newestKey_.isNull()) {
        pages_.sql += QStringLiteral(" AND %1 <= ?").arg(TDM::Quoted(setup_.keyField));
        pages_.values << newestKey_;
    }
    TRows rows;
    QString error;
    TRowsModel::TPageRequest first;
    first.limit = setup_.pageSize;
    // The first page fails as a refresh does: with the error display.
    TStatement page = pages_;
    page.sql += KeyOrderClause(KeyOrder()) + QStringLiteral(" LIMIT ?");
    page.values << setup_.pageSize;
    if (!Read(page, &rows)) {
        total_ = 0;
        model_->SetRows({});
        return false;
    }
    // pages_ must be complete before this call, because ReadPage builds each further page from it.
    model_->SetPaged(rows, total_, setup_.pageSize,
                     [this](const TRowsModel::TPageRequest& r, TRows* out, QString* e) { return ReadPage(r, out, e); });
    newCount_ = 0;
    if (news_)
        news_->hide();
    // Starting a running timer begins its interval again, so the next check comes a full interval
    // after this reload.
    if (newsTimer_)
        newsTimer_->start();
    return true;
}

void TListFrame::Reload(bool count)
{
    if (busy_) {
        // A refresh, view or sort asked while a statement of this list runs
        // (a posted event during the wait): done once it is over.
        pendingReload_ = true;
        // Several requests merge into one reload, which counts if at least one of them asked for
        // it.
        pendingCount_ = pendingCount_ || count;
        return;
    }
    TWaitCursor wait;
    QVariant key;
    // The key is taken before the rows are replaced, so that the same record can be made current
    // afterwards.
    if (open_)
        key = RowCount() > 0 ? CurrentKey() : QVariant(0);
    // After a failed load there is no total or newest key to reuse, so even a sort click counts
    // again.
    bool wasOpen = open_;
    open_ = false;

    last_ = {setup_.statement, baseValues_};
    AddConditions(last_.sql, last_.values);
    count_ = {QStringLiteral("SELECT count(*) AS \"n\" FROM (%1) AS \"list\"").arg(last_.sql), last_.values};
    // Copied before the order is added: pages append further AND conditions, which cannot follow
    // an ORDER BY.
    const TStatement unordered = last_;
    last_.sql += OrderClause();

    TRows rows;
    if (setup_.statement.isEmpty()) {
        model_->SetRows({});
    } else if (setup_.pageSize > 0) {
        open_ = ReloadPaged(unordered, count || !wasOpen);
    } else {
        open_ = DM().Select(last_, &rows);
        model_->SetRows(open_ ? rows : TRows());
        total_ = RowCount();
    }

    if (!key.isValid() || !SetCurrentKey(key)) {
        if (RowCount() > 0)
            grid_->setCurrentIndex(model_->index(0, 0));
    }
    if (status_)
        status_->setText(QStringLiteral("Всего: %1").arg(total_));
    FitColumns(grid_);
    emit Refreshed();
    if (pendingReload_) {
        bool again = pendingCount_;
        // Cleared before the call, or the nested Reload would find the request still set and
        // repeat without end.
        pendingReload_ = pendingCount_ = false;
        Reload(again);
    }
}

void FitColumns(QTableView* grid)
{
    // The last column stretches; the others grow to their title and the rows
    // in view, never shrink below what was set or dragged, and stay within
    // a third of a wide screen.
    constexpr int kWidest = 400;
    QHeaderView* header = grid->horizontalHeader();
    const QAbstractItemView* view = grid; // the table view hides its override
    for (int i = 0; i + 1 < header->count(); ++i) {
        int need = std::max(header->sectionSizeHint(i), view->sizeHintForColumn(i));
        // A column 120 wide that needs 180 becomes 180, and one that needs 520 becomes 400; one
        // dragged to 450 stays at 450.
        need = std::min(need, kWidest);
        if (grid->columnWidth(i) < need)
            grid->setColumnWidth(i, need);
    }
}

bool TListFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != grid_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the numeric pad carries the keypad modifier, so that one is let through.
    // Combinations with Ctrl, Shift or Alt go on to the grid.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    QAction* action = nullptr;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: action = actEdit ? actEdit : enterAction_; break;
    case Qt::Key_Insert: action = actNew; break;
    case Qt::Key_Delete: action = actDelete; break;
    case Qt::Key_F5: action = actRefresh; break;
    default: return false;
    }
    if (!action)
        return false;
    // A disabled action still uses up its key, so the grid does not react to it in its own way.
    if (action->isEnabled())
        action->trigger();
    return true;
}

void TListFrame::ClickTitle(int column)
{
    sortColumn_ = column;
    // The state steps on whichever column is clicked: after one click on a first column, a click
    // on a second sorts by the second, descending.
    sort_ = sort_ == SortNone ? SortAsc : sort_ == SortAsc ? SortDesc : SortNone;
    ShowSortMarker();
    Reload(false);
}

void TListFrame::ShowSortMarker()
{
    QHeaderView* header = grid_->horizontalHeader();
    if (sort_ == SortNone) {
        header->setSortIndicatorShown(false);
        return;
    }
    // Qt draws a downward arrow for ascending order and an upward one for descending.
    header->setSortIndicatorShown(true);
    header->setSortIndicator(sortColumn_, sort_ == SortAsc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TListFrame::OnNew() { NewRecord(); }

void TListFrame::OnEdit()
{
    if (!open_ || RowCount() == 0 || CurrentRow() < 0)
        return;
    EditRecord();
}

void TListFrame::OnDelete()
{
    if (RowCount() == 0 || CurrentRow() < 0)
        return;
    QString question = setup_.deleteQuestion;
    if (!setup_.nameField.isEmpty())
        question += ' ' + CurrentValue(setup_.nameField).toString();
    if (!Prompter().Question(this, QString::fromUtf8(kConfirmTitle), question))
        return;
    // If the batch fails, the list is left as it is and Changed is not called.
    if (!DM().ExecBatch(DeleteBatch(CurrentKey())))
        return;
    // The deleted key is no longer found after the refresh, so the first row becomes current.
    Refresh();
    Changed();
}
