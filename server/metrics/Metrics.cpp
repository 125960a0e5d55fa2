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

CommandTimer::~CommandTimer()
{
    if (!figures_)
        return;
    const int slot = code_ >= 0 && code_ < kCommandCodes ? code_ : kCommandCodes;
    figures_->commands[slot].Observe(SecondsSince(start_));
}

DbTimer::~DbTimer()
{
    if (figures_)
        figures_->dbRoundTrips.Observe(SecondsSince(start_));
}

} // namespace metrics
