#include "admin/base/ListFrame.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

#include "admin/base/Images.h"
#include "admin/base/Prompter.h"

TListFrame::TListFrame(QWidget* parent, TListSetup setup) : QWidget(parent), setup_(std::move(setup))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    toolBar_ = new QToolBar(this);
    toolBar_->setIconSize(QSize(32, 32));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setMovable(false);
    if (!setup_.readOnly) {
        actNew = toolBar_->addAction(Image(TImage::New), setup_.newCaption, this, &TListFrame::OnNew);
        if (setup_.editAction)
            actEdit = toolBar_->addAction(Image(TImage::Edit), QStringLiteral("Изменить"), this, &TListFrame::OnEdit);
        actDelete = toolBar_->addAction(Image(TImage::Delete), setup_.deleteCaption, this, &TListFrame::OnDelete);
        actDelete->setToolTip(setup_.deleteCaption);
    }
    if (setup_.refreshAction) {
        actRefresh = toolBar_->addAction(Image(TImage::Refresh), QStringLiteral("Обновить"), this, &TListFrame::Refresh);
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
    grid_->installEventFilter(this);
    if (!setup_.readOnly && setup_.editAction)
        connect(grid_, &QTableView::doubleClicked, this, [this] { OnEdit(); });
    layout->addWidget(grid_, 1);

    if (setup_.statusLine) {
        status_ = new QLabel(this);
        status_->setContentsMargins(6, 2, 6, 4);
        layout->addWidget(status_);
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

bool TListFrame::SetCurrentKey(const QVariant& key)
{
    int row = model_->Find(setup_.keyField, key);
    if (row < 0)
        return false;
    grid_->setCurrentIndex(model_->index(row, 0));
    grid_->scrollTo(model_->index(row, 0));
    return true;
}

QString TListFrame::OrderClause() const
{
    QStringList order;
    // The column comes from the frame's own list, never from outside.
    if (sort_ != SortNone && sortColumn_ >= 0 && sortColumn_ < setup_.columns.size())
        order << QStringLiteral("%1 %2").arg(TDM::Quoted(setup_.columns[sortColumn_].field),
                                             sort_ == SortAsc ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    if (!setup_.defaultOrder.isEmpty())
        order << setup_.defaultOrder;
    return order.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
}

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

bool TListFrame::ReadPage(int offset, int limit, TRows* rows)
{
    // Asked during a refresh (the grid's own timer): the refresh replaces
    // the rows anyway.
    if (busy_)
        return false;
    TWaitCursor wait;
    TStatement page = last_;
    page.sql += QStringLiteral(" LIMIT ? OFFSET ?");
    page.values << limit << offset;
    return Read(page, rows);
}

void TListFrame::Refresh() { Reload(true); }

void TListFrame::Reload(bool count)
{
    if (busy_) {
        // A refresh, view or sort asked while a statement of this list runs
        // (a posted event during the wait): done once it is over.
        pendingReload_ = true;
        pendingCount_ = pendingCount_ || count;
        return;
    }
    TWaitCursor wait;
    QVariant key;
    if (open_)
        key = RowCount() > 0 ? CurrentKey() : QVariant(0);
    bool wasOpen = open_;
    open_ = false;

    last_ = {setup_.statement, baseValues_};
    AddConditions(last_.sql, last_.values);
    count_ = {QStringLiteral("SELECT count(*) AS \"n\" FROM (%1) AS \"list\"").arg(last_.sql), last_.values};
    last_.sql += OrderClause();

    TRows rows;
    if (setup_.statement.isEmpty()) {
        model_->SetRows({});
    } else if (setup_.pageSize > 0) {
        // A new order of the same rows needs no new count.
        TRows counted;
        bool counting = count || !wasOpen;
        open_ = (!counting || (Read(count_, &counted) && !counted.isEmpty())) &&
                ReadPage(0, setup_.pageSize, &rows);
        if (!open_)
            total_ = 0;
        else if (counting)
            total_ = counted.front().value(0).toInt();
        if (open_)
            model_->SetPaged(rows, setup_.pageSize,
                             [this](int offset, int limit, TRows* out) { return ReadPage(offset, limit, out); });
        else
            model_->SetRows({});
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
    const QAbstractItemView* view = grid;  // the table view hides its override
    for (int i = 0; i + 1 < header->count(); ++i) {
        int need = std::max(header->sectionSizeHint(i), view->sizeHintForColumn(i));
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
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    QAction* action = nullptr;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        action = actEdit ? actEdit : enterAction_;
        break;
    case Qt::Key_Insert:
        action = actNew;
        break;
    case Qt::Key_Delete:
        action = actDelete;
        break;
    case Qt::Key_F5:
        action = actRefresh;
        break;
    default:
        return false;
    }
    if (!action)
        return false;
    if (action->isEnabled())
        action->trigger();
    return true;
}

void TListFrame::ClickTitle(int column)
{
    sortColumn_ = column;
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
    if (!DM().ExecBatch(DeleteBatch(CurrentKey())))
        return;
    Refresh();
    Changed();
}
