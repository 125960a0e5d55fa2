// Whether a Qt window can be shown. Qt ends the process when its platform
// cannot open the display, so the display is tried before the application
// object exists; without one, windowed mode uses the terminal.
#pragma once

// True when QT_QPA_PLATFORM names a platform other than X11, when the X
// display of DISPLAY opens, or (DISPLAY unset) when WAYLAND_DISPLAY is set and
// Qt's Wayland platform is installed, which is then chosen.
bool WindowPossible();
