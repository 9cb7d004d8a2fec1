#include "serial_worker.h"

#include "platform/errors.h"
#include "platform/guard.h"

#include <pthread.h>

namespace platform {

TSerialWorker::TSerialWorker(QObject* parent) : QObject(parent) {}

TSerialWorker::~TSerialWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        held_ = false;
        std::erase_if(queue_, [](const Item& item) { return item.hasRequester; });
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TSerialWorker::post(QObject* requester, Job job)
{
    Item item{QPointer<QObject>(requester), requester != nullptr, std::move(job)};
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
        queue_.push_back(std::move(item));
    }
    ++pending_;
    wake_.notify_one();
}

void TSerialWorker::hold()
{
    std::lock_guard lock(mutex_);
    held_ = true;
}

void TSerialWorker::release()
{
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    wake_.notify_all();
}

void TSerialWorker::loop()
{
    pthread_setname_np(pthread_self(), "quillomat-store");
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || (!held_ && !queue_.empty()); });
            if (queue_.empty())
                return; // stopping, with nothing left to finish
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        Answer answer;
        try {
            answer = item.job();
        } catch (const std::exception& e) {
            answer = [message = std::string(e.what())] { throw Exception(message); };
        } catch (...) {
            answer = [] { throw Exception("Unknown error"); };
        }
        item.job = nullptr; // whatever the job held goes with it, here
        // Posted to this object, which outlives the thread: the destructor joins it first.
        QMetaObject::invokeMethod(
            this, [this, item = std::move(item), answer = std::move(answer)] { deliver(item, answer); },
            Qt::QueuedConnection);
    }
}

void TSerialWorker::deliver(const Item& item, const Answer& answer)
{
    --pending_;
    if (answer && (!item.hasRequester || item.requester))
        guarded(answer);
    if (pending_ == 0)
        emit idle();
}

} // namespace platform
