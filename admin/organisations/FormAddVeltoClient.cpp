/*
 * Edits one organisation in a tabbed dialog, either a new one or one read from a row. The
 * constructor builds the general and contract tabs; after it the caller runs SetupNew or
 * SetupEdit, which fill the fields and finish in Setup, where a saved organisation also gets its
 * four dependent lists. Columns and Values then describe the record as two parallel lists, and
 * Validate reports what is still lacking. The key has its own field and is in neither list.
 */
#include "admin/organisations/FormAddVeltoClient.h"

#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>

#include <cmath>

#include "admin/organisations/FrameClientCities.h"
#include "admin/organisations/FrameClientRelations.h"
#include "admin/tariffs/FrameTariffs.h"
#include "admin/base/NumberField.h"

namespace {
// NULL or a value that cannot be read as a time gives an empty label.
QString DateText(const QVariant& v)
{
    QDateTime t = v.toDateTime();
    return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QString();
}

// Empty text is stored as NULL (no login, no password).
QVariant TextOrNull(const QString& text) { return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text); }
} // namespace

// Only widgets are made here. The tabs that need an organisation's key are added later by Setup,
// behind these two.
TFormAddVeltoClient::TFormAddVeltoClient(QWidget* parent) : TEditDialog(parent, QStringLiteral("Организация"), true)
{
    auto* strip = new QHBoxLayout;
    strip->addWidget(new QLabel(QStringLiteral("Создан:"), this));
    created_ = Named(new QLabel(this), "DateCreate");
    strip->addWidget(created_);
    strip->addSpacing(24);
    strip->addWidget(new QLabel(QStringLiteral("Изменен:"), this));
    updated_ = Named(new QLabel(this), "DateUpdate");
    strip->addWidget(updated_);
    strip->addStretch(1);
    Body()->addLayout(strip);

    tabs_ = new QTabWidget(this);
    Body()->addWidget(tabs_, 1);

    auto* general = new QWidget(tabs_);
    QFormLayout* g = NewForm(general);
    key_ = NewKeyField(general);
    g->addRow(QStringLiteral("Ключ записи:"), key_);
    fullName_ = Text(general, g, "FullName", QStringLiteral("Наименование полное:"));
    shortName_ = Text(general, g, "ShortName", QStringLiteral("Наименование сокращенное:"));
    inn_ = Text(general, g, "INN", QStringLiteral("ИНН:"));
    kpp_ = Text(general, g, "KPP", QStringLiteral("КПП:"));
    legalAddress_ = Text(general, g, "LegalAddress", QStringLiteral("Адрес юридический::"));
    factAddress_ = Text(general, g, "FactAddress", QStringLiteral("Адрес фактический:"));
    leaderName_ = Text(general, g, "LeaderName", QStringLiteral("ФИО руководителя:"));
    email_ = Text(general, g, "EMail", QStringLiteral("E-MAIL:"));
    comment_ = Text(general, g, "Comment", QStringLiteral("Комментарий:"));
    login_ = Text(general, g, "Login", QStringLiteral("Имя входа (JSON протокол):"));
    password_ = Text(general, g, "Password", QStringLiteral("Пароль (JSON протокол):"));
    // Masks the display only: text() still returns the real characters, which is what Values
    // reads.
    password_->setEchoMode(QLineEdit::Password);
    timeZone_ = Named(new TWholeField(general, QStringLiteral("Часовой пояс"), -12, 14), "TimeZone");
    timeZone_->setMaximumWidth(100);
    g->addRow(QStringLiteral("Часовой пояс:"), timeZone_);
    tabs_->addTab(general, QStringLiteral("Общие"));

    auto* contract = new QWidget(tabs_);
    QFormLayout* c = NewForm(contract);
    // The upper limit is the largest signed 32-bit number, so the contract number fits the int
    // that SetupEdit reads it into.
    contractNum_ = Named(new TWholeField(contract, QStringLiteral("Номер договора"), 0, 2147483647), "ContractNum");
    contractNum_->setMaximumWidth(140);
    contractDate_ = Named(new TDateField(contract), "ContractDate");
    contractEnd_ = Named(new TDateField(contract), "ContractEndedBy");
    creditLimit_ = Named(new TNumberField(contract, QStringLiteral("Кредитный лимит"), 2, -1e12, 1e12), "CreditLimit");
    creditLimit_->setMaximumWidth(180);
    isTest_ = Named(new QCheckBox(QStringLiteral("тестовый доступ"), contract), "IsTest");
    c->addRow(QStringLiteral("Номер договора:"), contractNum_);
    c->addRow(QStringLiteral("Дата договора:"), contractDate_);
    c->addRow(QStringLiteral("Окончание договора:"), contractEnd_);
    c->addRow(QStringLiteral("Кредитный лимит:"), creditLimit_);
    c->addRow(QString(), isTest_);
    auto* access = new QGroupBox(QStringLiteral("Настройки доступа:"), contract);
    auto* a = new QVBoxLayout(access);
    isService_ = Named(new QCheckBox(QStringLiteral("сервисная служба"), access), "IsService");
    isDialer_ = Named(new QCheckBox(QStringLiteral("дилер"), access), "isDialer");
    isDisp_ = Named(new QCheckBox(QStringLiteral("диспетчерская"), access), "IsDisp");
    a->addWidget(isService_);
    a->addWidget(isDialer_);
    a->addWidget(isDisp_);
    c->addRow(access);
    tabs_->addTab(contract, QStringLiteral("Договор"));
    resize(760, 560);
}

// Makes a named line edit and adds it to the form as a labelled row. The parent owns the widget;
// the returned pointer is kept just for access.
QLineEdit* TFormAddVeltoClient::Text(QWidget* parent, QFormLayout* form, const char* name, const QString& label)
{
    auto* edit = Named(new QLineEdit(parent), name);
    form->addRow(label, edit);
    return edit;
}

// The order is binding: entry n here names the column for entry n of Values. A column added,
// removed or moved in one list needs the same change in the other, or values land in the wrong
// columns. The creation and change times are left out, since the dialog merely displays them.
const QStringList& TFormAddVeltoClient::Columns()
{
    static const QStringList columns{
        QStringLiteral("FullName"),     QStringLiteral("ShortName"),      QStringLiteral("INN"),
        QStringLiteral("KPP"),          QStringLiteral("LegalAddress"),   QStringLiteral("FactAddress"),
        QStringLiteral("LeaderName"),   QStringLiteral("EMail"),          QStringLiteral("Comment"),
        QStringLiteral("Login"),        QStringLiteral("Password"),       QStringLiteral("ContractNum"),
        QStringLiteral("TimeZone"),     QStringLiteral("CreditLimit"),    QStringLiteral("IsTest"),
        QStringLiteral("IsService"),    QStringLiteral("isDialer"),       QStringLiteral("IsDisp"),
        QStringLiteral("ContractDate"), QStringLiteral("ContractEndedBy")};
    return columns;
}

QVariantList TFormAddVeltoClient::Values() const
{
    // Must follow the order of Columns, 20 entries in both. The credit limit is cut to a whole
    // number toward zero, so 1500.75 is passed on as 1500 and -1500.75 as -1500. Login and
    // password go as NULL when empty, whereas the other text fields go as empty strings.
    return {fullName_->text(),
            shortName_->text(),
            inn_->text(),
            kpp_->text(),
            legalAddress_->text(),
            factAddress_->text(),
            leaderName_->text(),
            email_->text(),
            comment_->text(),
            TextOrNull(login_->text()),
            TextOrNull(password_->text()),
            contractNum_->value(),
            timeZone_->value(),
            qlonglong(std::trunc(creditLimit_->value())),
            TDM::BoolToSql(isTest_->isChecked()),
            TDM::BoolToSql(isService_->isChecked()),
            TDM::BoolToSql(isDialer_->isChecked()),
            TDM::BoolToSql(isDisp_->isChecked()),
            contractDate_->SqlValue(),
            contractEnd_->SqlValue()};
}

// Fills in the defaults for an organisation not stored yet. The two dates at the top are labels
// for the operator and are not part of Values.
void TFormAddVeltoClient::SetupNew(int proposedKey)
{
    QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    created_->setText(today);
    updated_->setText(today);
    // The key is a proposal and this method leaves its field open to change; SetupEdit locks it.
    key_->setValue(proposedKey);
    timeZone_->setValue(4);
    contractNum_->setValue(1);
    creditLimit_->setValue(1);
    isDisp_->setChecked(true);
    // A new contract is dated today and has no end until one is agreed.
    contractDate_->SetDate(QDate::currentDate());
    // Zero stands for "not saved yet". Passing the proposed key instead would open the dependent
    // lists for an organisation that does not exist.
    Setup(0);
}

// Fills every field from the row, which therefore has to carry all the columns named in Columns as
// well as id, DateCreate and DateUpdate. A column missing from the row reads as an invalid value
// and would show as empty, zero or unchecked.
void TFormAddVeltoClient::SetupEdit(const QSqlRecord& row)
{
    // NULL becomes empty text. For login and password TextOrNull turns that back into NULL, so an
    // untouched record keeps its NULLs there.
    auto text = [&row](const char* column) { return row.value(QString::fromLatin1(column)).toString(); };
    created_->setText(DateText(row.value(QStringLiteral("DateCreate"))));
    updated_->setText(DateText(row.value(QStringLiteral("DateUpdate"))));
    key_->setValue(row.value(QStringLiteral("id")).toInt());
    // The key identifies the stored record and the rows of the dependent lists, so it is fixed
    // once the organisation exists.
    key_->setEnabled(false);
    fullName_->setText(text("FullName"));
    shortName_->setText(text("ShortName"));
    inn_->setText(text("INN"));
    kpp_->setText(text("KPP"));
    legalAddress_->setText(text("LegalAddress"));
    factAddress_->setText(text("FactAddress"));
    leaderName_->setText(text("LeaderName"));
    email_->setText(text("EMail"));
    comment_->setText(text("Comment"));
    login_->setText(text("Login"));
    password_->setText(text("Password"));
    timeZone_->setValue(row.value(QStringLiteral("TimeZone")).toInt());
    contractNum_->setValue(row.value(QStringLiteral("ContractNum")).toInt());
    creditLimit_->setValue(row.value(QStringLiteral("CreditLimit")).toDouble());
    // A NULL date arrives as an invalid QDate, which is handed to the date field as it is; the
    // contract's end below works the same way.
    contractDate_->SetDate(row.value(QStringLiteral("ContractDate")).toDateTime().date());
    contractEnd_->SetDate(row.value(QStringLiteral("ContractEndedBy")).toDateTime().date());
    isTest_->setChecked(row.value(QStringLiteral("IsTest")).toBool());
    isService_->setChecked(row.value(QStringLiteral("IsService")).toBool());
    isDialer_->setChecked(row.value(QStringLiteral("isDialer")).toBool());
    isDisp_->setChecked(row.value(QStringLiteral("IsDisp")).toBool());
    // Needs the key field filled above, because the dependent lists are opened for its value.
    Setup(key_->value());
}

// Meant to run once per dialog, as the last step of SetupNew or SetupEdit: a second call with a
// key would add the four tabs again.
void TFormAddVeltoClient::Setup(int key)
{
    // The four lists belong to a saved organisation only.
    if (key != 0) {
        // The frames are children of the tab widget, which destroys them along with itself. Both
        // tariff lists use one class and differ in the kind passed to it.
        cities_ = new TFrameClientCities(tabs_, key);
        relations_ = new TFrameClientRelations(tabs_, key);
        publisherRates_ = new TFrameTariffs(tabs_, TFrameTariffs::Publisher, key);
        serviceRates_ = new TFrameTariffs(tabs_, TFrameTariffs::Service, key);
        tabs_->addTab(cities_, QStringLiteral("Города"));
        tabs_->addTab(relations_, QStringLiteral("Отношения"));
        tabs_->addTab(publisherRates_, QStringLiteral("Тарифы организации"));
        tabs_->addTab(serviceRates_, QStringLiteral("Тарифы сервиса"));
        // Each list is loaded at once, not when its tab is first opened, so opening the dialog
        // costs four refreshes.
        cities_->Refresh();
        relations_->Refresh();
        publisherRates_->Refresh();
        serviceRates_->Refresh();
    }
    // The dialog opens on the general tab, whether or not the lists were added.
    tabs_->setCurrentIndex(0);
}

// Gathers the messages of all failed checks instead of stopping at the first; an empty result
// means that none failed.
QString TFormAddVeltoClient::Validate() const
{
    QString problems;
    if (shortName_->text().isEmpty())
        problems += QStringLiteral("не введено наименование");
    if (fullName_->text().isEmpty())
        problems += QStringLiteral("не введено наименование");
    // Zero cannot serve as a key, because Setup takes it for an organisation without a stored
    // record.
    if (key_->value() == 0)
        problems += QStringLiteral("Ключ");
    return problems;
}
