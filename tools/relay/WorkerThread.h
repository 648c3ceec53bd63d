#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

// A joinable thread with a stack of a chosen size. The relay runs two
// threads per console; the default 8 MiB stack reserves far more address
// space than a connection needs, so its threads ask for kDefaultStackSize.
//
// Threads: Start and Join from the owning thread only. The destructor joins
// a thread that is still running, so the function must be made to return
// (for instance by closing the socket it waits on) before the owner goes.
class WorkerThread {
public:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr std::size_t kDefaultStackSize = std::size_t{2} << 20U;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    static constexpr std::size_t kDefaultStackSize = std::size_t{2} << 20U;
#else
    static constexpr std::size_t kDefaultStackSize = std::size_t{256} << 10U;
#endif
#else
    static constexpr std::size_t kDefaultStackSize = std::size_t{256} << 10U;
#endif

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `body` on a new thread. False (and nothing runs) when the system
    // refuses a thread or one is already started and not joined.
    bool Start(std::function<void()> body, std::size_t stackSize = kDefaultStackSize);
    // Waits for the thread to end; nothing when none runs.
    void Join();
    bool Joinable() const {
        return started_;
    }

private:
    static void* Run(void* self);

    std::function<void()> body_;
    pthread_t thread_{};
    bool started_ = false;
};
