/*
 * Lists database updates in a read-only grid whose refresh hides errors. The setup supplies the
 * query and columns, AddConditions appends the order, and both the first load and the toolbar
 * action run QuietRefresh, which swaps the global prompter for a mute one while Refresh runs.
 */
#include "admin/server/FrameDatabaseUpdates.h"

#include <QHeaderView>

#include "admin/base/Images.h"
#include "admin/base/Prompter.h"

namespace {
TListSetup UpdatesSetup()
{
    TListSetup s;
    s.statement = QStringLiteral("SELECT * FROM \"velto_db_version\" WHERE 1=1");
    s.columns = {{QStringLiteral("LastUpdate"), QStringLiteral("Дата обновления"), TColumnKind::DateTime, 160},
                 {QStringLiteral("DBVersion"), QStringLiteral("Версия"), TColumnKind::Text, 100},
                 {QStringLiteral("ProductVersion"), QStringLiteral("Версия клиента"), TColumnKind::Text, 120},
                 {QStringLiteral("Fix"), QStringLiteral("Fix"), TColumnKind::Text, 80},
                 {QStringLiteral("ProgramName"), QStringLiteral("Целевая программа"), TColumnKind::Text, 0}};
    s.keyField = QStringLiteral("LastUpdate");
    s.readOnly = true;
    // The constructor adds its own action, bound to QuietRefresh, in place of the base one.
    s.refreshAction = false;
    s.statusLine = true;
    return s;
}

// Takes the messages of the data module while it lives: nobody sees them.
class TSilence : public TPrompter {
public:
    // The earlier prompter is saved before the swap and put back on destruction, so instances must
    // end in reverse order of creation, as nested scopes do.
    TSilence() : previous_(&Prompter()) { SetPrompter(this); }
    ~TSilence() override { SetPrompter(previous_); }
    void Message(QWidget*, const QString&, const QString&, TKind) override {}
    bool Question(QWidget*, const QString&, const QString&) override { return false; }

private:
    TPrompter* previous_;
};
} // namespace

TFrameDatabaseUpdates::TFrameDatabaseUpdates(QWidget* parent) : TListFrame(parent, UpdatesSetup())
{
    actRefresh = ToolBar()->addAction(Image(TImage::Refresh), QStringLiteral("Обновить"), this,
                                      &TFrameDatabaseUpdates::QuietRefresh);
    actRefresh->setToolTip(QStringLiteral("Обновить информацию с сервера."));
    Grid()->horizontalHeader()->setSectionsClickable(false);
}

void TFrameDatabaseUpdates::AddConditions(QString& sql, QVariantList&) const
{
    // No sort state here: the fixed order ends the statement.
    sql += QStringLiteral(" ORDER BY \"LastUpdate\" DESC");
}

void TFrameDatabaseUpdates::QuietRefresh()
{
    // Must be a named local declared ahead of Refresh: a temporary would restore the prompter
    // before the query ran.
    TSilence silence;
    Refresh();
}
