/*
 * Runs posted work items on one dedicated thread, in order. The constructor starts a worker that
 * waits on a condition variable over a deque guarded by a mutex, post appends and wakes it, and
 * the destructor sets stopping and then joins the worker. The worker holds its own reference to
 * State, so State outlives the queue object when the thread is detached.
 */
#include "base/SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> items;
    bool stopping = false;
    std::thread thread;
};

namespace {

// Thread names are limited to 15 bytes: keep the label's most specific part.
QByteArray threadName(const QString& label)
{
    const QString tail = label.section(QLatin1Char('.'), -1);
    return (tail.isEmpty() ? label : tail).toUtf8().left(15);
}

}  // namespace

SerialQueue::SerialQueue(QString label) : label_(std::move(label)), state_(std::make_shared<State>())
{
    state_->thread = std::thread([state = state_] {
        for (;;) {
            std::function<void()> item;
            {
                std::unique_lock lock(state->mutex);
                // The worker returns only once stopping is set and the deque is empty, so items
                // posted before destruction still run.
                state->wake.wait(lock, [&] { return state->stopping || !state->items.empty(); });
                if (state->items.empty())
                    return;
                item = std::move(state->items.front());
                state->items.pop_front();
            }
            item();
            // Drop the item (and whatever it holds) before waiting again.
            item = nullptr;
        }
    });
    pthread_setname_np(state_->thread.native_handle(), threadName(label_).constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // Joining its own thread would throw std::system_error, so the worker detaches and later ends
    // by itself.
    if (isCurrentThread())
        state_->thread.detach();
    else
        state_->thread.join();
}

void SerialQueue::post(std::function<void()> work)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

bool SerialQueue::isCurrentThread() const
{
    return std::this_thread::get_id() == state_->thread.get_id();
}
