// Build-time tool: renders each SVG image of the program to PNG files at the given pixel
// sizes, so that the program shows crisp images at every screen scale without loading an SVG
// renderer at start.
//
//   render_icons OUTDIR SIZE[,SIZE...] FILE.svg...   writes OUTDIR/NAME_SIZE.png
#include <QGuiApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[])
{
    // No display is needed to paint into an image.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: render_icons OUTDIR SIZE[,SIZE...] FILE.svg...\n");
        return 2;
    }
    const QString outDir = args.at(1);
    QList<int> sizes;
    for (const QString& s : args.at(2).split(u',')) {
        bool ok = false;
        const int n = s.toInt(&ok);
        if (!ok || n < 1 || n > 1024) {
            std::fprintf(stderr, "render_icons: bad size '%s'\n", qPrintable(s));
            return 2;
        }
        sizes << n;
    }
    for (int i = 3; i < args.size(); ++i) {
        QSvgRenderer svg(args.at(i));
        if (!svg.isValid()) {
            std::fprintf(stderr, "render_icons: can't read %s\n", qPrintable(args.at(i)));
            return 1;
        }
        const QString name = QFileInfo(args.at(i)).completeBaseName();
        for (int size : sizes) {
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            svg.render(&p, QRectF(0, 0, size, size));
            p.end();
            const QString out = QStringLiteral("%1/%2_%3.png").arg(outDir, name).arg(size);
            if (!image.convertToFormat(QImage::Format_ARGB32).save(out, "PNG")) {
                std::fprintf(stderr, "render_icons: can't write %s\n", qPrintable(out));
                return 1;
            }
        }
    }
    return 0;
}
