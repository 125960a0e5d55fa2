// Pipelined sends: several statements in one round trip (ExecPipeline), and
// transactions sent ahead without waiting (SendTransaction, collected later
// by CollectSent). The types a caller hands over, and how the answers of one
// pipeline are judged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/DbResult.h"

// One statement of a pipeline (TDbConnection::ExecPipeline).
struct DbStep {
    const Statement& st;
    const std::vector<std::string>& values;
    Accept accept = Accept::RowsOrCommand;
    FailureLog log = FailureLog::Standard;
};

// One statement of a transaction sent ahead (TDbConnection::SendTransaction).
// It owns its values: they leave after the caller has returned.
struct SentStep {
    const Statement* st = nullptr;
    std::vector<std::string> values;
    Accept accept = Accept::RowsOrCommand;
    FailureLog log = FailureLog::Standard;
};

// How a transaction sent ahead ended.
enum class SentOutcome {
    Committed, // every step succeeded and the COMMIT was answered
    Failed,    // nothing was committed
    Uncertain, // the COMMIT left but no answer came: the database may hold it
};
// Runs once per transaction sent ahead, with one result per step.
using SentDone = std::function<void(SentOutcome, std::vector<DbResult>&)>;

// How a step's result is judged and logged.
struct StepJudge {
    Accept accept;
    FailureLog log;
    const char* sql;
};

// The answers of one pipeline: BEGIN's (when it led), each step's, COMMIT's (when it closed it).
struct PipelineAnswers {
    PgResult begin;
    std::vector<PgResult> steps;
    PgResult commit;
};

// What the answers of one pipeline came to.
struct PipelineVerdict {
    std::vector<DbResult> results;
    bool failed = false;       // a step (or BEGIN) failed or went unanswered
    bool refused = false;      // the server refused something: nothing can have committed
    bool beginFailed = false;  // BEGIN was refused: nothing ran
    bool commitJudged = false; // every step succeeded, so COMMIT's answer decided
    bool committed = false;
    bool uncertain = false; // COMMIT left and may have taken effect unanswered
};

// A transaction sent ahead: how to judge its steps and whom to tell.
struct SentTx {
    std::vector<StepJudge> steps;
    SentDone done;
    bool complete = false; // every step and the sync were handed to libpq
};
