// Renders the icon's SVG to a square PNG: vardeno_icon_png SVG SIZE PNG.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <iostream>

// Loads the SVG, paints it over a transparent square image and saves that as PNG. The exit code is
// 2 for a wrong argument count, 1 for an SVG that does not load, a size that is not a positive
// integer or a failed write, and 0 on success. The painter is ended before saving, so that the
// image is complete.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: vardeno_icon_png SVG SIZE PNG\n";
        return 2;
    }
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[2]).toInt(&ok);
    if (!renderer.isValid() || !ok || size <= 0) {
        std::cerr << "vardeno_icon_png: cannot render " << argv[1] << " at size " << argv[2]
                  << "\n";
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::cerr << "vardeno_icon_png: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
