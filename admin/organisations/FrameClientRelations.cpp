/*
 * Shows and edits how one organisation exchanges orders with others, one row per direction. With
 * organisation 3 open, its setting towards 7 is the row From 3, To 7; the row From 7, To 3 belongs
 * to the other organisation's list. Adding and editing share one dialog, whose values are read
 * after it is accepted and written with a single statement.
 */
#include "admin/organisations/FrameClientRelations.h"

#include "admin/organisations/FormAddVeltoDispRelation.h"

namespace {
TListSetup RelationsSetup()
{
    TListSetup s;
    // The left join keeps a setting visible even if its target organisation has no row; the name
    // is then null.
    s.statement = QStringLiteral("SELECT r.*, c.\"ShortName\" FROM \"velto_disp_relation\" r "
                                 "LEFT JOIN \"velto_clients\" c ON c.\"id\" = r.\"To\" WHERE r.\"From\" = ?");
    s.columns = {{QStringLiteral("ShortName"), QStringLiteral("Организация"), TColumnKind::Text, 240},
                 {QStringLiteral("NotSend"), QStringLiteral("Запрет отправки"), TColumnKind::Tick, 120},
                 {QStringLiteral("NotRecv"), QStringLiteral("Запрет получения"), TColumnKind::Tick, 120},
                 {QStringLiteral("Priority"), QStringLiteral("Приоритет"), TColumnKind::Integer, 0}};
    // "To" is unique only within one "From", so statements that use this key must add client_ as
    // the other half.
    s.keyField = QStringLiteral("To");
    s.nameField = QStringLiteral("ShortName");
    s.newCaption = QStringLiteral("Добавить");
    s.deleteCaption = QStringLiteral("Убрать");
    return s;
}
} // namespace

TFrameClientRelations::TFrameClientRelations(QWidget* parent, int clientKey)
    : TListFrame(parent, RelationsSetup()), client_(clientKey)
{
    setObjectName(QStringLiteral("ClientRelations"));
    SetBaseValues({clientKey});
}

// The key is the pair itself, so no id is generated and a plain Exec is enough.
void TFrameClientRelations::NewRecord()
{
    TFormAddVeltoDispRelation dialog(this);
    dialog.Setup(client_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!DM().Exec(
            {QStringLiteral(
                 "INSERT INTO \"velto_disp_relation\" (\"From\", \"To\", \"NotSend\", \"NotRecv\", \"Priority\") "
                 "VALUES (?, ?, ?, ?, ?)"),
             {client_, dialog.ToKey(), TDM::BoolToSql(dialog.NotSend()), TDM::BoolToSql(dialog.NotRecv()),
              dialog.Priority()}}))
        return;
    Refresh();
}

// Needs a current row. The record is a reference into the model, so its values are copied into the
// dialog before exec starts. The pair is locked there, and the UPDATE uses it only to find the
// row.
void TFrameClientRelations::EditRecord()
{
    TFormAddVeltoDispRelation dialog(this);
    dialog.Setup(client_);
    const QSqlRecord& row = Model()->Rows()[CurrentRow()];
    dialog.SetupEdit(row.value(QStringLiteral("To")).toInt(), row.value(QStringLiteral("Priority")).toInt(),
                     row.value(QStringLiteral("NotSend")).toBool(), row.value(QStringLiteral("NotRecv")).toBool());
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!DM().Exec(
            {QStringLiteral("UPDATE \"velto_disp_relation\" SET \"NotSend\" = ?, \"NotRecv\" = ?, \"Priority\" = ? "
                            "WHERE \"From\" = ? AND \"To\" = ?"),
             {TDM::BoolToSql(dialog.NotSend()), TDM::BoolToSql(dialog.NotRecv()), dialog.Priority(), client_,
              dialog.ToKey()},
             true}))
        return;
    Refresh();
}

TBatch TFrameClientRelations::DeleteBatch(const QVariant& key) const
{
    return {{QStringLiteral("DELETE FROM \"velto_disp_relation\" WHERE \"From\" = ? AND \"To\" = ?"), {client_, key}}};
}
