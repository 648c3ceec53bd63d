// Server events per second from a relay on loopback through the session
// client's receive thread to a console that does nothing, against the raw
// record rate of the same encrypted channel read in a plain loop.
//
//   build/default/bin/receive_thread_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "protocol/CSessionClient.h"
#include "support/RelayScripts.h"

namespace {

// One batch is one benchmark iteration, and the console wakes the waiter at each multiple of this
// count.
constexpr int kEventsPerIteration = 20000;

// Lets the relay's script send one batch per benchmark iteration.
class Batches {
public:
    void Release() {
        {
            std::lock_guard lock(mutex_);
            // Releases are counted, so a batch released before the sender waits is not lost.
            ++released_;
        }
        changed_.notify_all();
    }
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    // False once stopped.
    bool WaitForNext() {
        std::unique_lock lock(mutex_);
        // The wait ends on a stop or on a released batch not yet taken. A stop wins even when
        // batches are still pending.
        changed_.wait(lock, [&] { return stopped_ || released_ > taken_; });
        if (stopped_) {
            return false;
        }
        ++taken_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int released_ = 0;
    int taken_ = 0;
    bool stopped_ = false;
};

void SendBatches(ScriptedRelay::Connection& c, Batches& batches) {
    const auto tag = BuildServerTag({1, 42});
    while (batches.WaitForNext()) {
        for (int i = 0; i < kEventsPerIteration; ++i) {
            // A failed send ends the script, as the connection is gone.
            if (!c.Send(tag)) {
                return;
            }
        }
    }
}

// Counts server tags and wakes the benchmark when a batch is through.
class CountingConsole final : public ConsoleEvents {
public:
    void AddSessionEntry(std::unique_ptr<CSessionRecord>, int*) override {}
    void UpdateSessionStatus(std::unique_ptr<CSessionRecord>) override {}
    void SetServerTag(std::int32_t, std::int32_t) override {
        // count_ rises on the receive thread. The lock is taken only to notify, so a waiter
        // between its check and its sleep cannot miss the wake-up.
        if (++count_ % kEventsPerIteration == 0) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    }
    void CommitDetails(int) override {}
    int SelectionMark() override { return -1; }
    void ShowCodeNumber(std::int32_t) override {}
    void ShowCodeText(const std::string&) override {}
    void ShowNotice(const std::string&) override {}
    void HideWindow() override {}

    void WaitFor(long total) {
        std::unique_lock lock(mutex_);
        // The wait is for a running total, not a per-batch count, so the count never needs
        // resetting.
        changed_.wait(lock, [&] { return count_.load() >= total; });
    }

private:
    std::atomic<long> count_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

class QuietExit final : public ProcessExit {
public:
    // Empty, so a request to end the process leaves the benchmark running.
    void EndProcess(int) override {}
};

void ThroughReceiveThread(benchmark::State& state) {
    Batches batches;
    ScriptedRelay relay([&](ScriptedRelay::Connection& c) {
        // The relay signs the client in first, and sends no batches if sign-in fails.
        if (relay_scripts::AcceptSignIn(c, {"bench", 0}, "bench")) {
            SendBatches(c, batches);
        }
    });
    QuietExit exit;
    CountingConsole console;
    {
        // The client lives in this block, so it is destroyed before the relay is joined.
        CSessionClient client(exit);
        client.SetServerOverride("127.0.0.1", relay.Port());
        client.SetConsole(&console);
        if (!client.Connect() || !client.CheckVersion() || !client.SignIn()) {
            state.SkipWithError("sign-in failed");
            // Stop lets a relay script that waits for a batch return.
            batches.Stop();
            return;
        }
        long total = 0;
        for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
            // Each round releases one batch and waits until the console has counted every event
            // sent so far.
            batches.Release();
            total += kEventsPerIteration;
            console.WaitFor(total);
        }
        // Stop comes before Close, so the relay script leaves its wait.
        batches.Stop();
        client.Close();
    }
    relay.Join();
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
}

void RawChannel(benchmark::State& state) {
    Batches batches;
    ScriptedRelay relay([&](ScriptedRelay::Connection& c) { SendBatches(c, batches); });
    SecureChannel channel;
    // The same encrypted channel is opened directly, with no sign-in, since this relay's script
    // sends batches at once.
    if (!channel.CreateSocket(SOCK_STREAM) || !channel.ConnectTarget("127.0.0.1", relay.Port()) ||
        !channel.OpenChannel(RequestSessionKey, nullptr, nullptr)) {
        state.SkipWithError("the channel did not open");
        batches.Stop();
        return;
    }
    Record<kEventRecordSize> record{};
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        batches.Release();
        for (int i = 0; i < kEventsPerIteration; ++i) {
            // Records are read one at a time, giving the raw rate without the receive thread or a
            // console.
            if (!channel.ReceiveBlock(record.data(), record.size(), false, false)) {
                state.SkipWithError("receive failed");
                break;
            }
        }
    }
    batches.Stop();
    channel.CloseSocket();
    relay.Join();
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
}

// Real time is used because the work runs on threads other than the benchmark's.
BENCHMARK(ThroughReceiveThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
