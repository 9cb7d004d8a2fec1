#pragma once
// The busy animation: a small, non-transparent widget that plays a range of frames of an
// animated image (GIF or any other multi-frame format that QImageReader reads) named by
// FileName. A missing or unreadable file leaves it blank and raises no message.
#include <QBasicTimer>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <vector>

class TDCAVIPlay : public QWidget {
    Q_OBJECT
public:
    explicit TDCAVIPlay(QWidget* parent = nullptr);
    ~TDCAVIPlay() override;

    // The clip shipped with the program: the installed copy, or the build tree's when the
    // program runs from there.
    static QString defaultFileName();

    QString FileName() const { return fileName_; }
    // Stops playing and opens the new clip (showing its first frame).
    void setFileName(const QString& fileName);

    int StartFrame() const { return startFrame_; }
    int StopFrame() const { return stopFrame_; }
    void setStartFrame(int frame) { startFrame_ = frame; }
    void setStopFrame(int frame) { stopFrame_ = frame; }

    // Number of frames of the open clip, 0 when none could be read.
    int FrameCount() const { return static_cast<int>(frames_.size()); }
    // The frame shown now (-1 when blank).
    int CurrentFrame() const { return current_; }

    bool Active() const { return active_; }
    // Plays frames from..to, repeat times, or endlessly when repeat is 0 or less. A "from"
    // below 0 means the first frame, a "to" of -1 or beyond the clip its last frame. Nothing
    // plays without a clip or when from lies beyond to.
    void Play(int from, int to, int repeat = 0);
    // Stops on the frame shown.
    void Stop();
    // Stops, closes and reopens the clip, and shows its first frame.
    void Reset();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void activeChanged(bool active);
    void frameChanged(int frame);

protected:
    void paintEvent(QPaintEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void open();
    void setActive(bool active);
    void showFrame(int frame);

    struct Frame {
        QPixmap pixmap;
        int delayMs = 0;
    };
    QString fileName_;
    std::vector<Frame> frames_;
    int startFrame_ = 0;
    int stopFrame_ = 23;
    int current_ = -1;
    int from_ = 0;
    int to_ = 0;
    int repeatsLeft_ = 0;   // passes still to play after this one; -1 endless
    bool active_ = false;
    QBasicTimer timer_;
};
