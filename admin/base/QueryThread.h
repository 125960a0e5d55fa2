// TQueryThread: runs one statement at a time on a database connection of its
// own, in a thread of its own, so that the window keeps painting while a long
// list is counted, sorted or read. The caller waits in a local event loop
// that holds user input back until the statement is done (clicks and keys
// reach the window afterwards), with the busy cursor shown.
#pragma once

#include <QObject>
#include <QSqlError>
#include <QThread>

#include "admin/base/DataModule.h"

// What a connection is opened with.
struct TConnectParams {
    TDataLink link;
    QString user;
    QString password;
    bool operator==(const TConnectParams& o) const
    {
        return link.host == o.link.host && link.port == o.link.port && link.database == o.link.database &&
               user == o.user && password == o.password;
    }
};

class TQueryThread {
public:
    TQueryThread();
    ~TQueryThread();
    TQueryThread(const TQueryThread&) = delete;
    TQueryThread& operator=(const TQueryThread&) = delete;

    // Runs the statement and waits for it. False with the database's error;
    // a connection found lost is opened once more and the statement run
    // again. While one statement runs, another call (from a timer or a
    // posted event during the wait) fails at once with kQueryRunning and
    // never reaches the connection.
    bool Select(const TConnectParams& params, const TStatement& statement, TRows* rows, QSqlError* error);
    bool Running() const { return running_; }
    // Closes the connection (it opens again on the next statement).
    void Close();

private:
    // These run on the query thread only.
    bool Work(const TConnectParams& params, const TStatement& statement, TRows* rows, QSqlError* error);
    bool Open(const TConnectParams& params, QSqlError* error);
    void CloseHere();

    QThread thread_;
    QObject* worker_ = nullptr; // lives on thread_: the target of the jobs
    QObject notifier_;          // lives here: the target of "done"
    bool running_ = false;
    QString connectionName_; // query thread only
    TConnectParams opened_;  // query thread only
    bool open_ = false;      // query thread only
};

extern const QString kQueryRunning;
