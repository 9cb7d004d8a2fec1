#pragma once
// One worker thread for the blocking libraries the window's thread must never wait on
// (SQLite under another copy's lock, synchronous keyring calls, getaddrinfo). Jobs run in the
// order they were asked, one at a time, so a job can count on the ones before it. A job runs
// on the worker and returns its answer: a function holding the job's result as values (never
// a widget), which runs on this object's thread as a queued event, guarded, and only while
// the object that asked still exists.
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class TSerialWorker : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void()>;
    using Job = std::function<Answer()>;

    explicit TSerialWorker(QObject* parent = nullptr);
    // Jobs of askers not yet started are abandoned; the one running and those no one waits
    // for (no requester: a setting written) are finished first, each bounding its own waits,
    // and their answers dropped. Nothing on the worker ever waits for this thread, so this
    // can't deadlock.
    ~TSerialWorker() override;
    TSerialWorker(const TSerialWorker&) = delete;
    TSerialWorker& operator=(const TSerialWorker&) = delete;

    // Runs job on the worker. Its answer (which may be empty) runs here once requester still
    // exists then; with no requester, whenever this object does. An exception leaving the job
    // is shown in the error box when the answer would have run.
    void post(QObject* requester, Job job);

    // Jobs asked and not yet answered or dropped. This thread only.
    int pending() const { return pending_; }

    // While held, jobs are taken and counted but none starts: the window holds its worker
    // until it has first been painted, so that the blocking libraries' work (opening the
    // store, its crypto, the resolver) doesn't compete with the first paint. Release starts
    // them in order. Destruction releases.
    void hold();
    void release();

signals:
    // pending() has come down to 0.
    void idle();

private:
    struct Item {
        QPointer<QObject> requester;
        bool hasRequester = false;
        Job job;
    };
    void loop();
    void deliver(const Item& item, const Answer& answer);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    bool stopping_ = false;
    bool held_ = false;
    std::thread thread_; // started by the first job
    int pending_ = 0;
};

} // namespace platform
