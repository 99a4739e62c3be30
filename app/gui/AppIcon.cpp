#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace vardeno::gui {
namespace {

void DrawReel(QPainter& p, QRectF box) {
    p.setPen(QPen(QColor(40, 40, 40), box.width() / 16));
    p.setBrush(QColor(90, 90, 90));
    p.drawEllipse(box);
    p.setBrush(QColor(235, 235, 235));
    const double r = box.width() / 8;
    const QPointF c = box.center();
    for (int i = 0; i < 5; ++i) {
        const double a = i * 2 * 3.14159265358979 / 5 - 3.14159265358979 / 2;
        const QPointF hole(c.x() + std::cos(a) * box.width() / 4.2,
                           c.y() + std::sin(a) * box.height() / 4.2);
        p.drawEllipse(hole, r, r);
    }
    p.drawEllipse(c, r / 1.6, r / 1.6);
}

}  // namespace

QIcon AppIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // A camera body with a red recording dot.
        const double s = size;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 128, 192));
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.25, s * 0.64, s * 0.5), s * 0.08, s * 0.08);
        QPainterPath lens;
        lens.moveTo(s * 0.70, s * 0.42);
        lens.lineTo(s * 0.96, s * 0.28);
        lens.lineTo(s * 0.96, s * 0.72);
        lens.lineTo(s * 0.70, s * 0.58);
        lens.closeSubpath();
        p.drawPath(lens);
        p.setBrush(QColor(230, 30, 30));
        p.drawEllipse(QPointF(s * 0.38, s * 0.5), s * 0.14, s * 0.14);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon ReelGlyph(bool withPlay) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawReel(p, QRectF(1, 1, 18, 18));
    if (withPlay) {
        QPainterPath play;
        play.moveTo(12, 11);
        play.lineTo(23, 17);
        play.lineTo(12, 23);
        play.closeSubpath();
        p.setPen(QPen(QColor(0, 90, 0), 1));
        p.setBrush(QColor(0, 200, 0));
        p.drawPath(play);
    }
    p.end();
    return QIcon(pixmap);
}

}  // namespace vardeno::gui
