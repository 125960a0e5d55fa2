// The face of the server in windowed mode: a Qt window when a display is there,
// a status line on the terminal otherwise. Main runs it after the start-up.
#pragma once

#include <memory>

class TStatusView {
public:
    virtual ~TStatusView() = default;
    // Marks the view for repainting; callable from any thread, never waits.
    virtual void RequestRepaint() = 0;
    // Runs until a confirmed close (the message loop); returns the exit code.
    virtual int Run() = 0;
    // Ends Run from any thread after a confirmed close.
    virtual void Quit() = 0;
};

// The view in use (nullptr in service mode and before main creates it).
TStatusView* CurrentStatusView();
void SetCurrentStatusView(TStatusView* view);
// Repaints the view when there is one; safe from any thread.
void RepaintStatusView();

// The confirmed close: signals the stop and ends the view's loop.
void ConfirmedClose();
