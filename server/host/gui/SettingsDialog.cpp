/*
 * Builds a modal form from a ServerSettings and turns the controls back into a new one on request.
 * The constructor copies the current values into line edits and check boxes and keeps the original
 * in base_. Save and Cancel merely end the dialog with a result code, so the caller runs exec(),
 * compares the result with Saved and then calls Edited(). Reading is separate from typing:
 * validators and length limits restrain the keyboard, while ReadNumber, ReadText and the Valid...
 * functions decide what is handed back.
 */
#include "host/gui/SettingsDialog.h"

#include <climits>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "host/gui/StatusPictures.h"

namespace {
// A stored value longer than the limit is shown cut, and saving then hands back the cut text.
QLineEdit* TextField(QWidget* parent, const char* name, const std::string& value, int limit)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaxLength(limit);
    e->setText(QString::fromStdString(value));
    return e;
}

QLineEdit* DigitsField(QWidget* parent, const char* name, const QString& value)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // The star lets the field be emptied; ReadNumber turns an empty field into 0. The edit is the
    // validator's parent and deletes it.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    e->setText(value);
    return e;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& caption, bool on)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setChecked(on);
    return c;
}

// Disabled only to grey the text out, so it reads as a hint.
QLabel* Note(QWidget* parent)
{
    auto* l = new QLabel(QStringLiteral("0 - по умолчанию, в байтах"), parent);
    l->setEnabled(false);
    return l;
}
} // namespace

// The controls belong to the dialog or its group boxes through their Qt parents, so the member
// pointers stay valid as long as the dialog does.
TSettingsDialog::TSettingsDialog(const ServerSettings& current, QWidget* owner) : QDialog(owner), base_(current)
{
    setWindowTitle(QStringLiteral("Dialog"));
    setModal(true);
    // No close box: the dialog ends only through its two buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* picture = new QLabel(this);
    picture->setPixmap(SettingsPicture());
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* sql = new QGroupBox(QStringLiteral("Настройки подключения к SQL серверу"), this);
    auto* sqlForm = new QFormLayout(sql);
    dbAddr_ = TextField(sql, "DBAddr", current.DBAddr, kDbAddrLimit);
    // DigitsField installs a validator without commas, so the replacement has to come after this
    // call.
    dbPort_ = DigitsField(sql, "DBPort", QString::fromStdString(current.DBPort));
    // One port for all hosts, or one each: "5432,5433".
    dbPort_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9,]*")), dbPort_));
    // Also shortens text that is already in the field.
    dbPort_->setMaxLength(kDbPortLimit);
    dbName_ = TextField(sql, "DBName", current.DBName, kDbNameLimit);
    dbLogin_ = TextField(sql, "DBLogin", current.DBLogin, kDbLoginLimit);
    dbPassword_ = TextField(sql, "DBPassword", current.DBPassword, kDbPasswordLimit);
    // Masks only the display; text() still returns the real password to Edited().
    dbPassword_->setEchoMode(QLineEdit::Password);
    sqlForm->addRow(QStringLiteral("Адрес сервера"), dbAddr_);
    sqlForm->addRow(QStringLiteral("Порт сервера"), dbPort_);
    sqlForm->addRow(QStringLiteral("База данных"), dbName_);
    sqlForm->addRow(QStringLiteral("Имя пользователя"), dbLogin_);
    sqlForm->addRow(QStringLiteral("Пароль"), dbPassword_);
    dbTimeout_ = DigitsField(sql, "DBTimeout", QString::number(current.DBTimeout));
    // Three digits allow at most 999. A stored 1000 would appear as 100, since the limit cuts the
    // text set before it.
    dbTimeout_->setMaxLength(3);
    sqlForm->addRow(QStringLiteral("Таймаут ожидания ответа сервера (сек)"), dbTimeout_);

    auto* net = new QGroupBox(QStringLiteral("Настройки сетевых подключений"), this);
    auto* netGrid = new QGridLayout(net);
    serverPort_ = DigitsField(net, "ServerPort", QString::number(current.ServerPort));
    keepAlive_ = Check(net, "KeepAlive", QStringLiteral("KeepAlive"), current.KeepAlive);
    readTimeout_ = DigitsField(net, "SocketReadTimeout", QString::number(current.SocketReadTimeout));
    sndBuf_ = DigitsField(net, "SO_SNDBUF", QString::number(current.SendBufferSize));
    rcvBuf_ = DigitsField(net, "SO_RCVBUF", QString::number(current.ReceiveBufferSize));
    tlsPort_ = DigitsField(net, "TlsPort", QString::number(current.TlsPort));
    tlsCert_ = TextField(net, "TlsCert", current.TlsCert, kTlsPathLimit);
    tlsKey_ = TextField(net, "TlsKey", current.TlsKey, kTlsPathLimit);
    // Grid row shared by a label and its controls. The increment sits on the last widget of each
    // row, so a widget added to a row must go before it or take it over.
    int row = 0;
    netGrid->addWidget(new QLabel(QStringLiteral("Порт для входящих подключений"), net), row, 0);
    netGrid->addWidget(serverPort_, row, 1);
    netGrid->addWidget(keepAlive_, row++, 2);
    netGrid->addWidget(new QLabel(QStringLiteral("Таймаут чтения данных из сокета до разрыва соединения (сек)"), net),
                       row, 0);
    netGrid->addWidget(readTimeout_, row++, 1);
    netGrid->addWidget(new QLabel(QStringLiteral("Размер буфера для отправки данных для сокета (SO_SNDBUF)"), net), row,
                       0);
    netGrid->addWidget(sndBuf_, row, 1);
    netGrid->addWidget(Note(net), row++, 2);
    netGrid->addWidget(new QLabel(QStringLiteral("Размер буфера для приема данных для сокета (SO_RCVBUF)"), net), row,
                       0);
    netGrid->addWidget(rcvBuf_, row, 1);
    netGrid->addWidget(Note(net), row++, 2);
    netGrid->addWidget(new QLabel(QStringLiteral("Порт для шифрованных подключений (TLS, 0 - нет)"), net), row, 0);
    netGrid->addWidget(tlsPort_, row++, 1);
    netGrid->addWidget(new QLabel(QStringLiteral("Сертификат TLS (PEM)"), net), row, 0);
    netGrid->addWidget(tlsCert_, row++, 1, 1, 2);
    netGrid->addWidget(new QLabel(QStringLiteral("Закрытый ключ TLS (PEM)"), net), row, 0);
    netGrid->addWidget(tlsKey_, row++, 1, 1, 2);
    metricsPort_ = DigitsField(net, "MetricsPort", QString::number(current.MetricsPort));
    // Five digits cover 65535 but also admit 99999, so the value still goes through
    // ValidMetricsPort when read.
    metricsPort_->setMaxLength(5);
    metricsAddr_ = TextField(net, "MetricsAddr", current.MetricsAddr, kMetricsAddrLimit);
    netGrid->addWidget(new QLabel(QStringLiteral("Порт метрик для мониторинга (HTTP /metrics)"), net), row, 0);
    netGrid->addWidget(metricsPort_, row, 1);
    auto* metricsNote = new QLabel(QStringLiteral("0 - выключено"), net);
    metricsNote->setEnabled(false);
    netGrid->addWidget(metricsNote, row++, 2);
    netGrid->addWidget(new QLabel(QStringLiteral("Адрес для порта метрик"), net), row, 0);
    netGrid->addWidget(metricsAddr_, row++, 1);

    // Only 1 counts as ticked; any other stored value shows unticked and comes back as 0.
    netExcept_ = Check(this, "NETEXCEPT", QStringLiteral("отключить детализацию ошибок при падении модуля"),
                       current.NETEXCEPT == 1);
    // Here any nonzero value is ticked, and comes back as 1: a stored 2 turns into 1.
    advancedLog_ = Check(this, "AdvancedLog", QStringLiteral("записывать расширенный лог файл"),
                         current.AdvancedLog != 0);

    auto* save = new QPushButton(QStringLiteral("Сохранить"), this);
    save->setObjectName("Save");
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName("Cancel");
    // Buttons in a dialog are auto-default unless told otherwise; without this, Cancel would take
    // over Enter from Save when focused.
    cancel->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] { done(Saved); });
    // Uses done() because reject() is overridden to do nothing and would leave the dialog open.
    connect(cancel, &QPushButton::clicked, this, [this] { done(Cancelled); });

    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addWidget(sql, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(net);
    all->addWidget(netExcept_);
    all->addWidget(advancedLog_);
    all->addLayout(buttons);
    // Ties the window to the layout's size hint, so the user cannot resize it.
    all->setSizeConstraint(QLayout::SetFixedSize);
}

// Zero is both a valid entry and the answer to bad input, so callers cannot tell the two apart.
int TSettingsDialog::ReadNumber(const QString& text)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    // The conversion alone would accept signs and surrounding spaces, such as "+5" or " 5"; this
    // check makes them read 0.
    for (QChar c : text)
        if (!c.isDigit())
            return 0;
    // Compared in 64 bits before narrowing: 2147483647 is kept, 2147483648 gives 0. Empty text, or
    // a number too big even for 64 bits, leaves ok false.
    return ok && v <= static_cast<qulonglong>(INT_MAX) ? static_cast<int>(v) : 0;
}

// The limit counts UTF-16 units, but the result is UTF-8 and can be longer in bytes: 31 Cyrillic
// letters become 62 bytes.
std::string TSettingsDialog::ReadText(const QString& text, int limit) { return text.left(limit).toStdString(); }

ServerSettings TSettingsDialog::Edited() const
{
    // Starting from the original keeps any setting that has no control here. A new control needs
    // its own line below, or its edits are lost.
    ServerSettings s = base_;
    s.ServerPort = ReadNumber(serverPort_->text());
    s.TlsPort = ReadNumber(tlsPort_->text());
    s.TlsCert = ReadText(tlsCert_->text(), kTlsPathLimit);
    s.TlsKey = ReadText(tlsKey_->text(), kTlsPathLimit);
    s.SocketReadTimeout = ReadNumber(readTimeout_->text());
    s.NETEXCEPT = netExcept_->isChecked() ? 1 : 0;
    s.KeepAlive = keepAlive_->isChecked();
    s.AdvancedLog = advancedLog_->isChecked() ? 1 : 0;
    s.ReceiveBufferSize = ReadNumber(rcvBuf_->text());
    s.SendBufferSize = ReadNumber(sndBuf_->text());
    s.DBAddr = ReadText(dbAddr_->text(), kDbAddrLimit);
    s.DBLogin = ReadText(dbLogin_->text(), kDbLoginLimit);
    s.DBPassword = ReadText(dbPassword_->text(), kDbPasswordLimit);
    s.DBName = ReadText(dbName_->text(), kDbNameLimit);
    s.DBPort = ReadText(dbPort_->text(), kDbPortLimit);
    // An empty field arrives here as 0, and ValidDbTimeout settles the final value.
    s.DBTimeout = ValidDbTimeout(ReadNumber(dbTimeout_->text()));
    s.MetricsPort = ValidMetricsPort(ReadNumber(metricsPort_->text()));
    // Trimmed before the cut, so outer spaces do not use up the limit. The database texts are not
    // trimmed; a space in a password counts.
    s.MetricsAddr = ValidMetricsAddr(ReadText(metricsAddr_->text().trimmed(), kMetricsAddrLimit));
    return s;
}

// Refuses close requests from the window system. The buttons are unaffected, as done() hides the
// dialog without sending this event.
void TSettingsDialog::closeEvent(QCloseEvent* event) { event->ignore(); }
