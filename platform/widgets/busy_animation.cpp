#include "platform/widgets/busy_animation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QStandardPaths>
#include <QTimerEvent>

#include <algorithm>

namespace {

constexpr int kSide = 36;
// A clip is a handful of small frames; a huge file named by mistake must not eat memory.
constexpr qint64 kMaxDecodedBytes = 64ll * 1024 * 1024;
// GIF players treat tiny delays as "as fast as you like"; keep the widget from spinning hot.
constexpr int kMinDelayMs = 20;
constexpr int kDefaultDelayMs = 100;

const QString kClipPath = QStringLiteral(QUILLOMAT_CLIP_SUBDIR "/" QUILLOMAT_CLIP_NAME);

bool isUnder(const QString& path, const QString& dir)
{
    const QString p = QDir::cleanPath(path) + u'/';
    const QString d = QDir::cleanPath(dir) + u'/';
    return p.startsWith(d);
}

} // namespace

QString TDCAVIPlay::defaultFileName()
{
    QStringList candidates;
    const QString buildClip = QStringLiteral(QUILLOMAT_BUILD_CLIP);
    const QString sourceClip = QStringLiteral(QUILLOMAT_SOURCE_CLIP);
    const QString installedClip = QStringLiteral(QUILLOMAT_INSTALL_FULL_DATADIR) + u'/' + kClipPath;
    QString appDir;
    if (QCoreApplication::instance())
        appDir = QCoreApplication::applicationDirPath();

    // A program run from the build tree uses that tree's clip, not an older installed one.
    const bool fromBuildTree = !appDir.isEmpty() && isUnder(appDir, QStringLiteral(QUILLOMAT_BUILD_DIR));
    if (fromBuildTree)
        candidates << buildClip << sourceClip;
    if (!appDir.isEmpty())
        candidates << QDir::cleanPath(appDir + u'/' + QStringLiteral(QUILLOMAT_BIN_TO_DATADIR) + u'/' + kClipPath);
    const QString located = QStandardPaths::locate(QStandardPaths::GenericDataLocation, kClipPath);
    if (!located.isEmpty())
        candidates << located;
    candidates << installedClip;
    if (!fromBuildTree)
        candidates << buildClip << sourceClip;

    for (const QString& c : std::as_const(candidates)) {
        if (QFileInfo(c).isFile())
            return c;
    }
    return installedClip;
}

TDCAVIPlay::TDCAVIPlay(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoFillBackground(true);
    fileName_ = defaultFileName();
    open();
}

TDCAVIPlay::~TDCAVIPlay() = default;

QSize TDCAVIPlay::sizeHint() const
{
    return {kSide, kSide};
}

QSize TDCAVIPlay::minimumSizeHint() const
{
    return {kSide, kSide};
}

void TDCAVIPlay::setFileName(const QString& fileName)
{
    Stop();
    fileName_ = fileName;
    open();
}

void TDCAVIPlay::open()
{
    frames_.clear();
    current_ = -1;
    // An unreadable or missing file simply leaves the control blank: the reader's errors
    // are not reported anywhere. The format named by the file's suffix is tried first:
    // deciding by content asks (and loads) every image plugin installed, which a start
    // should not pay for; a clip whose name doesn't tell its format is read by content.
    for (const bool byContent : {false, true}) {
        QImageReader reader(fileName_);
        reader.setDecideFormatFromContent(byContent);
        qint64 decoded = 0;
        while (reader.canRead()) {
            QImage image = reader.read();
            if (image.isNull())
                break;
            decoded += image.sizeInBytes();
            if (decoded > kMaxDecodedBytes)
                break;
            int delay = reader.nextImageDelay();
            if (delay <= 0)
                delay = kDefaultDelayMs;
            frames_.push_back({QPixmap::fromImage(std::move(image)), std::max(delay, kMinDelayMs)});
            if (reader.imageCount() > 0 && static_cast<int>(frames_.size()) >= reader.imageCount())
                break;
        }
        if (!frames_.empty())
            break;
    }
    showFrame(frames_.empty() ? -1 : 0);
}

void TDCAVIPlay::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    emit activeChanged(active);
}

void TDCAVIPlay::showFrame(int frame)
{
    const bool changed = current_ != frame;
    current_ = frame;
    update();
    if (changed)
        emit frameChanged(frame);
}

void TDCAVIPlay::Play(int from, int to, int repeat)
{
    timer_.stop();
    if (frames_.empty()) {
        setActive(false);
        return;
    }
    const int last = FrameCount() - 1;
    if (to < 0 || to > last)
        to = last;
    from = std::max(from, 0);
    if (from > to) {
        setActive(false);
        return;
    }
    from_ = from;
    to_ = to;
    repeatsLeft_ = repeat <= 0 ? -1 : repeat - 1;
    showFrame(from_);
    timer_.start(frames_[static_cast<size_t>(from_)].delayMs, Qt::PreciseTimer, this);
    setActive(true);
}

void TDCAVIPlay::Stop()
{
    timer_.stop();
    setActive(false);
}

void TDCAVIPlay::Reset()
{
    Stop();
    open();
}

void TDCAVIPlay::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != timer_.timerId()) {
        QWidget::timerEvent(e);
        return;
    }
    int next = current_ + 1;
    if (next > to_) {
        if (repeatsLeft_ == 0) {
            // The last pass ends on its last frame.
            Stop();
            return;
        }
        if (repeatsLeft_ > 0)
            --repeatsLeft_;
        next = from_;
    }
    showFrame(next);
    timer_.start(frames_[static_cast<size_t>(next)].delayMs, Qt::PreciseTimer, this);
}

void TDCAVIPlay::paintEvent(QPaintEvent*)
{
    if (current_ < 0 || current_ >= FrameCount())
        return;     // blank: only the background
    QPainter painter(this);
    const QPixmap& pm = frames_[static_cast<size_t>(current_)].pixmap;
    const QSize logical = pm.deviceIndependentSize().toSize();
    const QPoint at((width() - logical.width()) / 2, (height() - logical.height()) / 2);
    painter.drawPixmap(at, pm);
}
