// The server's own pictures, drawn in code: the status window's background,
// the settings dialog's picture and the window icon.
#pragma once

#include <QIcon>
#include <QPixmap>

// 411 x 300: a night road with a taxi, and a light panel on the right where
// the status texts go.
QPixmap StatusBackground();
// The picture at the top left of the settings dialog.
QPixmap SettingsPicture();
QIcon ServerIcon();
