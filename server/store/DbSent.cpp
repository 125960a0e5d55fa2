// Transactions sent ahead: several commands' statements in flight on the one
// connection, so that the database works on one while the network thread
// prepares the next. Each is BEGIN and its steps up to a sync, then COMMIT
// with a sync of its own: after a failed step the server skips everything up
// to the next sync, so a COMMIT in the same group would be skipped too and
// leave the failed transaction open for the ones behind it. On its own it
// ends the transaction either way (a failed one answers ROLLBACK).
#include "store/DbConnection.h"

#include <libpq-fe.h>

#include "metrics/Metrics.h"
#include "store/DbText.h"

bool TDbConnection::SendTransaction(std::vector<SentStep> steps, SentDone done)
{
    if (!conn_ || down_ || tx_ != Tx::None || steps.empty() || PQstatus(conn_) != CONNECTION_OK)
        return false;
    for (const SentStep& step : steps) {
        // A zero byte is refused, and logged, by the waiting way.
        if (HasZeroByte(step.values))
            return false;
        if (prepared_.count(step.st->name))
            continue;
        // Preparing waits for its answer, which only an empty pipeline allows.
        if (!sent_.empty())
            return false;
        DbResult failure;
        if (!Ready(*step.st, step.values, step.accept, step.log, &failure)) {
            Settle();
            return false;
        }
    }
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1)
        return false;

    auto sendText = [&](const char* sql) {
        return PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    };
    SentTx tx;
    tx.done = std::move(done);
    tx.steps.reserve(steps.size());
    bool sent = sendText("BEGIN");
    for (const SentStep& step : steps) {
        const std::vector<const char*> params = ParamPointers(step.values);
        sent = sent && PQsendQueryPrepared(conn_, step.st->name, static_cast<int>(params.size()), params.data(),
                                           nullptr, nullptr, 0) == 1;
        tx.steps.push_back({step.accept, step.log, step.st->sql});
    }
    tx.complete = sent && PQpipelineSync(conn_) == 1 && sendText("COMMIT") && PQpipelineSync(conn_) == 1;
    // What the socket does not take now leaves while the answers are awaited.
    if (tx.complete)
        PQflush(conn_);
    sent_.push_back(std::move(tx));
    return true;
}

void TDbConnection::CollectSent()
{
    while (!sent_.empty()) {
        SentTx tx = std::move(sent_.front());
        sent_.pop_front();
        std::vector<DbResult> results;
        const SentOutcome outcome = ReadSent(tx, results);
        // A connection that cannot leave pipeline mode holds answers nobody
        // will read: the waiting statements could not use it.
        if (sent_.empty() && conn_ && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && PQexitPipelineMode(conn_) != 1)
            GiveUp();
        if (tx.done)
            tx.done(outcome, results);
    }
}

SentOutcome TDbConnection::ReadSent(SentTx& tx, std::vector<DbResult>& results)
{
    // A pipeline cut short cannot be told from the next one's answers: the
    // connection goes, and with it the transaction, unless its COMMIT left.
    if (!tx.complete && conn_)
        GiveUp();
    PipelineAnswers answers;
    if (conn_) {
        const metrics::DbTimer trip;
        answers = ReadAnswers(tx.steps.size(), true, true, waits_.Deadline(), true);
    }
    PipelineVerdict v = JudgeAnswers(answers, tx.steps, true, true, tx.complete);
    results = std::move(v.results);
    Settle();
    if (v.committed)
        return SentOutcome::Committed;
    return v.uncertain ? SentOutcome::Uncertain : SentOutcome::Failed;
}
