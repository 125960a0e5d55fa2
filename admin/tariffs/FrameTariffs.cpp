/*
 * Lists the tariff windows of one owner and adds, edits or deletes them directly in the database.
 * The kind fixes the table, the owner column, the fee columns and the dialog, and these choices
 * have to agree with each other. New and edited records take their values from the dialog by
 * position, not by name, so the order of columns here must match the order in which TTariffDialog
 * returns its values. After a successful insert or update the list is refreshed.
 */
#include "admin/tariffs/FrameTariffs.h"

#include <QLabel>

#include "admin/tariffs/FormAddVeltoRateDisp.h"
#include "admin/tariffs/FormAddVeltoRates.h"

namespace {
QString TableOf(TFrameTariffs::TKind kind)
{
    switch (kind) {
    case TFrameTariffs::City: return QStringLiteral("velto_rates_service_city");
    case TFrameTariffs::Publisher: return QStringLiteral("velto_rates_disp");
    default: return QStringLiteral("velto_rates_service");
    }
}

// The order is a contract: percentage, fixed fee, return fee, then the minimum price for a city.
// TariffSetup indexes the list by position, and the dialog's Fill and Values follow the same
// order.
QStringList FeesOf(TFrameTariffs::TKind kind)
{
    if (kind == TFrameTariffs::Publisher)
        return {QStringLiteral("PublisherPercent"), QStringLiteral("PublisherFixed"),
                QStringLiteral("PublisherReturnForeit")};
    QStringList fees{QStringLiteral("ServicePercent"), QStringLiteral("ServiceFixed"),
                     QStringLiteral("ServiceReturnForeit")};
    if (kind == TFrameTariffs::City)
        fees << QStringLiteral("MinOrderPrice");
    return fees;
}

QString OwnerOf(TFrameTariffs::TKind kind)
{
    return kind == TFrameTariffs::City ? QStringLiteral("CityId") : QStringLiteral("ClientId");
}

TListSetup TariffSetup(TFrameTariffs::TKind kind)
{
    QStringList fees = FeesOf(kind);
    TListSetup s;
    // Table and column names cannot be bound as parameters, so they are quoted into the text; the
    // owner's key stays a bound value.
    s.statement =
        QStringLiteral("SELECT * FROM %1 WHERE %2 = ?").arg(TDM::Quoted(TableOf(kind)), TDM::Quoted(OwnerOf(kind)));
    s.columns = {{QStringLiteral("BeginTime"), QStringLiteral("Дата начала"), TColumnKind::Date, 110},
                 {QStringLiteral("EndTime"), QStringLiteral("Дата окончания"), TColumnKind::Date, 110},
                 {fees[0], QStringLiteral("%"), TColumnKind::Percent, 70},
                 {fees[1], QStringLiteral("Тариф"), TColumnKind::Money, 90},
                 {fees[2], QStringLiteral("За возврат"), TColumnKind::Money, 90}};
    // fees[3] exists for the city kind only, so the index is valid just inside this condition.
    if (kind == TFrameTariffs::City)
        s.columns.push_back({fees[3], QStringLiteral("Мин. цена"), TColumnKind::Money, 90});
    s.newCaption = QStringLiteral("Добавить");
    // The city dialog offers "Убрать" and "Обновить"; the organisation tabs "Удалить".
    s.deleteCaption = kind == TFrameTariffs::City ? QStringLiteral("Убрать") : QStringLiteral("Удалить");
    s.refreshAction = kind == TFrameTariffs::City;
    return s;
}
} // namespace

TFrameTariffs::TFrameTariffs(QWidget* parent, TKind kind, int ownerKey)
    : TListFrame(parent, TariffSetup(kind)), kind_(kind), owner_(ownerKey), table_(TableOf(kind)), fees_(FeesOf(kind))
{
    setObjectName(kind == City        ? QStringLiteral("CityTariffs")
                  : kind == Publisher ? QStringLiteral("PublisherTariffs")
                                      : QStringLiteral("ServiceTariffs"));
    SetBaseValues({ownerKey});
    if (kind != City) {
        auto* caption = new QLabel(kind == Publisher
                                       ? QStringLiteral("Тарифы, взимаемые с акцепторов в пользу данной диспетчерской.")
                                       : QStringLiteral("Тарифы, взимаемые с этой организации в пользу сервиса."),
                                   this);
        caption->setContentsMargins(2, 4, 2, 4);
        // Puts the caption above the list. The cast relies on the base frame's layout being a
        // QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, caption);
    }
}

// Must pair with FeesOf: four fee columns need the dialog with the minimum price, three need the
// one without it.
TTariffDialog* TFrameTariffs::NewDialog()
{
    if (kind_ == City)
        return new TFormAddVeltoRates(this);
    return new TFormAddVeltoRateDisp(this);
}

// exec() runs a nested event loop, during which OpenDialog() can hand out the dialog. The pointer
// is cleared before the caller's unique_ptr destroys it.
bool TFrameTariffs::Run(TTariffDialog* dialog)
{
    dialog_ = dialog;
    bool ok = dialog->exec() == QDialog::Accepted;
    dialog_ = nullptr;
    return ok;
}

void TFrameTariffs::NewRecord()
{
    std::unique_ptr<TTariffDialog> dialog(NewDialog());
    if (!Run(dialog.get()))
        return;
    QStringList columns{QStringLiteral("id"), OwnerOf(kind_), QStringLiteral("BeginTime"), QStringLiteral("EndTime")};
    columns += fees_;
    QStringList quoted, marks;
    for (const QString& c : columns) {
        quoted << TDM::Quoted(c);
        marks << QStringLiteral("?");
    }
    // The 0 holds the place of "id". Columns, marks and values must be equal in number: a city has
    // 2 keys, 2 dates and 4 fees, so 8 of each; the other kinds have 7.
    TStatement insert{
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(TDM::Quoted(table_), quoted.join(", "), marks.join(", ")),
        QVariantList{0, owner_} + dialog->Values()};
    if (DM().InsertKeyed(table_, insert) < 0)
        return;
    Refresh();
}

void TFrameTariffs::EditRecord()
{
    // Read before the dialog opens, so the update goes to the row the fields were filled from even
    // if the current row changes meanwhile.
    QVariant key = CurrentKey();
    std::unique_ptr<TTariffDialog> dialog(NewDialog());
    dialog->Fill(Model()->Rows()[CurrentRow()], fees_);
    if (!Run(dialog.get()))
        return;
    QStringList sets;
    for (const QString& c : QStringList{QStringLiteral("BeginTime"), QStringLiteral("EndTime")} + fees_)
        sets << TDM::Quoted(c) + QStringLiteral(" = ?");
    // The key is appended last because the mark in WHERE comes after all those in SET.
    if (!DM().Exec({QStringLiteral("UPDATE %1 SET %2 WHERE \"id\" = ?").arg(TDM::Quoted(table_), sets.join(", ")),
                    dialog->Values() + QVariantList{key}, true}))
        return;
    Refresh();
}

TBatch TFrameTariffs::DeleteBatch(const QVariant& key) const
{
    return {{QStringLiteral("DELETE FROM %1 WHERE \"id\" = ?").arg(TDM::Quoted(table_)), {key}}};
}
