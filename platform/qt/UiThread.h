#pragma once

#include <functional>

// Calls onto the UI thread (the thread of the application object). RunBlocking
// stands in for a synchronous window message: the caller waits until the call
// has run there. Post stands in for a posted one.
class UiThread {
public:
    // True on the UI thread, and when there is no application object.
    static bool IsCurrent();

    // Runs `call` on the UI thread and returns once it has run: directly when
    // already there, else through a blocking queued call. False (nothing run)
    // when there is no application object. Must not be used while the UI
    // thread waits for the caller (joining it, say): that would deadlock.
    static bool RunBlocking(const std::function<void()>& call);

    // Queues `call` to run on the UI thread when its event loop next gets to
    // it, even when called there; returns at once. False (nothing queued) when
    // there is no application object. A call still queued when the
    // application ends is dropped.
    static bool Post(std::function<void()> call);
};
