/*
 * Builds a modal form for one directed exchange setting and holds its values until the caller
 * reads them back; saving is left to the caller. Setup must run first, because it fills the combo
 * box from the database. SetupEdit then selects an item from that list and locks the choice.
 * Validate looks at the same widgets and returns a problem text, or an empty string when the pair
 * can be stored.
 */
#include "admin/organisations/FormAddVeltoDispRelation.h"

#include <QHBoxLayout>

#include "admin/base/DataModule.h"
#include "admin/base/NumberField.h"
#include "admin/organisations/FrameVeltoClients.h"

TFormAddVeltoDispRelation::TFormAddVeltoDispRelation(QWidget* parent)
    : TEditDialog(parent, QStringLiteral("Настройки обмена"), false)
{
    auto* box = new QWidget(this);
    QFormLayout* form = NewForm(box);
    auto* line = new QHBoxLayout;
    to_ = Named(new QComboBox(box), "To");
    to_->setMinimumWidth(260);
    pick_ = Named(new QToolButton(box), "Pick");
    pick_->setText(QStringLiteral("..."));
    line->addWidget(to_, 1);
    line->addWidget(pick_);
    form->addRow(QStringLiteral("Организация"), line);
    // The upper bound is the largest 32-bit int, so whatever is entered fits the int that
    // Priority() returns. The value is a delay in seconds, despite the field's name.
    priority_ = Named(new TWholeField(box, QStringLiteral("Задержка публикации заказов (сек)"), 0, 2147483647),
                      "Priority");
    priority_->setMaximumWidth(140);
    form->addRow(QStringLiteral("Задержка публикации заказов (сек):"), priority_);
    notSend_ = Named(new QCheckBox(QStringLiteral("запретить отправку заказов"), box), "NotSend");
    notRecv_ = Named(new QCheckBox(QStringLiteral("запретить прием заказов"), box), "NotRecv");
    form->addRow(QString(), notSend_);
    form->addRow(QString(), notRecv_);
    Body()->addWidget(box);
    connect(pick_, &QToolButton::clicked, this, [this] {
        int key = SelectClient(this);
        // Zero means nothing was picked, and the current choice then stays.
        if (key != 0)
            SelectOrganisation(key);
    });
}

void TFormAddVeltoDispRelation::Setup(int from)
{
    from_ = from;
    to_->clear();
    TRows rows;
    DM().Select({QStringLiteral("SELECT \"id\", \"ShortName\" FROM \"velto_clients\""), {}}, &rows);
    for (const QSqlRecord& r : rows)
        to_->addItem(r.value(1).toString(), r.value(0));
    // Qt makes the first item added to an empty combo box current. Clearing that keeps ToKey() at
    // 0 until the operator really chooses.
    to_->setCurrentIndex(-1);
}

void TFormAddVeltoDispRelation::SetupEdit(int to, int priority, bool notSend, bool notRecv)
{
    editing_ = true;
    SelectOrganisation(to);
    priority_->setValue(priority);
    notSend_->setChecked(notSend);
    notRecv_->setChecked(notRecv);
    to_->setEnabled(false);
    pick_->setEnabled(false);
}

// An unknown key makes findData return -1, which clears the selection, so ToKey() gives 0 and
// Validate refuses the form.
void TFormAddVeltoDispRelation::SelectOrganisation(int key) { to_->setCurrentIndex(to_->findData(key)); }

int TFormAddVeltoDispRelation::ToKey() const { return to_->currentIndex() < 0 ? 0 : to_->currentData().toInt(); }

QString TFormAddVeltoDispRelation::Validate() const
{
    QString problems;
    // The tests form one chain, so a single message comes out. The lookup is skipped while
    // editing, since the pair's own row would be found.
    if (ToKey() == 0)
        problems += QStringLiteral("Не введено краткое название организации!");
    else if (ToKey() == from_)
        problems += QStringLiteral("Ошибка");
    else if (!editing_) {
        // One setting per pair: say so here instead of leaving it to the key violation.
        TRows rows;
        DM().Select({QStringLiteral("SELECT 1 FROM \"velto_disp_relation\" WHERE \"From\" = ? AND \"To\" = ?"),
                     {from_, ToKey()}},
                    &rows);
        if (!rows.isEmpty())
            problems += QStringLiteral("Настройка обмена с этой организацией уже есть!");
    }
    return problems;
}
