/*
 * One sending thread works through a queue guarded by mutex_, and changed_ wakes every waiter on
 * each change. Queue appends a request, Run pops one and sends it, and Flush waits for an empty
 * queue with no send in progress. controlMutex_ keeps Start and Stop from overlapping.
 */
#include "protocol/RequestSender.h"

#include <cerrno>
#include <utility>

#include "platform/SocketError.h"

RequestSender::~RequestSender() {
    Stop();
}

void RequestSender::Start(SendFunction send) {
    std::lock_guard control(controlMutex_);
    // Any earlier thread is joined first, so only one Run ever takes from the queue.
    StopLocked();
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        send_ = std::move(send);
        running_ = true;
    }
    thread_ = std::thread([this] { Run(); });
}

void RequestSender::Stop() {
    std::lock_guard control(controlMutex_);
    StopLocked();
}

void RequestSender::StopLocked() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        queue_.clear();
    }
    // The notify comes before the join, so Run and any waiting Flush wake, see running_ is false
    // and return.
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RequestSender::Queue(Request request) {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            SetSocketError(ENOTCONN);
            return false;
        }
        queue_.push_back(std::move(request));
    }
    changed_.notify_all();
    return true;
}

bool RequestSender::Flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_ || (queue_.empty() && !busy_); });
    return running_;
}

void RequestSender::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !running_ || !queue_.empty(); });
        if (!running_) {
            return;
        }
        const Request request = std::move(queue_.front());
        queue_.pop_front();
        // busy_ keeps Flush waiting while the popped request is still being sent, even though the
        // queue already looks empty.
        busy_ = true;
        lock.unlock();
        // The lock is released for the send, so Queue and Flush do not wait on the network.
        const bool sent = send_(request);
        lock.lock();
        busy_ = false;
        if (!sent) {
            running_ = false;
            queue_.clear();
        }
        changed_.notify_all();
    }
}
