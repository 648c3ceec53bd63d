#pragma once

#include <chrono>
#include <functional>

#include "platform/qt/UiCallGate.h"
#include "protocol/ConsoleEvents.h"

class CConsoleDlg;

// The console as the receive thread sees it: each event runs as one unit on
// the UI thread, in the order the relay sent them, so events never interleave
// with the supporter's commands: one that arrives while a command runs (its
// box or dialog open) is held until the command has ended. Events that answer
// nothing (new entries without a flag to return, status changes, server
// tags) are handed over without waiting, so the receive thread reads the next
// while the UI thread shows the last; the others wait for the UI thread.
// Once closed (the console is going away), events are dropped and the
// receive thread is never left waiting.
class ConsoleEventBridge final : public ConsoleEvents {
public:
    explicit ConsoleEventBridge(CConsoleDlg& console);
    ~ConsoleEventBridge() override;

    void Close() { gate_.Close(); }
    // Events waiting for a command to end. UI thread.
    std::size_t HeldEvents() const { return gate_.HeldCount(); }
    // Told, on the UI thread, how long each event kept the UI thread busy
    // (for measurements). Set before events flow.
    void SetBusyObserver(std::function<void(std::chrono::nanoseconds)> observer) {
        observer_ = std::move(observer);
    }

    void AddSessionEntry(std::unique_ptr<CSessionRecord> record, int* delivered) override;
    void UpdateSessionStatus(std::unique_ptr<CSessionRecord> carrier) override;
    void SetServerTag(std::int32_t id, std::int32_t value) override;
    void CommitDetails(int row) override;
    int SelectionMark() override;
    void ShowCodeNumber(std::int32_t id) override;
    void ShowCodeText(const std::string& code) override;
    void ShowNotice(const std::string& text) override;
    void HideWindow() override;
    // The console carries on without the connection unless it is gone (the
    // bridge closed) or ending for the server.
    bool ConnectionLost() override;

private:
    // Runs one event on the UI thread and reports how long it took: Run
    // waits until it has run, Post only until it is handed over.
    void Run(std::function<void()> event);
    void Post(std::function<void()> event);
    // The event, telling the observer how long it ran.
    std::function<void()> Timed(std::function<void()> event);

    CConsoleDlg& console_;
    UiCallGate gate_;
    std::function<void(std::chrono::nanoseconds)> observer_;
};
