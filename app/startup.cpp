// The start-up lines of the log, written when the window is first shown.
#include "app/form_pingmain.h"

#include "hostbook/host_book.h"
#include "platform/errors.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace {

// Holds the host book's worker from the window's showing until its first paint has been done:
// the blocking work of the start-up (the local addresses, the store and its crypto) then
// doesn't compete with the first paint for the processor, and its answers don't run before
// it. The queued release runs after the expose event, whose handling paints the window. A
// window that is never exposed (shown minimized) is released after a moment all the same.
class TFirstPaintGate : public QObject {
public:
    TFirstPaintGate(QObject* parent, QWindow* window, platform::TSerialWorker& worker)
        : QObject(parent), window_(window), worker_(worker)
    {
        worker_.hold();
        if (window_)
            window_->installEventFilter(this);
        QTimer::singleShot(FallbackMs, this, [this] { open(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == window_ && e->type() == QEvent::Expose && window_->isExposed()) {
            window_->removeEventFilter(this);
            QMetaObject::invokeMethod(this, [this] { open(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    static constexpr int FallbackMs = 1000;

    void open()
    {
        if (opened_)
            return;
        opened_ = true;
        if (window_)
            window_->removeEventFilter(this);
        worker_.release();
        deleteLater();
    }

    QWindow* window_;
    platform::TSerialWorker& worker_;
    bool opened_ = false;
};

} // namespace

void Tform_pingmain::FormShow()
{
    new TFirstPaintGate(this, windowHandle(), host_book->worker());

    const std::optional<std::string> name = localHostName ? localHostName() : std::nullopt;
    if (!name) {
        hostsLoaded_ = true; // the pane keeps its initial entry: that is what it lists
        throw platform::Exception("Winsock.GetHostName failed");
    }
    AddLogLine(QStringLiteral("STARTUP; Hostname Detected: ") + QString::fromLocal8Bit(*name));

    // Found on the host book's worker: where no interface is up the resolver is asked, which
    // may take long. The book's first load, asked next, answers after it: the lines keep their
    // order.
    host_book->worker().post(this, [lookup = localHostAddresses, name = *name, this]() -> platform::TSerialWorker::Answer {
        std::vector<std::string> addresses = lookup ? lookup(name) : std::vector<std::string>{};
        return [this, addresses = std::move(addresses)] {
            if (addresses.empty())
                return;
            AddLogLine(QStringLiteral("STARTUP; Following IP Address(es) detected:"));
            for (const std::string& a : addresses)
                AddLogLine(QStringLiteral(" ->") + QString::fromStdString(a));
        };
    });

    LoadHosts();
    fitUrlField();
}
