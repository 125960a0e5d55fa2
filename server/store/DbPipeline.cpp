// Several statements in one round trip: BEGIN (when a transaction body's
// first statement leaves), the steps and COMMIT (when asked) go out together
// in one pipeline up to its sync, and the answers are judged together.
#include "store/DbConnection.h"

#include <libpq-fe.h>

#include "metrics/Metrics.h"
#include "store/DbText.h"

std::vector<DbResult> TDbConnection::ExecPipeline(const std::vector<DbStep>& steps, bool commit)
{
    CollectFirst();
    // Every step is checked and prepared before any is sent, so a step that
    // cannot run keeps all of them from running.
    for (size_t k = 0; k < steps.size(); ++k) {
        DbResult failure;
        if (!Ready(steps[k].st, steps[k].values, steps[k].accept, steps[k].log, &failure)) {
            std::vector<DbResult> results;
            for (size_t i = 0; i < steps.size(); ++i)
                results.push_back(i == k ? std::move(failure) : NotRun());
            Settle();
            return results;
        }
    }
    if (steps.empty())
        return {};
    return Pipelined(steps, commit && (tx_ == Tx::BeginPending || tx_ == Tx::Open));
}

std::vector<DbResult> TDbConnection::Pipelined(const std::vector<DbStep>& steps, bool commit)
{
    const bool begin = tx_ == Tx::BeginPending;
    auto sendText = [&](const char* sql) {
        return PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    };
    // One deadline for the whole round trip.
    const Clock::time_point deadline = waits_.Deadline();
    const metrics::DbTimer trip;
    bool sent = PQenterPipelineMode(conn_) == 1;
    sent = sent && (!begin || sendText("BEGIN"));
    std::vector<StepJudge> judges;
    judges.reserve(steps.size());
    for (const DbStep& step : steps) {
        std::vector<const char*> params = ParamPointers(step.values);
        sent = sent && PQsendQueryPrepared(conn_, step.st.name, static_cast<int>(params.size()), params.data(), nullptr,
                                           nullptr, 0) == 1;
        judges.push_back({step.accept, step.log, step.st.sql});
    }
    sent = sent && (!commit || sendText("COMMIT"));
    sent = sent && PQpipelineSync(conn_) == 1;

    PipelineAnswers answers;
    if (sent)
        answers = ReadAnswers(steps.size(), begin, commit, deadline);
    // Up to the sync, so the connection can leave pipeline mode.
    for (int i = 0; i < 8 && conn_ && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && PQexitPipelineMode(conn_) != 1;
         ++i) {
        const PgResult rest = NextResult(deadline);
        if (!rest && (!conn_ || PQstatus(conn_) == CONNECTION_BAD))
            break;
    }

    PipelineVerdict v = JudgeAnswers(answers, judges, begin, commit, sent);
    if (begin)
        tx_ = v.beginFailed ? Tx::Ended : Tx::Open;
    if (v.commitJudged) {
        uncertain_ = v.uncertain;
        committed_ = v.committed;
        tx_ = Tx::Ended;
    } else if (v.uncertain) {
        uncertain_ = true;
        // A failed statement leaves an aborted transaction for ROLLBACK.
    }
    Settle();
    return std::move(v.results);
}

PipelineAnswers TDbConnection::ReadAnswers(size_t steps, bool begin, bool commit, Clock::time_point deadline,
                                           bool commitAfterSync)
{
    PipelineAnswers a;
    if (begin)
        a.begin = NextResult(deadline);
    a.steps.resize(steps);
    for (auto& r : a.steps)
        r = NextResult(deadline);
    if (commit && !commitAfterSync)
        a.commit = NextResult(deadline);
    ReadToSync(deadline);
    if (commit && commitAfterSync) {
        a.commit = NextResult(deadline);
        ReadToSync(deadline);
    }
    return a;
}

void TDbConnection::ReadToSync(Clock::time_point deadline)
{
    for (int i = 0; i < 8 && conn_ && PQstatus(conn_) == CONNECTION_OK; ++i) {
        const PgResult rest = NextResult(deadline);
        if (!rest || PQresultStatus(rest.get()) == PGRES_PIPELINE_SYNC)
            break;
    }
}

PipelineVerdict TDbConnection::JudgeAnswers(PipelineAnswers& a, const std::vector<StepJudge>& steps, bool begin,
                                            bool commit, bool sent)
{
    PipelineVerdict v;
    v.results.reserve(steps.size());
    a.steps.resize(steps.size());
    if (begin && sent && a.begin && PQresultStatus(a.begin.get()) != PGRES_COMMAND_OK) {
        // Nothing ran: report why, once, as BEGIN's failure.
        v.beginFailed = true;
        v.results.push_back(Judge(std::move(a.begin), Accept::CommandOnly, FailureLog::Standard, "BEGIN"));
        if (!a.steps.empty())
            a.steps.front().reset();
        v.failed = true;
        v.refused = true;
    }
    for (size_t i = v.results.size(); i < steps.size(); ++i) {
        const bool skipped = !a.steps[i] || PQresultStatus(a.steps[i].get()) == PGRES_PIPELINE_ABORTED;
        if (v.failed && skipped) {
            v.results.push_back(NotRun());
            continue;
        }
        v.results.push_back(Judge(std::move(a.steps[i]), steps[i].accept, steps[i].log, steps[i].sql));
        v.failed = v.failed || !v.results.back().ok();
        v.refused = v.refused || !v.results.back().sqlState().empty();
    }
    if (commit && !v.failed) {
        // COMMIT left; without its answer nobody knows whether it took effect.
        v.commitJudged = true;
        v.uncertain = sent && !a.commit;
        v.committed = Judge(std::move(a.commit), Accept::CommandOnly, FailureLog::Standard, "COMMIT").ok();
    } else if (commit && sent && !v.refused && !a.commit) {
        v.uncertain = true;
    }
    return v;
}
