// The status window of windowed mode on a desktop: running time, database
// state and logged-in connections over our own picture; its menu opens the
// settings dialog, whose Save stores the settings and restarts the server on
// the job thread, and closes the program after a question.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <QColor>
#include <QMainWindow>
#include <QPixmap>

#include "host/gui/ServerJobs.h"
#include "host/base/Settings.h"
#include "host/StatusView.h"

// Everything the window reads or sets off in the server, so that it can be
// shown and driven with a made-up state.
struct TStatusSource {
    std::function<bool()> databaseConnected;
    std::function<int()> connectionCount;
    std::function<int64_t()> now; // seconds since 1970
    int64_t startTime = 0;        // seconds since 1970
    // Why the exchange does not serve ("" when it does), shown in red.
    std::function<std::string()> exchangeProblem;
    // After OK in the close question; must end Run (ConfirmedClose does).
    std::function<void()> confirmedClose;
    // Stores what the dialog saved (unset: SaveSettings into settingsFolder).
    std::function<void(const ServerSettings&)> save;
    // Stop and start again with these settings; runs on the job thread.
    std::function<void(const ServerSettings&)> restart;
    // Makes a start-up that waits for the database give up.
    std::function<void()> stop;
    std::string settingsFolder = ".";
    ServerSettings settings; // what the settings dialog opens with
};

// What one paint shows.
struct TStatusTexts {
    std::string runningTime;
    std::string connections;
    std::string problem; // "" when the exchange serves
    QColor colour;
};

class TStatusWindow : public QMainWindow, public TStatusView {
public:
    static constexpr int kWidth = 411;
    static constexpr int kHeight = 300;
    static constexpr const char* kWindowName = "Tamrix FARVO Velto Server";

    explicit TStatusWindow(TStatusSource source, QWidget* parent = nullptr);
    ~TStatusWindow() override;

    void RequestRepaint() override;
    int Run() override;
    void Quit() override;

    // Runs a job (the start-up) on the job thread.
    void StartJob(std::function<void()> job);
    // Called from inside a job: a restart waits behind it.
    bool JobSuperseded() const { return jobs_.Superseded(); }
    bool JobsBusy() const { return jobs_.Busy(); }

    // What the next paint shows.
    TStatusTexts Texts() const;
    // Paints done so far.
    int Paints() const { return paints_.load(); }

    // Menu "Настройки": the dialog, then on Save the file and the restart.
    void OpenSettings();
    const ServerSettings& SavedSettings() const { return source_.settings; }


protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class TCanvas;
    void PaintStatus(QPainter& p) const;

    TStatusSource source_;
    QPixmap background_;
    TCanvas* canvas_ = nullptr;
    std::atomic<bool> repaintPosted_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> looping_{false};
    std::atomic<int> paints_{0};
    TServerJobs jobs_;
};
