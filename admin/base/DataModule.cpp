/*
 * Runs the console's SQL on one named connection and keeps the lookups that frames share. Public
 * calls such as Select, ExecBatch and InsertKeyed wrap one attempt in WithReconnect and show the
 * error left in lastError_ when it fails. Long lists go through a TQueryThread, which gets the
 * link and credentials with each call. The free functions take a connection name, so that either
 * side can use them on its own connection.
 */
#include "admin/base/DataModule.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>

#include <libpq-fe.h>

#include "admin/base/FormLogin.h"
#include "admin/base/Prompter.h"
#include "admin/base/QueryThread.h"

namespace {
TDM* g_instance = nullptr;
// Gives each TDM a connection name of its own, since Qt keeps connections in one registry for the
// whole process.
int g_counter = 0;
} // namespace

TWaitCursor::TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }

TDM::TDM(QObject* parent) : QObject(parent)
{
    connectionName_ = QStringLiteral("velto_admin_%1").arg(++g_counter);
    g_instance = this;
}

TDM::~TDM()
{
    Disconnect();
    queries_.reset();
    // A newer instance may have taken the place already; it then stays.
    if (g_instance == this)
        g_instance = nullptr;
}

TDM& TDM::Instance()
{
    Q_ASSERT(g_instance);
    return *g_instance;
}

bool TDM::ShowLogin(QWidget* parent)
{
    TFormLogin form(parent);
    form.SetCredentials(UserName, Password);
    if (form.exec() != QDialog::Accepted)
        return false;
    UserName = form.UserName();
    Password = form.Password();
    return true;
}

bool OpenConnection(const QString& name, const TDataLink& link, const QString& user, const QString& password,
                    QString* error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(link.host);
    // The driver takes one port; a list reaches libpq as its PGPORT default
    // instead, so that no text of the file becomes connection syntax.
    if (link.port.contains(','))
        qputenv("PGPORT", link.port.toLatin1());
    else
        db.setPort(link.port.toInt());
    db.setDatabaseName(link.database);
    // Of several hosts the one that takes writes (a promoted standby); one
    // host alone may be a replica for browsing and reports.
    db.setConnectOptions(
        link.host.contains(',')
            ? QStringLiteral("connect_timeout=20;application_name=VeltoAdmin;target_session_attrs=read-write")
            : QStringLiteral("connect_timeout=20;application_name=VeltoAdmin"));
    if (!db.open(user, password)) {
        // Read before the handle is dropped in the next step, because the error belongs to the
        // connection.
        if (error)
            *error = db.lastError().text();
        // removeDatabase expects that no handle to the connection is left, so this one is emptied
        // first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return false;
    }
    // Reads see what other programs committed; statements give up after 60 s.
    QSqlQuery q(db);
    // PostgreSQL treats READ UNCOMMITTED as READ COMMITTED, so uncommitted rows of others stay
    // invisible.
    q.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"));
    q.exec(QStringLiteral("SET statement_timeout = 60000"));
    return true;
}

void CloseConnection(const QString& name)
{
    if (!QSqlDatabase::contains(name))
        return;
    {
        // The false keeps Qt from opening the connection just to close it. The block ends the
        // handle's life before removeDatabase.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool TDM::Connect(QString* error)
{
    // Frees the connection name for reuse and closes the query thread's connection as well, so
    // both start again with the current link and credentials.
    Disconnect();
    return OpenConnection(connectionName_, link_, UserName, Password, error);
}

bool TDM::IsOpen() const
{
    // Tells only whether Qt holds an open connection; a server that has gone away is noticed by
    // ConnectionLost.
    return QSqlDatabase::contains(connectionName_) && QSqlDatabase::database(connectionName_, false).isOpen();
}

void TDM::Disconnect()
{
    if (queries_)
        queries_->Close();
    CloseConnection(connectionName_);
}

QString TDM::Quoted(const QString& name)
{
    QString out = name;
    // Doubling inner quotes keeps the name one identifier: a"b becomes "a""b".
    out.replace('"', QLatin1String("\"\""));
    return '"' + out + '"';
}

QString TDM::BoolToSql(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }

int TDM::GetMaxKey(const QString& keyColumn, const QString& table)
{
    TRows rows;
    TStatement st{QStringLiteral("SELECT MAX(%1) AS \"MAXKEY\" FROM %2").arg(Quoted(keyColumn), Quoted(table)), {}};
    if (!Select(st, &rows) || rows.isEmpty())
        return -1;
    return rows.front().value(QStringLiteral("MAXKEY")).toInt(); // NULL reads as 0
}

const QString kRowGone =
    QStringLiteral("Запись больше не существует: её удалили с другой консоли. Изменения не сохранены.");

// Must run in the thread that opened the connection. error must not be null; rows may be, when no
// result is wanted. A failed statement leaves rows as they were.
bool RunStatement(const QString& connection, const TStatement& statement, TRows* rows, QSqlError* error)
{
    QSqlQuery q(QSqlDatabase::database(connection, false));
    // Has to be set before the statement runs; the rows are read once, front to back, and copied
    // out.
    q.setForwardOnly(true);
    bool ok;
    if (statement.values.isEmpty()) {
        // Nothing to bind (LOCK and the like cannot be prepared).
        ok = q.exec(statement.sql);
    } else {
        ok = q.prepare(statement.sql);
        for (int i = 0; ok && i < statement.values.size(); ++i)
            q.addBindValue(statement.values[i]);
        ok = ok && q.exec();
    }
    if (!ok) {
        *error = q.lastError();
        return false;
    }
    // Also catches -1, which Qt returns when the number of rows is not known. The text goes in as
    // the database text, which ShowError looks at first.
    if (statement.changesRow && q.numRowsAffected() <= 0) {
        *error = QSqlError(QString(), kRowGone, QSqlError::StatementError);
        return false;
    }
    if (rows) {
        rows->clear();
        // Every row shares the field descriptions of the first one: a
        // record of its own per row costs several times the values.
        QSqlRecord shape;
        if (q.next()) {
            // Taken after next(), so the record carries the first row's values along with the
            // field names and types.
            shape = q.record();
            rows->push_back(shape);
        }
        while (q.next()) {
            QSqlRecord r = shape;
            for (int i = 0; i < r.count(); ++i)
                r.setValue(i, q.value(i));
            rows->push_back(r);
        }
    }
    return true;
}

// Asks libpq for the state it remembers and sends nothing to the server, so the answer is useful
// right after a statement failed. A driver whose handle is not a PGconn counts as connected while
// it is open.
bool ConnectionLost(const QString& connection)
{
    if (!QSqlDatabase::contains(connection))
        return true;
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.isOpen())
        return true;
    QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "PGconn*") == 0) {
        // The variant holds the pointer itself, so its data is the address of a PGconn*.
        PGconn* conn = *static_cast<PGconn* const*>(handle.constData());
        return !conn || PQstatus(conn) == CONNECTION_BAD;
    }
    return false;
}

bool TDM::Run(const TStatement& statement, TRows* rows)
{
    return RunStatement(connectionName_, statement, rows, &lastError_);
}

// The attempt may run twice, so it has to be complete in itself: a new connection has none of the
// old one's transactions or locks. That is why TryBatch and TryInsertKeyed each begin their own
// transaction. An SQL error on a live connection is not retried.
bool TDM::WithReconnect(const std::function<bool()>& attempt)
{
    if (attempt())
        return true;
    if (!ConnectionLost(connectionName_))
        return false;
    // The database went away and may be back: one new connection with the
    // credentials in memory, one more try.
    QString error;
    if (!Connect(&error)) {
        lastError_ = QSqlError(error, error, QSqlError::ConnectionError);
        return false;
    }
    return attempt();
}

bool TDM::Select(const TStatement& statement, TRows* rows)
{
    if (WithReconnect([&] { return Run(statement, rows); }))
        return true;
    ShowError(lastError_);
    return false;
}

bool TDM::SelectPainting(const TStatement& statement, TRows* rows)
{
    if (!queries_)
        queries_ = std::make_unique<TQueryThread>();
    if (queries_->Select({link_, UserName, Password}, statement, rows, &lastError_))
        return true;
    ShowError(lastError_);
    return false;
}

bool TDM::TrySelectPainting(const TStatement& statement, TRows* rows, QString* error)
{
    if (!queries_)
        queries_ = std::make_unique<TQueryThread>();
    // A separate error object, so a failure here leaves lastError_ alone.
    QSqlError failure;
    if (queries_->Select({link_, UserName, Password}, statement, rows, &failure))
        return true;
    if (error) {
        *error = failure.databaseText().trimmed();
        if (error->isEmpty())
            *error = failure.text().trimmed();
        if (error->isEmpty())
            *error = QStringLiteral("Нет соединения с базой данных.");
    }
    return false;
}

bool TDM::QueryRunning() const { return queries_ && queries_->Running(); }

bool TDM::Exec(const TStatement& statement) { return Select(statement, nullptr); }

bool TDM::ExecBatch(const TBatch& batch)
{
    if (WithReconnect([&] { return TryBatch(batch); }))
        return true;
    ShowError(lastError_);
    return false;
}

// A statement marked changesRow that finds no row fails like any other: if the second of three
// does so, the first is rolled back and the third never runs.
bool TDM::TryBatch(const TBatch& batch)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (!db.transaction()) {
        lastError_ = db.lastError();
        return false;
    }
    for (const TStatement& st : batch) {
        if (!Run(st, nullptr)) {
            QSqlError failure = lastError_;
            db.rollback();
            lastError_ = failure;
            return false;
        }
    }
    if (!db.commit()) {
        lastError_ = db.lastError();
        db.rollback();
        return false;
    }
    return true;
}

int TDM::InsertKeyed(const QString& table, TStatement insert, int key)
{
    int written = -1;
    // The key is passed by value, so a second attempt starts from the caller's 0 again and reads
    // the maximum anew under its own lock.
    if (WithReconnect([&] { return (written = TryInsertKeyed(table, insert, key)) >= 0; }))
        return written;
    ShowError(lastError_);
    return -1;
}

int TDM::TryInsertKeyed(const QString& table, TStatement insert, int key)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlError failure;
    if (!db.transaction()) {
        lastError_ = db.lastError();
        return -1;
    }
    // SHARE ROW EXCLUSIVE conflicts with itself and with writers, not with readers.
    bool ok = Run({QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(Quoted(table)), {}}, nullptr);
    TRows rows;
    if (ok && key == 0) {
        ok = Run({QStringLiteral("SELECT MAX(\"id\") AS \"MAXKEY\" FROM %1").arg(Quoted(table)), {}}, &rows);
        // With 41 as the largest id the new key is 42. In an empty table MAX is NULL, which reads
        // as 0 and gives 1.
        key = ok && !rows.isEmpty() ? rows.front().value(0).toInt() + 1 : 1;
    }
    if (ok) {
        // The first value is a slot for the key: whatever the caller put there is overwritten, and
        // the other values must follow in placeholder order.
        if (insert.values.isEmpty())
            insert.values.push_back(key);
        else
            insert.values[0] = key;
        ok = Run(insert, nullptr);
    }
    if (!ok) {
        failure = lastError_;
        db.rollback();
        lastError_ = failure;
        return -1;
    }
    // The key is reported only after the commit, which also releases the table lock.
    if (!db.commit()) {
        lastError_ = db.lastError();
        db.rollback();
        return -1;
    }
    return key;
}

void TDM::ShowError(const QSqlError& error)
{
    // Whatever text there is; an empty box helps nobody.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Нет соединения с базой данных.");
    for (const QString& secret : Secrets)
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("***"));
    Prompter().Message(QApplication::activeWindow(), QStringLiteral("Ошибка"), text, TPrompter::Error);
}

// Reads into a separate list and swaps it in on success. On failure, which Select has already
// shown, the lookup becomes empty instead of keeping stale rows.
void TDM::ReRead(TRows& rows, const QString& sql)
{
    TRows fresh;
    if (Select({sql, {}}, &fresh))
        rows = fresh;
    else
        rows.clear();
}

void TDM::ReReadServerProp() { ReRead(serverProp_, QStringLiteral("SELECT * FROM \"velto_param\"")); }

void TDM::ReReadCarTypes()
{
    ReRead(carTypes_, QStringLiteral("SELECT * FROM \"velto_car_type\" ORDER BY \"CarTypeName\""));
}

void TDM::ReReadCities() { ReRead(cities_, QStringLiteral("SELECT * FROM \"velto_city\" ORDER BY \"CityName\"")); }

void TDM::ReReadClients()
{
    // Only the key and the short name are loaded; code that needs other client columns has to
    // query them itself.
    ReRead(clients_, QStringLiteral("SELECT \"id\", \"ShortName\" FROM \"velto_clients\" ORDER BY \"ShortName\""));
}

void TDM::RefreshLookups()
{
    // Keeps the busy cursor until the last of the four reads returns. They are independent, so one
    // that fails does not stop the rest.
    TWaitCursor wait;
    ReReadServerProp();
    ReReadCarTypes();
    ReReadCities();
    ReReadClients();
}
