#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Sends requests on a thread of its own, so that whoever makes a request
// (the UI thread) never waits for the network. Requests leave in the order
// they were queued, one after another; a request is a list of blocks that
// the send function puts on the wire as one unit.
//
// The first send that fails stops the sender: what is still queued is
// dropped and every later Queue fails, until Start runs again. Making a
// failed connection end is the send function's job.
//
// Threads: any operation from any thread.
class RequestSender {
public:
    using Block = std::vector<std::uint8_t>;
    using Request = std::vector<Block>;
    // Sends one request's blocks, in order, as one unit; false when the
    // connection failed.
    using SendFunction = std::function<bool(const Request&)>;

    RequestSender() = default;
    // Stops; requests not yet sent are dropped.
    ~RequestSender();
    RequestSender(const RequestSender&) = delete;
    RequestSender& operator=(const RequestSender&) = delete;

    // Starts the sending thread with an empty queue, after stopping an
    // earlier one.
    void Start(SendFunction send);
    // Ends the sending thread and drops what is queued. A send that is
    // blocked must be made to return first (by closing the connection).
    void Stop();

    // Queues a request and returns at once. False when the sender is not
    // running or a send has failed; the request is then dropped.
    bool Queue(Request request);
    // Waits until every request queued before has left, or the sender has
    // stopped or failed. True when all of them left.
    bool Flush();

private:
    void StopLocked();  // with controlMutex_ held
    void Run();

    std::mutex controlMutex_;  // one Start or Stop at a time; guards thread_
    std::mutex mutex_;         // guards everything below but thread_
    std::condition_variable changed_;
    std::deque<Request> queue_;
    SendFunction send_;
    bool running_ = false;  // started, not stopped, no send failed
    bool busy_ = false;     // a request is being sent
    std::thread thread_;
};
