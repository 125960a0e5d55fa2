/*
 * Lists the car types and supplies the SQL to add, change and delete them. Adding and editing
 * follow one path: set up a TFormAddVeltoCarType, give it a Save closure, run it, and after
 * acceptance call Refresh and then Changed. Deletion is different: DeleteBatch only returns the
 * statements and runs nothing itself.
 */
#include "admin/directories/FrameVeltoCarTypes.h"

#include "admin/directories/FormAddVeltoCarType.h"

namespace {
TListSetup CarTypesSetup()
{
    TListSetup s;
    s.statement = QStringLiteral("SELECT * FROM \"velto_car_type\" WHERE 1=1");
    s.columns = {{QStringLiteral("id"), QStringLiteral("Key"), TColumnKind::Integer, 60},
                 {QStringLiteral("CarTypeName"), QStringLiteral("Наименование типа транспортного средства"),
                  TColumnKind::Text, 0}};
    s.nameField = QStringLiteral("CarTypeName");
    return s;
}
} // namespace

TFrameVeltoCarTypes::TFrameVeltoCarTypes(QWidget* parent) : TListFrame(parent, CarTypesSetup()) {}

void TFrameVeltoCarTypes::NewRecord()
{
    int largest = DM().GetMaxKey(QStringLiteral("id"), QStringLiteral("velto_car_type"));
    if (largest < 0)
        return; // no key proposed from a failed query
    int proposed = largest + 1;
    TFormAddVeltoCarType dialog(this);
    dialog.SetupNew(proposed);
    // The closure holds references to the dialog and to proposed, so it must not outlive this
    // call.
    dialog.Save = [&] {
        // The 0 only fills the place of "id"; the key to use travels separately, as the ChosenKey
        // argument of InsertKeyed.
        TStatement insert{QStringLiteral("INSERT INTO \"velto_car_type\" (\"id\", \"CarTypeName\") VALUES (?, ?)"),
                          {0, dialog.CarTypeName()}};
        return DM().InsertKeyed(QStringLiteral("velto_car_type"), insert,
                                dialog.ChosenKey(dialog.KeyField(), proposed)) >= 0;
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    Refresh();
    Changed();
}

void TFrameVeltoCarTypes::EditRecord()
{
    QVariant key = CurrentKey();
    TFormAddVeltoCarType dialog(this);
    dialog.SetupEdit(Model()->Rows()[CurrentRow()]);
    dialog.Save = [&] {
        return DM().Exec({QStringLiteral("UPDATE \"velto_car_type\" SET \"CarTypeName\" = ? WHERE \"id\" = ?"),
                          {dialog.CarTypeName(), key},
                          true});
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    Refresh();
    Changed();
}

TBatch TFrameVeltoCarTypes::DeleteBatch(const QVariant& key) const
{
    // Orders of this type are kept and lose only their reference. It is cleared before the type is
    // deleted, so that no order is left pointing at a missing row.
    return {{QStringLiteral("UPDATE \"velto_orders\" SET \"CarrierType\" = NULL WHERE \"CarrierType\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_car_type\" WHERE \"id\" = ?"), {key}}};
}

void TFrameVeltoCarTypes::Changed() { DM().ReReadCarTypes(); }
