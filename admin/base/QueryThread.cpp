#include "admin/base/QueryThread.h"

#include <QEventLoop>

#include <atomic>
#include <memory>

const QString kQueryRunning = QStringLiteral("Предыдущий запрос к базе данных ещё выполняется.");

namespace {
std::atomic<int> g_counter{0};

// One statement's way there and back. The query thread fills the results;
// "finished" and "loop" belong to the waiting (window) thread.
struct TJob {
    TStatement statement;
    TConnectParams params;
    TRows rows;
    QSqlError error;
    bool ok = false;
    bool finished = false;
    QEventLoop* loop = nullptr;
};
} // namespace

TQueryThread::TQueryThread()
{
    connectionName_ = QStringLiteral("velto_admin_query_%1").arg(++g_counter);
    thread_.setObjectName(QStringLiteral("VeltoAdminQuery"));
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    thread_.start();
}

TQueryThread::~TQueryThread()
{
    Close();
    thread_.quit();
    thread_.wait();
    delete worker_;
}

void TQueryThread::Close()
{
    QMetaObject::invokeMethod(
        worker_, [this] { CloseHere(); }, Qt::BlockingQueuedConnection);
}

void TQueryThread::CloseHere()
{
    CloseConnection(connectionName_);
    open_ = false;
}

bool TQueryThread::Open(const TConnectParams& params, QSqlError* error)
{
    if (open_ && params == opened_)
        return true;
    CloseHere();
    QString text;
    if (!OpenConnection(connectionName_, params.link, params.user, params.password, &text)) {
        *error = QSqlError(text, text, QSqlError::ConnectionError);
        return false;
    }
    opened_ = params;
    open_ = true;
    return true;
}

bool TQueryThread::Work(const TConnectParams& params, const TStatement& statement, TRows* rows, QSqlError* error)
{
    if (!Open(params, error))
        return false;
    if (RunStatement(connectionName_, statement, rows, error))
        return true;
    if (!ConnectionLost(connectionName_))
        return false;
    // The database went away and may be back: one new connection, one more try.
    CloseHere();
    return Open(params, error) && RunStatement(connectionName_, statement, rows, error);
}

bool TQueryThread::Select(const TConnectParams& params, const TStatement& statement, TRows* rows, QSqlError* error)
{
    if (running_) {
        *error = QSqlError(kQueryRunning, kQueryRunning, QSqlError::UnknownError);
        return false;
    }
    running_ = true;
    TWaitCursor wait;
    auto job = std::make_shared<TJob>();
    job->statement = statement;
    job->params = params;
    QMetaObject::invokeMethod(
        worker_,
        [this, job] {
            job->ok = Work(job->params, job->statement, &job->rows, &job->error);
            // Back on the window thread: the results are complete before this runs.
            QMetaObject::invokeMethod(
                &notifier_,
                [job] {
                    job->finished = true;
                    if (job->loop)
                        job->loop->quit();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // Painting, timers and posted events go on; clicks and keys wait. The
    // statement itself gives up after the connection's statement timeout.
    QEventLoop loop;
    job->loop = &loop;
    while (!job->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    job->loop = nullptr;
    running_ = false;
    if (!job->ok) {
        *error = job->error;
        return false;
    }
    if (rows)
        *rows = std::move(job->rows);
    return true;
}
