/*
 * Connects the counting calls to the calling thread's recorder and times commands. Two
 * thread-local pointers carry this: the bound figures, reached through Current, and the innermost
 * CommandTimer, which remembers its predecessor in outer_. BindToThisThread has to come before a
 * timer is built, because a timer picks up its figures at construction.
 */
#include "metrics/Metrics.h"

namespace metrics {
namespace {
thread_local Figures* t_figures = nullptr;

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

Figures* Current() { return t_figures; }

void Recorder::BindToThisThread() { t_figures = &live_; }

void Recorder::UnbindFromThisThread()
{
    if (t_figures == &live_)
        t_figures = nullptr;
}

void Recorder::Publish()
{
    // Copying before taking the lock means readers wait only for the pointer to change, and a
    // snapshot already handed out stays as it was.
    auto copy = std::make_shared<Figures>(live_);
    copy->publishedAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> guard(lock_);
    published_ = std::move(copy);
}

std::shared_ptr<const Figures> Recorder::Snapshot() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return published_;
}

namespace {
thread_local CommandTimer* t_command = nullptr;

void ObserveCommand(Figures* figures, int32_t code, std::chrono::steady_clock::time_point start)
{
    const int slot = code >= 0 && code < kCommandCodes ? code : kCommandCodes;
    figures->commands[slot].Observe(SecondsSince(start));
}
} // namespace

CommandTimer::CommandTimer(const int32_t& code) : code_(code), figures_(Current()), outer_(t_command)
{
    if (figures_)
        start_ = std::chrono::steady_clock::now();
    t_command = this;
}

CommandTimer::~CommandTimer()
{
    t_command = outer_;
    if (figures_)
        ObserveCommand(figures_, code_, start_);
}

LaterCommand CommandTimer::ContinueLater()
{
    CommandTimer* running = t_command;
    if (!running || !running->figures_)
        return {};
    // The null silences the destructor, and a second call during the same command gets an untimed
    // result.
    running->figures_ = nullptr;
    return {running->code_, running->start_, true};
}

void LaterCommand::Finish() const
{
    if (Figures* f = Current(); timed && f)
        ObserveCommand(f, code, start);
}

DbTimer::~DbTimer()
{
    if (figures_)
        figures_->dbRoundTrips.Observe(SecondsSince(start_));
}

} // namespace metrics
