/*
 * Shows the cities with their region and country, narrows the list by a typed prefix, and supplies
 * the SQL to add, change and delete them. Typing calls Refresh, and AddConditions contributes the
 * prefix as an extra condition with a bound value. A saved dialog is followed by Refresh and then
 * Changed. The same frame also serves as the picker behind SelectCity.
 */
#include "admin/directories/FrameVeltoCities.h"

#include <QHBoxLayout>
#include <QLabel>

#include "admin/base/FormClear.h"
#include "admin/directories/FormAddVeltoCity.h"

namespace {
TListSetup CitiesSetup()
{
    TListSetup s;
    // Left joins keep a city in the list when its region or country is missing, for example after
    // the region's deletion has set RegionId to NULL. WHERE 1=1 is there so that AddConditions can
    // append text starting with AND, whether or not another condition precedes it.
    s.statement = QStringLiteral("SELECT c.*, r.\"RegionName\", co.\"CountryName\" FROM \"velto_city\" c "
                                 "LEFT JOIN \"velto_regions\" r ON r.\"id\" = c.\"RegionId\" "
                                 "LEFT JOIN \"velto_countries\" co ON co.\"id\" = r.\"CountryId\" WHERE 1=1");
    s.columns = {{QStringLiteral("id"), QStringLiteral("Key"), TColumnKind::Integer, 60},
                 {QStringLiteral("CityName"), QStringLiteral("Город"), TColumnKind::Text, 220},
                 {QStringLiteral("RegionName"), QStringLiteral("Регион"), TColumnKind::Text, 200},
                 {QStringLiteral("CountryName"), QStringLiteral("Государство"), TColumnKind::Text, 0}};
    s.nameField = QStringLiteral("CityName");
    s.statusLine = true;
    return s;
}
} // namespace

TFrameVeltoCities::TFrameVeltoCities(QWidget* parent) : TListFrame(parent, CitiesSetup())
{
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("Быстрый поиск:"), this));
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("QuickSearch"));
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(320);
    line->addWidget(search_);
    line->addStretch(1);
    TopArea()->addLayout(line);
    // Each change of the text, including the clear button, reloads the list; an empty field adds
    // no condition and so brings all cities back.
    connect(search_, &QLineEdit::textChanged, this, [this] { Refresh(); });
}

// The condition and its value are appended together, so the placeholders in sql and the entries in
// values stay in step. search_ is null until the constructor has created the field, hence the
// check.
void TFrameVeltoCities::AddConditions(QString& sql, QVariantList& values) const
{
    // LIKE is case-sensitive: a prefix match on the name as typed.
    if (search_ && !search_->text().isEmpty()) {
        sql += QStringLiteral(" AND c.\"CityName\" LIKE ?");
        // The wildcard is part of the bound value, not of the SQL: typing Мос binds Мос%, which
        // finds Москва but not a name with Мос in the middle.
        values.push_back(search_->text() + '%');
    }
}

void TFrameVeltoCities::NewRecord()
{
    int largest = DM().GetMaxKey(QStringLiteral("id"), QStringLiteral("velto_city"));
    if (largest < 0)
        return; // no key proposed from a failed query
    int proposed = largest + 1;
    TFormAddVeltoCity dialog(this);
    dialog.SetupNew(proposed);
    dialog.Save = [&] {
        TStatement insert{
            QStringLiteral("INSERT INTO \"velto_city\" (\"id\", \"CityName\", \"RegionId\") VALUES (?, ?, ?)"),
            {0, dialog.CityName(), dialog.RegionId()}};
        return DM().InsertKeyed(QStringLiteral("velto_city"), insert, dialog.ChosenKey(dialog.KeyField(), proposed)) >=
               0;
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    Refresh();
    Changed();
}

void TFrameVeltoCities::EditRecord()
{
    // The key is taken before the dialog opens, so the UPDATE addresses the row that was current
    // then.
    QVariant key = CurrentKey();
    TFormAddVeltoCity dialog(this);
    dialog.SetupEdit(Model()->Rows()[CurrentRow()]);
    dialog.Save = [&] {
        return DM().Exec(
            {QStringLiteral("UPDATE \"velto_city\" SET \"CityName\" = ?, \"RegionId\" = ? WHERE \"id\" = ?"),
             {dialog.CityName(), dialog.RegionId(), key},
             true});
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    Refresh();
    Changed();
}

TBatch TFrameVeltoCities::DeleteBatch(const QVariant& key) const
{
    // The organisations' links go too: a later city with this key must not inherit them.
    return {{QStringLiteral("UPDATE \"velto_orders\" SET \"CityIdFrom\" = NULL WHERE \"CityIdFrom\" = ?"), {key}},
            {QStringLiteral("UPDATE \"velto_orders\" SET \"CityIdTo\" = NULL WHERE \"CityIdTo\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_rates_service_city\" WHERE \"CityId\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_clients_city\" WHERE \"city_id\" = ?"), {key}},
            {QStringLiteral("DELETE FROM \"velto_city\" WHERE \"id\" = ?"), {key}}};
}

void TFrameVeltoCities::Changed() { DM().ReReadCities(); }

int SelectCity(QWidget* parent)
{
    // The picker gets its own frame, created without a parent and handed straight to PickKey; no
    // pointer to it is kept here.
    return PickKey(new TFrameVeltoCities(nullptr), 640, QStringLiteral("Города"), parent);
}
