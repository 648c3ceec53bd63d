// Records per second through a channel pair on loopback: 68-byte unframed
// blocks, one thread sending on the console's channel and the server's
// channel receiving on another, after a RequestSessionKey/SendSessionKey key
// exchange, against the same pair in PlainMode.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <future>
#include <thread>

#include "support/LoopbackServer.h"
#include "transport/SecureChannel.h"

namespace {

constexpr std::size_t kRecordSize = 68;
constexpr int kRecordsPerIteration = 10000;

struct ChannelPair {
    testsupport::TcpListener listener;
    SecureChannel console;
    SecureChannel server;

    bool Open(int consoleMode, int serverMode) {
        if (!console.CreateSocket(SOCK_STREAM) ||
            !console.ConnectTarget("127.0.0.1", listener.Port()) ||
            !server.AdoptSocket(listener.Accept())) {
            return false;
        }
        auto serverOpened = std::async(
            std::launch::async, [&] { return server.OpenChannel(serverMode, nullptr, nullptr); });
        const bool consoleOpened = console.OpenChannel(consoleMode, nullptr, nullptr);
        return serverOpened.get() && consoleOpened;
    }
};

void Records(benchmark::State& state, int consoleMode, int serverMode) {
    ChannelPair pair;
    if (!pair.Open(consoleMode, serverMode)) {
        state.SkipWithError("the channel pair did not open");
        return;
    }
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        std::thread sender([&pair] {
            std::array<std::uint8_t, kRecordSize> record{};
            for (int i = 0; i < kRecordsPerIteration; ++i) {
                record[0] = static_cast<std::uint8_t>(i);
                if (!pair.console.SendBlock(record.data(), record.size(), false)) {
                    return;
                }
            }
        });
        std::array<std::uint8_t, kRecordSize> record{};
        for (int i = 0; i < kRecordsPerIteration; ++i) {
            if (!pair.server.ReceiveBlock(record.data(), record.size(), false, false)) {
                state.SkipWithError("receive failed");
                break;
            }
        }
        sender.join();
        benchmark::DoNotOptimize(record.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecordsPerIteration);
}

void EncryptedRecords(benchmark::State& state) {
    Records(state, RequestSessionKey, SendSessionKey);
}
void PlainRecords(benchmark::State& state) {
    Records(state, PlainMode, PlainMode);
}

BENCHMARK(EncryptedRecords)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRecords)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
