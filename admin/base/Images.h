// The console's pictures, drawn by the program itself: tool bar images,
// the green tick of the relation grid and the login logo.
#pragma once

#include <QIcon>
#include <QPixmap>

enum class TImage {
    New,
    Edit,
    Delete,
    Refresh,
    Cities,
    Regions,
    CarTypes,
    Connections,
    Clients,
    Orders,
    Settings,
    Reports,
    Updates,
    Pick,
    Statistics
};

QIcon Image(TImage which);
QPixmap TickImage();
QPixmap LogoImage();
