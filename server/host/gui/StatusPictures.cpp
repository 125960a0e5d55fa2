/*
 * Paints the program's pictures in code, so no image files are needed: the status window
 * background, the settings banner and the icon. The two scenes share DrawSkyline() and DrawTaxi()
 * and are layered back to front, so the order of the drawing calls decides what covers what.
 * Positions are fixed pixel numbers that depend on each other; moving the taxi or the horizon
 * means moving the neighbouring shapes too. QPixmap needs the application object, so these
 * functions may be called only once it exists.
 */
#include "host/gui/StatusPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {
const QColor kTaxiYellow(255, 196, 0);
const QColor kNight(16, 24, 48);

// A taxi seen from the side, nose to the right, wheels on the baseline y.
void DrawTaxi(QPainter& p, qreal x, qreal y, qreal scale)
{
    // Saved and restored so that the shift, scale, pen and brush do not leak into the caller's
    // later drawing.
    p.save();
    p.translate(x, y);
    p.scale(scale, scale);
    QPainterPath body;
    // Local units, with y growing downward, so the car rises into negative y. It is 134 units
    // long: drawn at x 54 with scale 1, its nose is at 188, where the headlight beam of
    // StatusBackground() begins.
    body.moveTo(0, -14);
    body.lineTo(8, -26);
    body.lineTo(30, -28);
    body.lineTo(44, -44);
    body.lineTo(86, -44);
    body.lineTo(104, -28);
    body.lineTo(128, -24);
    body.quadTo(134, -22, 134, -12);
    body.lineTo(134, -6);
    body.lineTo(0, -6);
    body.closeSubpath();
    p.setPen(QPen(QColor(60, 40, 0), 1.5));
    p.setBrush(kTaxiYellow);
    p.drawPath(body);

    // Windows.
    p.setBrush(QColor(150, 190, 230));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(36, -29), QPointF(47, -41), QPointF(63, -41), QPointF(63, -29)}));
    p.drawPolygon(QPolygonF({QPointF(67, -29), QPointF(67, -41), QPointF(84, -41), QPointF(98, -29)}));

    // Checker stripe along the side.
    const qreal cell = 6;
    // 18 cells of 6 units run from 14 to 122 in two rows, each 3 high. Adding the row to the index
    // shifts the colours by one cell, which gives the checker pattern.
    for (int i = 0; i < 18; ++i)
        for (int row = 0; row < 2; ++row) {
            p.setBrush(((i + row) % 2) ? Qt::black : Qt::white);
            p.drawRect(QRectF(14 + i * cell, -22 + row * cell / 2, cell, cell / 2));
        }

    // Roof sign and lights.
    p.setBrush(QColor(255, 240, 160));
    p.setPen(QPen(QColor(60, 40, 0), 1));
    p.drawRoundedRect(QRectF(56, -52, 20, 8), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 210));
    p.drawEllipse(QRectF(127, -22, 6, 5));
    p.setBrush(QColor(220, 30, 30));
    p.drawRect(QRectF(0, -20, 3, 5));

    // Wheels.
    for (qreal cx : {30.0, 106.0}) {
        p.setBrush(QColor(25, 25, 25));
        // Centred on the lower edge of the body with radius 11, so the tyres reach 5 units below
        // y. With y at 256 they end at 261, just above the road dashes at 262.
        p.drawEllipse(QPointF(cx, -6), 11, 11);
        p.setBrush(QColor(170, 170, 170));
        p.drawEllipse(QPointF(cx, -6), 5, 5);
    }
    p.restore();
}

void DrawSkyline(QPainter& p, int width, int base)
{
    const int heights[] = {46, 70, 38, 92, 58, 80, 34, 64, 100, 50, 72, 44, 86, 56};
    p.setPen(Qt::NoPen);
    int x = 0;
    for (int i = 0; x < width; ++i) {
        // Widths vary from 22 to 34 without a random source, so each repaint gives the same
        // skyline: 22, 29, 23 and so on. The body is drawn 2 pixels narrower, which leaves a gap
        // to the next one. The last building may run past the width and is clipped by the pixmap.
        const int w = 22 + (i * 7) % 13;
        const int h = heights[i % 14];
        p.setBrush(QColor(28, 38, 70));
        p.drawRect(x, base - h, w - 2, h);
        // A few lit windows.
        p.setBrush(QColor(255, 214, 110, 170));
        for (int wy = base - h + 6; wy < base - 8; wy += 10)
            for (int wx = x + 4; wx < x + w - 6; wx += 7)
                if (((wx * 3 + wy * 5 + i) % 7) == 0)
                    p.drawRect(wx, wy, 3, 4);
        x += w;
    }
}
} // namespace

QPixmap StatusBackground()
{
    const int w = 411, h = 300;
    QPixmap pm(w, h);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, kNight);
    sky.setColorAt(0.65, QColor(46, 64, 112));
    sky.setColorAt(1, QColor(70, 60, 90));
    // Covers the whole pixmap, whose contents are undefined until painted.
    p.fillRect(pm.rect(), sky);

    // Moon and a few stars.
    QRadialGradient glow(QPointF(60, 52), 40);
    glow.setColorAt(0, QColor(255, 250, 220, 120));
    glow.setColorAt(1, QColor(255, 250, 220, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(60, 52), 40, 40);
    p.setBrush(QColor(250, 246, 220));
    p.drawEllipse(QPointF(60, 52), 16, 16);
    p.setBrush(QColor(255, 255, 255, 200));
    const QPoint stars[] = {{20, 18}, {112, 30}, {150, 12}, {180, 64}, {96, 90}, {14, 110}, {170, 112}, {132, 140}};
    for (const QPoint& s : stars)
        p.drawEllipse(QPointF(s), 1.2, 1.2);

    DrawSkyline(p, w, 218);

    // The road with its centre line, in perspective toward the right.
    p.setBrush(QColor(38, 38, 44));
    // The road starts at 218, the base given to DrawSkyline(), so the buildings stand on its edge.
    // The lighter kerb is drawn afterwards and overlaps both by 2 pixels.
    p.drawRect(0, 218, w, h - 218);
    p.setBrush(QColor(90, 90, 100));
    p.drawRect(0, 216, w, 4);
    p.setBrush(QColor(240, 220, 120));
    for (int x = 0; x < w; x += 44)
        p.drawRect(x, 262, 26, 4);

    // Headlight beam in front of the taxi.
    QLinearGradient beam(188, 0, 330, 0);
    beam.setColorAt(0, QColor(255, 250, 200, 140));
    beam.setColorAt(1, QColor(255, 250, 200, 0));
    p.setBrush(beam);
    // Drawn before the taxi, so the car covers the narrow end of the beam.
    p.drawPolygon(QPolygonF({QPointF(188, 242), QPointF(330, 226), QPointF(330, 268)}));
    DrawTaxi(p, 54, 256, 1.0);

    // Panel behind the status texts.
    p.setBrush(QColor(255, 255, 255, 232));
    p.setPen(QPen(QColor(255, 255, 255, 240), 1));
    // The half-pixel offsets place the 1-wide outline on whole pixels, which keeps it sharp under
    // antialiasing.
    p.drawRoundedRect(QRectF(208.5, 8.5, 196, 122), 8, 8);
    p.setPen(QColor(40, 50, 80));
    QFont f = p.font();
    f.setPointSizeF(7);
    p.setFont(f);
    p.drawText(QRectF(214, 110, 186, 16), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Velto exchange"));
    // Ends painting before the pixmap is handed out, since it should not be copied while a painter
    // is active on it.
    p.end();
    return pm;
}

QPixmap SettingsPicture()
{
    QPixmap pm(150, 110);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, pm.height());
    sky.setColorAt(0, kNight);
    sky.setColorAt(1, QColor(46, 64, 112));
    p.fillRect(pm.rect(), sky);
    DrawSkyline(p, pm.width(), 80);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(38, 38, 44));
    p.drawRect(0, 80, pm.width(), 30);
    // At scale 0.95 the car spans x 8 to about 135 and its tyres end near 107, inside the 150 by
    // 110 picture.
    DrawTaxi(p, 8, 102, 0.95);
    p.end();
    return pm;
}

QIcon ServerIcon()
{
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pm(size, size);
        // Needed for the corners outside the rounded square, which would otherwise show undefined
        // pixels.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The icon is designed on a 32-unit grid; s is 0.5, 1 or 2 for the three sizes. Drawing
        // each size anew, pen widths included, avoids scaling a finished bitmap.
        const qreal s = size / 32.0;
        p.setPen(QPen(QColor(60, 40, 0), s));
        p.setBrush(kTaxiYellow);
        p.drawRoundedRect(QRectF(1 * s, 1 * s, 30 * s, 30 * s), 6 * s, 6 * s);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 6; ++i) {
            p.setBrush(i % 2 ? Qt::white : Qt::black);
            p.drawRect(QRectF((4 + i * 4) * s, 22 * s, 4 * s, 4 * s));
        }
        p.setPen(QPen(kNight, 3.2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(9 * s, 6 * s), QPointF(16 * s, 18 * s), QPointF(23 * s, 6 * s)}));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
