/*
 * Builds the icons at run time, from SVG resources and from plain painter calls. A state's icon is
 * the SVG text with its dot colour swapped before parsing, rasterised at six sizes into one QIcon,
 * with the warning SVG painted on top on request. The application icon is the recording state
 * without that mark. The reel glyphs are painted directly at one size. Pixmaps need a running
 * QGuiApplication, so the icons can only be made after it exists.
 */
#include "AppIcon.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>
#include <cmath>
#include <stdexcept>

namespace vardeno::gui {
namespace {

// The dot's fill in the SVG; the states recolour it.
constexpr char kRecordingRed[] = "#e61e1e";

QByteArray ReadResource(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::logic_error("resource missing from the build: " + name.toStdString());
    }
    return file.readAll();
}

const char* DotColour(app::Activity activity) {
    switch (activity) {
        case app::Activity::Idle:
            return "#9a9a9a";
        case app::Activity::Armed:
            return "#f0a000";
        // Recording shares the return below the switch, so a value outside the enumerators shows
        // red too.
        case app::Activity::Recording:
            break;
    }
    return kRecordingRed;
}

QByteArray IconSvg(const char* dotColour) {
    QByteArray svg = ReadResource(QStringLiteral(":/vardeno/vardeno.svg"));
    // A plain text replacement: the SVG has to spell the colour exactly as kRecordingRed does,
    // lower case included, or the dot silently keeps the colour it has.
    svg.replace(kRecordingRed, dotColour);
    return svg;
}

void DrawReel(QPainter& p, QRectF box) {
    p.setPen(QPen(QColor(40, 40, 40), box.width() / 16));
    p.setBrush(QColor(90, 90, 90));
    p.drawEllipse(box);
    p.setBrush(QColor(235, 235, 235));
    const double r = box.width() / 8;
    const QPointF c = box.center();
    for (int i = 0; i < 5; ++i) {
        // Fifths of a turn starting at -90 degrees; y grows downwards, so hole 0 is at the top.
        // For the 18 wide box centred on (10, 10) the distance is 18 / 4.2 = 4.29, which puts hole
        // 0 at (10, 5.71) with a radius of 2.25.
        const double a = i * 2 * 3.14159265358979 / 5 - 3.14159265358979 / 2;
        const QPointF hole(c.x() + std::cos(a) * box.width() / 4.2,
                           c.y() + std::sin(a) * box.height() / 4.2);
        p.drawEllipse(hole, r, r);
    }
    p.drawEllipse(c, r / 1.6, r / 1.6);
}

}  // namespace

QIcon AppIcon() {
    return TrayIcon(app::Activity::Recording, false);
}

QIcon TrayIcon(app::Activity activity, bool warning) {
    QSvgRenderer icon(IconSvg(DotColour(activity)));
    QSvgRenderer mark(ReadResource(QStringLiteral(":/vardeno/warning.svg")));
    QIcon result;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        icon.render(&p);
        if (warning) {
            // The lower right, over the lens: the dot's colour stays visible.
            mark.render(&p, QRectF(size * 0.45, size * 0.45, size * 0.55, size * 0.55));
        }
        // The painter has to let go of the pixmap before the icon takes it.
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

QIcon ReelGlyph(bool withPlay) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The reel ends at 19 of 24 pixels, which leaves room at the lower right for the triangle.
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
