// TDM: the console's data module. One instance for the whole run; every frame
// and dialog reaches the database through it. Every value goes to the
// database as a bound value; identifiers in statements are fixed texts.
#pragma once

#include <QObject>
#include <QSqlError>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>

#include "admin/base/DataLink.h"

class QWidget;
class TQueryThread;
class TReportEngine;

struct TStatement {
    QString sql;         // '?' placeholders
    QVariantList values; // one per placeholder; a null QVariant binds SQL NULL
    // The row it changes must still be there: a statement that changes no
    // row fails with kRowGone (another console deleted the row meanwhile).
    bool changesRow = false;
};
extern const QString kRowGone;
using TBatch = QVector<TStatement>;
using TRows = QVector<QSqlRecord>;

class TDM : public QObject {
    Q_OBJECT
public:
    explicit TDM(QObject* parent = nullptr);
    ~TDM() override;

    // The single instance (the last one created).
    static TDM& Instance();

    // Connection. The login credentials live only in memory.
    void SetDataLink(const TDataLink& link) { link_ = link; }
    const TDataLink& DataLink() const { return link_; }
    QString UserName = QStringLiteral("postgres");
    QString Password;
    // Shows the login dialog filled with the remembered credentials; on "Вход"
    // keeps the typed ones and returns true.
    bool ShowLogin(QWidget* parent = nullptr);
    // One attempt; on failure error holds the database's text.
    bool Connect(QString* error);
    bool IsOpen() const;
    void Disconnect();

    // Largest value of the key column, 0 for an empty table, -1 when the
    // query failed (shown): no key may be proposed from it.
    int GetMaxKey(const QString& keyColumn, const QString& table);
    static QString BoolToSql(bool flag);

    // Shared lookups, re-read after changes of their tables.
    const TRows& QVeltoCarTypes() const { return carTypes_; }
    const TRows& QVeltoCities() const { return cities_; }
    const TRows& QVeltoClients() const { return clients_; }
    const TRows& QServerProp() const { return serverProp_; }
    void RefreshLookups();
    void ReReadCarTypes();
    void ReReadCities();
    void ReReadClients();
    void ReReadServerProp();

    // Statements. On a database error each shows it (ShowError) and returns
    // false. One that finds the connection lost reconnects once with the
    // credentials in memory and runs again.
    bool Select(const TStatement& statement, TRows* rows);
    // Select for long lists: the statement runs on a connection and thread
    // of its own while the window keeps painting (user input waits until it
    // is done). One at a time: QueryRunning() says one is under way.
    bool SelectPainting(const TStatement& statement, TRows* rows);
    bool QueryRunning() const;
    // The same without the error display: the error's text comes back.
    bool TrySelectPainting(const TStatement& statement, TRows* rows, QString* error);
    bool Exec(const TStatement& statement);
    // All statements in one transaction, in order; a failure changes nothing.
    bool ExecBatch(const TBatch& batch);
    // Inserts a row with an own integer key: the key is the first placeholder
    // of insert. The table is locked against other key takers for the
    // transaction, so two consoles never take the same key. With key 0 the
    // key is taken under that lock (largest + 1); otherwise the given key is
    // used as it is. Returns the key written, or -1.
    int InsertKeyed(const QString& table, TStatement insert, int key = 0);

    // The general error display: the database's text, with every text of a
    // live TSecretScope (a password being saved) masked out of it.
    void ShowError(const QSqlError& error);
    QStringList Secrets;
    QSqlError LastError() const { return lastError_; }

    // The report engine (frReport): templates, datasets, preview, designer.
    TReportEngine& frReport();

    // Quoted identifier: "name" (names are fixed texts of the program).
    static QString Quoted(const QString& name);

private:
    bool Run(const TStatement& statement, TRows* rows);
    bool TryBatch(const TBatch& batch);
    int TryInsertKeyed(const QString& table, TStatement insert, int key);
    bool WithReconnect(const std::function<bool()>& attempt);
    void ReRead(TRows& rows, const QString& sql);

    QString connectionName_;
    TDataLink link_;
    TRows carTypes_, cities_, clients_, serverProp_;
    QSqlError lastError_;
    // Made on first use by frReport(), which lives with the report engine so
    // that the data module needs none of it.
    std::shared_ptr<TReportEngine> frReport_;
    std::unique_ptr<TQueryThread> queries_;
};

// Shared by the data module and the query thread; each uses a connection
// of its own thread, by name.
bool OpenConnection(const QString& name, const TDataLink& link, const QString& user, const QString& password,
                    QString* error);
void CloseConnection(const QString& name);
// On failure error holds the database's text.
bool RunStatement(const QString& connection, const TStatement& statement, TRows* rows, QSqlError* error);
bool ConnectionLost(const QString& connection);

inline TDM& DM() { return TDM::Instance(); }

// The busy cursor while the database works.
struct TWaitCursor {
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Keeps a text out of every error the data module shows while it lives.
class TSecretScope {
public:
    explicit TSecretScope(const QString& secret) { DM().Secrets.push_back(secret); }
    ~TSecretScope() { DM().Secrets.pop_back(); }
    TSecretScope(const TSecretScope&) = delete;
    TSecretScope& operator=(const TSecretScope&) = delete;
};
