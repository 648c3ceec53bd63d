#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/ConsoleEvents.h"
#include "session/CSessionRecord.h"

// A console that records what the receive thread asked of it, in order.
// Thread-safe; tests wait for calls with a bounded wait.
class RecordingConsole final : public ConsoleEvents {
public:
    struct Call {
        std::string what;  // "add", "status", "tag", "commit", "mark", "code", "text", "notice",
                           // "hide", "lost"
        std::shared_ptr<CSessionRecord> record;  // for "add" and "status"
        std::int32_t a = 0;
        std::int32_t b = 0;
        std::string text;
    };

    // What AddSessionEntry does with the delivered flag.
    bool clearDelivered = false;
    // What ConnectionLost answers: whether the console carries on.
    bool carryOnWhenLost = false;
    int selectionMark = -1;

    void AddSessionEntry(std::unique_ptr<CSessionRecord> record, int* delivered) override {
        Call call{"add", std::shared_ptr<CSessionRecord>(std::move(record))};
        call.a = delivered == nullptr ? -1 : *delivered;
        if (delivered != nullptr && clearDelivered) {
            *delivered = 0;
        }
        Push(std::move(call));
    }
    void UpdateSessionStatus(std::unique_ptr<CSessionRecord> carrier) override {
        Push({"status", std::shared_ptr<CSessionRecord>(std::move(carrier))});
    }
    void SetServerTag(std::int32_t id, std::int32_t value) override {
        Push({"tag", nullptr, id, value});
    }
    void CommitDetails(int row) override { Push({"commit", nullptr, row}); }
    bool ConnectionLost() override {
        Push({"lost"});
        return carryOnWhenLost;
    }
    int SelectionMark() override {
        Push({"mark"});
        return selectionMark;
    }
    void ShowCodeNumber(std::int32_t id) override { Push({"code", nullptr, id}); }
    void ShowCodeText(const std::string& code) override { Push({"text", nullptr, 0, 0, code}); }
    void ShowNotice(const std::string& text) override { Push({"notice", nullptr, 0, 0, text}); }
    void HideWindow() override { Push({"hide"}); }

    // Waits up to five seconds for at least `count` calls; returns them all.
    std::vector<Call> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
        return calls_;
    }
    std::vector<Call> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void Push(Call call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

// Records the status the process would have ended with.
class RecordingExit final : public ProcessExit {
public:
    void EndProcess(int status) override {
        {
            std::lock_guard lock(mutex_);
            status_ = status;
        }
        ended_.notify_all();
    }
    // The status, or -1 when nothing ended the process within five seconds.
    int WaitForStatus() {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::seconds(5), [&] { return status_ != -1; });
        return status_;
    }
    bool Ended() {
        std::lock_guard lock(mutex_);
        return status_ != -1;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int status_ = -1;
};
