// The common list section: a tool bar, a read-only grid and an optional
// "Всего" line. Refresh keeps the current row by its key; a click on a column
// title steps one sort state shared by all columns (none, ascending,
// descending); a double click or Enter edits; delete asks first. A section declares
// its statement, columns, name column and what its actions do.
#pragma once

#include <QAction>
#include <QLabel>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include "admin/base/Keyset.h"
#include "admin/base/RowsModel.h"

struct TListSetup {
    QString statement; // ends in the always-true condition
    QVector<TColumn> columns;
    QString keyField = QStringLiteral("id");
    QString nameField; // shown after the delete question; empty = none
    bool statusLine = false;
    bool readOnly = false; // only "Обновить"
    QString newCaption = QStringLiteral("Новый");
    QString deleteCaption = QStringLiteral("Удалить");
    QString deleteQuestion = QStringLiteral("Вы действительно хотите удалить?");
    bool editAction = true;
    bool refreshAction = true;
    // Long lists: read pageSize rows at a time as the grid scrolls, "Всего"
    // from a count of its own. 0 reads the whole list.
    int pageSize = 0;
    // The order without a clicked column, and the tie-break after one; its
    // last column is unique, so that pages read by key follow each other
    // without gaps or repeats.
    TKeyOrder defaultOrder;
    // Rows added to the database after a refresh are not slipped into the
    // pages: the list keeps the rows whose key was at most the largest at
    // the refresh, and the status line announces the newer ones with this
    // text ("%1" their number; empty: no announcement). Keys must grow.
    QString newRowsText;
    int newRowsPollMs = 15000;
};

// Widens the columns but the last to their titles and the rows in view.
void FitColumns(QTableView* grid);

class TListFrame : public QWidget {
    Q_OBJECT
public:
    enum TSort { SortNone, SortAsc, SortDesc };

    ~TListFrame() override;

    // Run right after the frame was created and placed.
    virtual void InitialLoad() { Refresh(); }
    void Refresh();

    QTableView* Grid() const { return grid_; }
    TRowsModel* Model() const { return model_; }
    QToolBar* ToolBar() const { return toolBar_; }
    bool IsOpen() const { return open_; }
    int RowCount() const { return model_->rowCount(); }
    int CurrentRow() const;
    QVariant CurrentKey() const { return CurrentValue(setup_.keyField); }
    QVariant CurrentValue(const QString& field) const;
    bool SetCurrentKey(const QVariant& key);
    QString StatusText() const { return status_ ? status_->text() : QString(); }
    // Rows the list has read (a paged list holds more rows than it read).
    int LoadedCount() const { return model_->LoadedCount(); }
    // Counts the rows added since the refresh and announces them; -1 when
    // the database did not answer (nothing said).
    int CheckNewRows();
    // The announcement as shown ("" while there is none).
    QString NewRowsText() const;
    // Clicking the announcement: the list read anew, from the top.
    void ShowNewRows();
    // Rows the list holds in the database (all pages), after a refresh.
    int TotalCount() const { return total_; }
    // A statement of this list is running (the window paints meanwhile).
    bool Busy() const { return busy_; }

    // Sorting as a click on a column title does it.
    void ClickTitle(int column);
    TSort SortState() const { return sort_; }
    int SortColumn() const { return sortColumn_; }
    // The statement of the last refresh, the whole list in its order, no
    // page limit (reports read the list through it).
    const TStatement& LastStatement() const { return last_; }
    // The count of the same rows (what "Всего" shows after a refresh).
    const TStatement& CountStatement() const { return count_; }

    QAction* actNew = nullptr;
    QAction* actEdit = nullptr;
    QAction* actDelete = nullptr;
    QAction* actRefresh = nullptr;

signals:
    void Refreshed();

protected:
    TListFrame(QWidget* parent, TListSetup setup);

    // Values bound to the placeholders of the base statement.
    void SetBaseValues(QVariantList values) { baseValues_ = std::move(values); }
    // Appends " AND ..." conditions with their values.
    virtual void AddConditions(QString& sql, QVariantList& values) const;
    virtual void NewRecord() {}
    virtual void EditRecord() {}
    // Statements that delete the current row (its key given).
    virtual TBatch DeleteBatch(const QVariant& key) const;
    // After a successful add, edit or delete: re-read the shared lookups.
    virtual void Changed() {}
    // Room under the tool bar for a section's own line (quick search).
    QVBoxLayout* TopArea() const { return top_; }
    const TListSetup& Setup() const { return setup_; }
    // Enter edits, Insert adds, Delete deletes (after the question), F5 refreshes.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // What Enter triggers in a list without "Изменить" (the order view).
    void SetEnterAction(QAction* action) { enterAction_ = action; }

    void OnNew();
    void OnEdit();
    void OnDelete();

private:
    void Reload(bool count);
    bool ReloadPaged(const TStatement& list, bool counting);
    void ShowSortMarker();
    QString OrderClause() const;
    TKeyOrder KeyOrder() const;
    // One page by key (see TRowsModel::TPageFetch).
    int ReadPage(const TRowsModel::TPageRequest& request, TRows* rows, QString* error);
    void PageFailed(const QString& error);
    void ShowTotal();
    bool Read(const TStatement& statement, TRows* rows);

    TListSetup setup_;
    QVariantList baseValues_;
    QToolBar* toolBar_ = nullptr;
    QVBoxLayout* top_ = nullptr;
    QTableView* grid_ = nullptr;
    TRowsModel* model_ = nullptr;
    QLabel* status_ = nullptr;
    bool open_ = false;
    TSort sort_ = SortNone;
    int sortColumn_ = -1;
    int total_ = 0;
    TStatement last_;
    TStatement count_;
    TStatement pages_;   // the list without order: pages add key and order
    QVariant newestKey_; // the largest key at the refresh
    int newCount_ = 0;   // rows added since, as last counted
    QLabel* news_ = nullptr;
    class QTimer* newsTimer_ = nullptr;
    QAction* enterAction_ = nullptr;
    bool busy_ = false;          // a statement of this list is running
    bool pendingReload_ = false; // asked for meanwhile
    bool pendingCount_ = false;
};
