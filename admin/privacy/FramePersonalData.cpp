/*
 * Serves requests about one phone number above a read-only list of audit rows. Search, Export and
 * Erase start alike: Digits turns the input into a checked number, then Open supplies the
 * connection they share, and either one stops the action after telling the operator. Export and
 * Erase then do their work, write an audit row with the count and refresh the list. Search just
 * updates the label and leaves no audit row.
 */
#include "admin/privacy/FramePersonalData.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>

#include <algorithm>
#include <vector>

#include "admin/base/DataModule.h"
#include "admin/base/Prompter.h"
#include "store/DbConnection.h"
#include "store/PersonalData.h"

namespace {
const QString kTitle = QStringLiteral("Персональные данные");

TListSetup AuditSetup()
{
    TListSetup s;
    s.statement = QStringLiteral("SELECT \"id\", \"Time\", \"Action\", \"Who\", \"Orders\", \"PhoneHash\" FROM "
                                 "\"velto_privacy_audit\" WHERE 1=1");
    s.columns = {{QStringLiteral("Time"), QStringLiteral("Время (UTC)"), TColumnKind::DateTime, 140},
                 {QStringLiteral("Action"), QStringLiteral("Действие"), TColumnKind::Text, 80},
                 {QStringLiteral("Who"), QStringLiteral("Кто"), TColumnKind::Text, 140},
                 {QStringLiteral("Orders"), QStringLiteral("Заказов"), TColumnKind::Integer, 70},
                 {QStringLiteral("PhoneHash"), QStringLiteral("Хэш телефона"), TColumnKind::Text, 0}};
    s.readOnly = true;
    s.statusLine = true;
    // The id settles the order of rows that carry the same time.
    s.defaultOrder = {{QStringLiteral("Time"), false}, {QStringLiteral("id"), false}};
    return s;
}

// Days are counted in UTC, like the list's time column: an order written at 01:30 on the 5th in a
// UTC+3 zone shows as the 4th.
QString DateText(std::int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("dd.MM.yyyy"));
}
} // namespace

TFramePersonalData::TFramePersonalData(QWidget* parent) : TListFrame(parent, AuditSetup())
{
    auto* line = new QHBoxLayout;
    line->setContentsMargins(4, 4, 4, 4);
    line->addWidget(new QLabel(QStringLiteral("Телефон:"), this));
    phone_ = new QLineEdit(this);
    phone_->setObjectName(QStringLiteral("Phone"));
    phone_->setMaxLength(64);
    line->addWidget(phone_);
    auto* search = new QPushButton(QStringLiteral("Найти"), this);
    search->setObjectName(QStringLiteral("Search"));
    export_ = new QPushButton(QStringLiteral("Экспорт CSV"), this);
    export_->setObjectName(QStringLiteral("Export"));
    erase_ = new QPushButton(QStringLiteral("Удалить данные"), this);
    erase_->setObjectName(QStringLiteral("Erase"));
    for (QPushButton* b : {search, export_, erase_})
        line->addWidget(b);
    TopArea()->addLayout(line);
    found_ = new QLabel(this);
    found_->setObjectName(QStringLiteral("Found"));
    found_->setWordWrap(true);
    found_->setContentsMargins(4, 0, 4, 4);
    TopArea()->addWidget(found_);
    connect(search, &QPushButton::clicked, this, [this] { Search(); });
    connect(phone_, &QLineEdit::returnPressed, this, [this] { Search(); });
    connect(export_, &QPushButton::clicked, this, [this] { Export(); });
    connect(erase_, &QPushButton::clicked, this, [this] { Erase(); });
    // The default can be replaced from outside. Export treats an empty function like a cancelled
    // dialog.
    ChooseExportFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт заказов"), QStringLiteral("orders.csv"),
                                            QStringLiteral("CSV (*.csv)"));
    };
}

// Defined here because the header merely forward-declares TDbConnection, and unique_ptr needs the
// complete type to delete it.
TFramePersonalData::~TFramePersonalData() = default;

void TFramePersonalData::Fail(const QString& text) { Prompter().Message(this, kTitle, text, TPrompter::Error); }

std::string TFramePersonalData::Digits()
{
    const std::string digits = PhoneDigits(phone_->text().toStdString());
    if (digits.empty())
        Prompter().Message(this, kTitle, QStringLiteral("Номер телефона: от 5 до 20 цифр."), TPrompter::Warning);
    return digits;
}

// Connects on first use and keeps the connection for later actions. One that has dropped is
// replaced by a new object. After a failed attempt db_ is not null, which is why callers go by the
// result and the test above asks IsConnected as well.
bool TFramePersonalData::Open()
{
    if (db_ && db_->IsConnected())
        return true;
    db_ = std::make_unique<TDbConnection>();
    // Set before connecting, so the limit is already in place when the connection is made.
    db_->SetTimeout(kPhoneRequestTimeout);
    const TDataLink& link = DM().DataLink();
    if (db_->ConnectDB(link.host.toStdString(), link.port.toStdString(), DM().UserName.toStdString(),
                       DM().Password.toStdString(), link.database.toStdString()))
        return true;
    Fail(QStringLiteral("Нет соединения с базой данных."));
    return false;
}

QString TFramePersonalData::Who() const { return QStringLiteral("console:") + DM().UserName; }

void TFramePersonalData::Search()
{
    const std::string digits = Digits();
    if (digits.empty() || !Open())
        return;
    std::vector<PhoneOrder> orders;
    if (!FindPhoneOrders(*db_, digits, orders)) {
        Fail(QStringLiteral("Заказы не прочитаны."));
        return;
    }
    if (orders.empty()) {
        found_->setText(QStringLiteral("Заказов с этим номером нет."));
        return;
    }
    const long open = std::count_if(orders.begin(), orders.end(), [](const PhoneOrder& o) { return o.open; });
    const long erased = std::count_if(orders.begin(), orders.end(), [](const PhoneOrder& o) { return o.erased; });
    QStringList dates;
    // Equal dates are merged only when they are neighbours, so the list is free of repeats when
    // the orders arrive sorted by time: 1st, 1st, 2nd gives two entries, while 1st, 2nd, 1st gives
    // three.
    for (const PhoneOrder& o : orders)
        if (dates.isEmpty() || dates.back() != DateText(o.writeTime))
            dates << DateText(o.writeTime);
    // Up to 20 dates are listed in full; 21 or more shrink to the first, an ellipsis and the last.
    if (dates.size() > 20)
        dates = QStringList{dates.front(), QStringLiteral("…"), dates.back()};
    found_->setText(QStringLiteral("Заказов: %1 (открытых: %2, уже удалённых: %3); даты: %4")
                        .arg(orders.size())
                        .arg(open)
                        .arg(erased)
                        .arg(dates.join(QStringLiteral(", "))));
}

void TFramePersonalData::Export()
{
    const std::string digits = Digits();
    if (digits.empty() || !Open())
        return;
    const QString path = ChooseExportFile ? ChooseExportFile() : QString();
    if (path.isEmpty())
        return;
    std::string csv;
    // The CSV is built in memory before the file is opened, so a failed read does not truncate an
    // existing file. Zero orders is not a failure: the file is still written and audited.
    const long n = ExportPhoneCsv(*db_, digits, csv);
    if (n < 0) {
        Fail(QStringLiteral("Заказы не прочитаны."));
        return;
    }
    QFile file(path);
    // A short write counts as a failure too, hence the comparison with the full size.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size())) {
        Fail(QStringLiteral("Файл %1 не записан.").arg(path));
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();
    // Reached only once the data is in the file, so a cancelled or failed export leaves no audit
    // row. If the audit itself fails, the operator is told and the export stands.
    if (WritePrivacyAudit(*db_, "export", Who().toStdString(), n, digits) < 0)
        Fail(QStringLiteral("Запись журнала не сохранена."));
    Prompter().Message(this, kTitle, QStringLiteral("Заказов выгружено: %1.").arg(n), TPrompter::Info);
    Refresh();
}

void TFramePersonalData::Erase()
{
    const std::string digits = Digits();
    if (digits.empty() || !Open())
        return;
    // The question shows the number as typed, while the erasure uses the digits extracted before
    // it was asked.
    if (!Prompter().Question(this, QString::fromUtf8(kConfirmTitle),
                             QStringLiteral("Удалить персональные данные всех закрытых заказов с номером %1? "
                                            "Это нельзя отменить.")
                                 .arg(phone_->text())))
        return;
    const long erased = ErasePhoneOrders(*db_, digits);
    if (erased < 0) {
        Fail(QStringLiteral("Данные не удалены."));
        return;
    }
    if (WritePrivacyAudit(*db_, "erase", Who().toStdString(), erased, digits) < 0)
        Fail(QStringLiteral("Запись журнала не сохранена."));
    Prompter().Message(this, kTitle, QStringLiteral("Заказов обезличено: %1.").arg(erased), TPrompter::Info);
    // Runs the search again so that the label shows the counts after the erasure; Refresh then
    // brings in the new audit row.
    Search();
    Refresh();
}
