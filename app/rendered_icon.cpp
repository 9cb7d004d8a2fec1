#include "app/rendered_icon.h"

#include <QApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>

#include <map>

namespace {

// Named as PNG rather than guessed: a reader that guesses asks every image plugin installed
// (loading each) before it tries its own PNG reader.
QPixmap readPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

class TRenderedIconEngine : public QIconEngine {
public:
    TRenderedIconEngine(QString name, const QList<int>& sizes) : name_(std::move(name)), sizes_(sizes) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        const int want = std::max(1, std::min(size.width(), size.height()));
        QPixmap& cached = cache_[{want, int(mode)}];
        if (!cached.isNull())
            return cached;
        // The smallest rendered size that covers the request, else the largest: drawn at its
        // own size it is crisp; only a size between two renderings is scaled down.
        int from = sizes_.back();
        for (int s : sizes_) {
            if (s >= want) {
                from = s;
                break;
            }
        }
        QPixmap pm = readPng(QStringLiteral(":/icons/%1_%2.png").arg(name_).arg(from));
        if (pm.isNull())
            return pm;
        if (from != want)
            pm = pm.scaled(want, want, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode != QIcon::Normal && QApplication::instance()) {
            QStyleOption option;
            option.palette = QApplication::palette();
            const QPixmap styled = QApplication::style()->generatedIconPixmap(mode, pm, &option);
            if (!styled.isNull())
                pm = styled;
        }
        cached = pm;
        return pm;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect, pm);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> out;
        for (int s : sizes_)
            out << QSize(s, s);
        return out;
    }

    QIconEngine* clone() const override { return new TRenderedIconEngine(name_, sizes_); }
    QString key() const override { return QStringLiteral("quillomat-rendered"); }
    QString iconName() override { return name_; }

private:
    QString name_;
    const QList<int>& sizes_; // one of the two lists below, which live as long as the program
    std::map<std::pair<int, int>, QPixmap> cache_; // by pixel size and mode
};

// A standard icon of the base style, asked of it when first needed.
class TDeferredStandardIcon : public QIconEngine {
public:
    TDeferredStandardIcon(const QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new TDeferredStandardIcon(style_, which_); }
    QString key() const override { return QStringLiteral("quillomat-deferred"); }

private:
    const QIcon& icon()
    {
        if (!loaded_) {
            loaded_ = true;
            icon_ = style_->standardIcon(which_);
        }
        return icon_;
    }

    const QStyle* style_; // the proxy's base, which lives as long as the application's style
    QStyle::StandardPixmap which_;
    bool loaded_ = false;
    QIcon icon_;
};

class TDeferredIconStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        // A toolbar's extension button is painted at start whenever a bar doesn't fit: its
        // image is built in (XPM), read here without any plugin.
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
            return QIcon(baseStyle()->standardPixmap(which, option, widget));
        return QIcon(new TDeferredStandardIcon(baseStyle(), which));
    }
};

} // namespace

void deferStandardIcons()
{
    if (qApp && !dynamic_cast<TDeferredIconStyle*>(QApplication::style()))
        QApplication::setStyle(new TDeferredIconStyle);
}

const QList<int>& glyphIconSizes()
{
    static const QList<int> sizes{QUILLOMAT_GLYPH_SIZES};
    return sizes;
}

const QList<int>& windowIconSizes()
{
    static const QList<int> sizes{QUILLOMAT_WINDOW_ICON_SIZES};
    return sizes;
}

QIcon renderedIcon(const QString& name)
{
    return QIcon(new TRenderedIconEngine(name, glyphIconSizes()));
}

QIcon renderedWindowIcon()
{
    return QIcon(new TRenderedIconEngine(QStringLiteral("quillomat"), windowIconSizes()));
}
