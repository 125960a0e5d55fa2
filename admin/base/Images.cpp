/*
 * Draws the console's pictures at run time with QPainter, so no image files are loaded. Image()
 * picks a colour and glyph for a tool bar action and Tile() paints them at two sizes into one
 * icon; the tick and the logo are painted directly. Nothing is cached: each call paints anew, and
 * the QApplication must exist first.
 */
#include "admin/base/Images.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {
// A rounded tile with a glyph: readable at 16 and 32 pixels.
QIcon Tile(const QColor& color, const QString& glyph)
{
    QIcon icon;
    // Both sizes go into one icon, and Qt picks the fitting one, so the small picture is not a
    // blurred reduction of the large one.
    for (int size : {16, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-pixel outline on whole pixels: at size 16 the frame
        // runs from 0.5 to 15.5 and is not cut off.
        QRectF r(0.5, 0.5, size - 1, size - 1);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, color.lighter(130));
        g.setColorAt(1, color);
        p.setBrush(g);
        p.setPen(color.darker(140));
        p.drawRoundedRect(r, size / 5.0, size / 5.0);
        QFont f = QApplication::font();
        f.setBold(true);
        // Two letters need a smaller font than a single sign to fit the tile: at size 32 that is
        // 14 against 20 pixels, at size 16 it is 7 against 10.
        f.setPixelSize(glyph.size() > 1 ? size * 9 / 20 : size * 13 / 20);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, glyph);
        // The painter must let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
} // namespace

QIcon Image(TImage which)
{
    switch (which) {
    case TImage::New: return Tile(QColor(0x2e, 0x8b, 0x57), QStringLiteral("+"));
    case TImage::Edit: return Tile(QColor(0x3a, 0x6e, 0xa5), QStringLiteral("✎"));
    case TImage::Delete: return Tile(QColor(0xb2, 0x22, 0x22), QStringLiteral("−"));
    case TImage::Refresh: return Tile(QColor(0x5f, 0x7f, 0x8f), QStringLiteral("↻"));
    case TImage::Cities: return Tile(QColor(0x2f, 0x6f, 0xb0), QStringLiteral("Гр"));
    case TImage::Regions: return Tile(QColor(0x3f, 0x8f, 0x6f), QStringLiteral("Рг"));
    case TImage::CarTypes: return Tile(QColor(0x8f, 0x6f, 0x2f), QStringLiteral("ТС"));
    case TImage::Connections: return Tile(QColor(0x4f, 0x4f, 0x9f), QStringLiteral("⇄"));
    case TImage::Clients: return Tile(QColor(0x7f, 0x3f, 0x8f), QStringLiteral("Ор"));
    case TImage::Orders: return Tile(QColor(0xaf, 0x5f, 0x1f), QStringLiteral("Зк"));
    case TImage::Settings: return Tile(QColor(0x5f, 0x5f, 0x5f), QStringLiteral("⚙"));
    case TImage::Reports: return Tile(QColor(0x2f, 0x7f, 0x7f), QStringLiteral("От"));
    case TImage::Updates: return Tile(QColor(0x6f, 0x6f, 0x2f), QStringLiteral("Об"));
    case TImage::Pick: return Tile(QColor(0x5f, 0x7f, 0x8f), QStringLiteral("…"));
    case TImage::Statistics: return Tile(QColor(0x1f, 0x7f, 0x4f), QStringLiteral("Ст"));
    }
    // Reached for a value without a case, which gives an empty icon. The switch has no default, so
    // a compiler can warn about an enumerator left out.
    return {};
}

QPixmap TickImage()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x1e, 0xa0, 0x32), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    // A short stroke down and a long one up; with the pen 2.6 wide both stay inside the 16 pixels.
    path.moveTo(3, 8.5);
    path.lineTo(6.5, 12);
    path.lineTo(13, 4);
    p.drawPath(path);
    return pm;
}

QPixmap LogoImage()
{
    QPixmap pm(320, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 320, 0);
    g.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
    g.setColorAt(1, QColor(0x3a, 0x8f, 0xc8));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, 320, 64), 8, 8);
    QFont f = QApplication::font();
    f.setBold(true);
    f.setPixelSize(26);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(16, 0, 300, 64), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tamrix · Velto"));
    return pm;
}
