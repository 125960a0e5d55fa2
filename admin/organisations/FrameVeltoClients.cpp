/*
 * Maintains the list of organisations and also serves as the picker for choosing one. Adding and
 * editing both prepare a dialog, give it a Save callback that writes the record, and hand it to
 * RunDialog. After acceptance the list is read again and Changed has the data module reload its
 * clients. Deleting removes an organisation together with its dependent rows.
 */
#include "admin/organisations/FrameVeltoClients.h"

#include "admin/base/FormClear.h"
#include "admin/organisations/FormAddVeltoClient.h"

namespace {
TListSetup ClientsSetup()
{
    TListSetup s;
    s.statement = QStringLiteral("SELECT * FROM \"velto_clients\" WHERE 1=1");
    s.columns = {{QStringLiteral("id"), QStringLiteral("Key"), TColumnKind::Integer, 60},
                 {QStringLiteral("ShortName"), QStringLiteral("Наименование организации"), TColumnKind::Text, 260},
                 {QStringLiteral("LegalAddress"), QStringLiteral("Юридический адрес"), TColumnKind::Text, 0}};
    s.nameField = QStringLiteral("ShortName");
    s.statusLine = true;
    return s;
}

// Placeholders for n values: 3 gives "?, ?, ?", and 0 gives an empty string.
QString Marks(int n)
{
    QStringList m;
    for (int i = 0; i < n; ++i)
        m << QStringLiteral("?");
    return m.join(", ");
}
} // namespace

TFrameVeltoClients::TFrameVeltoClients(QWidget* parent) : TListFrame(parent, ClientsSetup()) {}

// Shows the dialog (reachable through OpenDialog meanwhile); the list is read again after OK.
void TFrameVeltoClients::RunDialog(TFormAddVeltoClient& dialog)
{
    dialog_ = &dialog;
    const bool ok = dialog.exec() == QDialog::Accepted;
    // The dialog is a local of the caller, so the pointer must be cleared before that object goes
    // away, or OpenDialog would return a dangling one.
    dialog_ = nullptr;
    if (!ok)
        return;
    Refresh();
    Changed();
}

void TFrameVeltoClients::NewRecord()
{
    int largest = DM().GetMaxKey(QStringLiteral("id"), QStringLiteral("velto_clients"));
    if (largest < 0)
        return; // no key proposed from a failed query
    // With a largest key of 41 the dialog proposes 42.
    int proposed = largest + 1;
    TFormAddVeltoClient dialog(this);
    dialog.SetupNew(proposed);
    // The callback captures locals by reference, which holds because RunDialog finishes before
    // this method returns. Columns() and Values() must agree in order and count: the marks are
    // counted from the columns, while the values are bound by position after the leading id.
    dialog.Save = [&] {
        TSecretScope secret(dialog.Password());
        QStringList columns;
        for (const QString& c : TFormAddVeltoClient::Columns())
            columns << TDM::Quoted(c);
        TStatement insert{QStringLiteral("INSERT INTO \"velto_clients\" (\"id\", \"DateCreate\", \"DateUpdate\", %1) "
                                         "VALUES (?, now(), now(), %2)")
                              .arg(columns.join(", "), Marks(columns.size())),
                          QVariantList{0} + dialog.Values()};
        return DM().InsertKeyed(QStringLiteral("velto_clients"), insert,
                                dialog.ChosenKey(dialog.KeyField(), proposed)) >= 0;
    };
    RunDialog(dialog);
}

void TFrameVeltoClients::EditRecord()
{
    // The key is taken before the dialog opens, so the update goes to the record that was loaded
    // into it.
    QVariant key = CurrentKey();
    TFormAddVeltoClient dialog(this);
    dialog.SetupEdit(Model()->Rows()[CurrentRow()]);
    dialog.Save = [&] {
        TSecretScope secret(dialog.Password());
        QStringList sets;
        for (const QString& c : TFormAddVeltoClient::Columns())
            sets << TDM::Quoted(c) + QStringLiteral(" = ?");
        // The key is bound last because its placeholder follows those of the SET list. DateCreate
        // is left alone.
        TStatement update{QStringLiteral("UPDATE \"velto_clients\" SET \"DateUpdate\" = now(), %1 WHERE \"id\" = ?")
                              .arg(sets.join(", ")),
                          dialog.Values() + QVariantList{key}, true};
        return DM().ExecBatch({update});
    };
    RunDialog(dialog);
}

// Dependent rows go first and the organisation last. Orders and relations are each cleared twice,
// since the organisation can stand on either side. Keys do come back: after deleting the largest,
// 42, the next proposal is 42 again.
TBatch TFrameVeltoClients::DeleteBatch(const QVariant& key) const
{
    // Service tariffs go too: a later organisation with this key must not inherit them.
    return {{QStringLiteral("DELETE FROM \"velto_orders\" WHERE \"Publisher\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_orders\" WHERE \"Acceptor\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_orders_log\" WHERE \"ClientId\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_rates_disp\" WHERE \"ClientId\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_rates_service\" WHERE \"ClientId\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_clients_city\" WHERE \"dispatcher_id\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_disp_relation\" WHERE \"From\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_disp_relation\" WHERE \"To\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_clients\" WHERE \"id\" = ?"), {key}}};
}

void TFrameVeltoClients::Changed() { DM().ReReadClients(); }

int SelectClient(QWidget* parent)
{
    return PickKey(new TFrameVeltoClients(nullptr), 800, QStringLiteral("Организации"), parent);
}
