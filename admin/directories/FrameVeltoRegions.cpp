/*
 * Lists the regions with their country and supplies the SQL to add, change and delete them.
 * NewRecord and EditRecord each prepare a TFormAddVeltoRegion, assign its Save closure, run it and
 * reload the list once it has been accepted. DeleteBatch only builds the statements for a
 * deletion.
 */
#include "admin/directories/FrameVeltoRegions.h"

#include "admin/directories/FormAddVeltoRegion.h"

namespace {
TListSetup RegionsSetup()
{
    TListSetup s;
    // A region without a country stays in the list with an empty country name, because the join is
    // a left one.
    s.statement = QStringLiteral("SELECT r.*, co.\"CountryName\" FROM \"velto_regions\" r "
                                 "LEFT JOIN \"velto_countries\" co ON co.\"id\" = r.\"CountryId\" WHERE 1=1");
    s.columns = {{QStringLiteral("id"), QStringLiteral("Key"), TColumnKind::Integer, 60},
                 {QStringLiteral("RegionCode"), QStringLiteral("Код региона"), TColumnKind::Integer, 100},
                 {QStringLiteral("RegionName"), QStringLiteral("Регион"), TColumnKind::Text, 240},
                 {QStringLiteral("CountryName"), QStringLiteral("Государство"), TColumnKind::Text, 0}};
    s.nameField = QStringLiteral("RegionName");
    return s;
}
} // namespace

TFrameVeltoRegions::TFrameVeltoRegions(QWidget* parent) : TListFrame(parent, RegionsSetup()) {}

void TFrameVeltoRegions::NewRecord()
{
    int largest = DM().GetMaxKey(QStringLiteral("id"), QStringLiteral("velto_regions"));
    if (largest < 0)
        return; // no key proposed from a failed query
    // The proposal is one above the largest key, so 41 gives 42. ChosenKey receives it together
    // with the key field when the dialog saves.
    int proposed = largest + 1;
    TFormAddVeltoRegion dialog(this);
    dialog.SetupNew(proposed);
    dialog.Save = [&] {
        TStatement insert{
            QStringLiteral("INSERT INTO \"velto_regions\" (\"id\", \"RegionName\", \"CountryId\", \"RegionCode\") "
                           "VALUES (?, ?, ?, ?)"),
            {0, dialog.RegionName(), dialog.CountryId(), dialog.RegionCode()}};
        // InsertKeyed reports failure with a negative number; the comparison turns that into the
        // true or false that Save returns.
        return DM().InsertKeyed(QStringLiteral("velto_regions"), insert,
                                dialog.ChosenKey(dialog.KeyField(), proposed)) >= 0;
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    Refresh();
}

void TFrameVeltoRegions::EditRecord()
{
    QVariant key = CurrentKey();
    TFormAddVeltoRegion dialog(this);
    dialog.SetupEdit(Model()->Rows()[CurrentRow()]);
    dialog.Save = [&] {
        return DM().Exec({QStringLiteral("UPDATE \"velto_regions\" SET \"RegionName\" = ?, \"CountryId\" = ?, "
                                         "\"RegionCode\" = ? WHERE \"id\" = ?"),
                          {dialog.RegionName(), dialog.CountryId(), dialog.RegionCode(), key},
                          true});
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    Refresh();
}

TBatch TFrameVeltoRegions::DeleteBatch(const QVariant& key) const
{
    // Cities of the region survive with a NULL RegionId and can be given another region later.
    // They are detached before the region is deleted, so no city refers to a missing row.
    return {{QStringLiteral("UPDATE \"velto_city\" SET \"RegionId\" = NULL WHERE \"RegionId\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_regions\" WHERE \"id\" = ?"), {key}}};
}
