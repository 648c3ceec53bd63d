// The real console, shown, taking a flood of 50,000 new entries and then
// 50,000 status events from a relay on loopback as fast as it sends them:
// new entries per second, status events per second, the longest time one
// event kept the UI thread busy, memory per entry, whether every event
// arrived, the time the filter takes to answer each typed character, and the
// time one refresh of the waiting column takes with the list sorted by it.
//
//   QT_QPA_PLATFORM=offscreen build/default/bin/console_events_bench
//   xvfb-run -a -s '-screen 0 1280x800x24' env QT_QPA_PLATFORM=xcb
//       build/default/bin/console_events_bench   (one line)
//
// CONSOLE_BENCH_ENTRIES and CONSOLE_BENCH_EVENTS change the two counts;
// CONSOLE_BENCH_HIDDEN keeps the window hidden (no painting, no view layout).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "console/CConsoleDlg.h"
#include "console/ConsoleEventBridge.h"
#include "console/SessionListFilter.h"
#include "console/WaitingTimes.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "protocol/CSessionClient.h"
#include "session/CSessionList.h"
#include "support/RelayScripts.h"
#include "support/TestCodePage.h"
#include "widgets/CHtmlCtrl.h"
#include "widgets/StyledListCtrl.h"

namespace {

int CountFromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    const int count = value != nullptr ? std::atoi(value) : 0;
    return count > 0 ? count : fallback;
}

const int kEntries = CountFromEnvironment("CONSOLE_BENCH_ENTRIES", 50000);
const int kStatusEvents = CountFromEnvironment("CONSOLE_BENCH_EVENTS", 50000);

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The state each event sets: mostly Offline and Connected, every tenth
// Online (with its block, which makes the console send details back).
std::int16_t StateOfEvent(int event) {
    if (event % 10 == 9) {
        return 1;
    }
    return event % 2 == 0 ? 2 : 0;
}

void Serve(ScriptedRelay::Connection& c, std::atomic<bool>& startStatus) {
    if (!relay_scripts::AcceptSignIn(c, {"bench", 0}, "bench")) {
        return;
    }

    // Read whatever the console sends back, so it never blocks on the wire.
    std::thread drain([&c] {
        std::vector<std::uint8_t> block;
        Record<kEventRecordSize> record{};
        while (c.Receive(record)) {
            if (RecordCode(record) == MSG_DETAILS_HEADER) {
                Record<kDetailsRecordSize> details{};
                if (!c.Receive(details) ||
                    !c.ReceiveBytes(
                        block, static_cast<std::size_t>(ParseDetailsHeader(record).memoLength))) {
                    return;
                }
            }
        }
    });
    for (int i = 0; i < kEntries; ++i) {
        const std::string code = "C" + std::to_string(100000 + i);
        c.Send(BuildSessionCreated(
            {MSG_NAMED_SESSION_CREATED, i + 1, 0, "2026-12-12 10:00:00", code}, TestCodePage()));
    }
    while (!startStatus) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto block =
        BuildOnlineBlock({"Ada", "ada@example.com", "Laptop", "now"}, TestCodePage());
    for (int event = 0; event < kStatusEvents; ++event) {
        const std::int16_t state = StateOfEvent(event);
        const std::int32_t id = 1 + (event * 7919) % kEntries;
        c.Send(BuildSessionStatus({id, state, "-s", "", "peer"}, TestCodePage()));
        if (state == 1) {
            c.Send(block);
        }
    }
    drain.join();
}

// Runs the UI thread's event loop, as the console's modal run does, until
// `done` holds or the time is up. (QTest::qWaitFor sleeps between rounds,
// which would hold every event up.)
bool RunUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 20) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(pollMs);
    loop.exec();
    return done();
}

class QuietExit final : public ProcessExit {
public:
    void EndProcess(int) override {}
};

void ConsoleUnderLoad(benchmark::State& state) {
    std::atomic<bool> startStatus{false};
    ScriptedRelay relay([&](ScriptedRelay::Connection& c) { Serve(c, startStatus); });
    QuietExit exit;
    CSessionList list;
    CSessionClient client(exit);
    client.SetServerOverride("127.0.0.1", relay.Port());
    if (!client.Connect() || !client.CheckVersion() || !client.SignIn()) {
        state.SkipWithError("sign-in failed");
        return;
    }
    CConsoleDlg console;
    console.AttachSession(client, list);
    if (std::getenv("CONSOLE_BENCH_HIDDEN") == nullptr) {
        console.show();
    }
    ConsoleEventBridge bridge(console);
    std::chrono::steady_clock::time_point firstEntry;
    std::chrono::steady_clock::time_point lastEntry;
    std::chrono::nanoseconds longest{0};
    std::chrono::nanoseconds statusBusy{0};  // the UI thread's time in status events
    long statusEvents = 0;
    std::chrono::steady_clock::time_point firstStatus;
    std::chrono::steady_clock::time_point lastStatus;
    bridge.SetBusyObserver([&](std::chrono::nanoseconds busy) {
        if (!startStatus) {
            const auto now = std::chrono::steady_clock::now();
            if (list.Count() == 1) {
                firstEntry = now - busy;
            }
            lastEntry = now;
        }
        if (list.Count() == static_cast<std::size_t>(kEntries) && startStatus) {
            longest = std::max(longest, busy);
            statusBusy += busy;
            const auto now = std::chrono::steady_clock::now();
            if (statusEvents++ == 0) {
                firstStatus = now - busy;
            }
            lastStatus = now;
        }
    });
    const long before = ResidentBytes();
    client.SetConsole(&bridge);

    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        if (!RunUntil([&] { return list.Count() == static_cast<std::size_t>(kEntries); }, 600000)) {
            state.SkipWithError("entries did not all arrive");
            break;
        }
        const long withEntries = ResidentBytes();
        state.counters["bytes_per_entry"] = static_cast<double>(withEntries - before) / kEntries;
        startStatus = true;
        if (!RunUntil([&] { return statusEvents >= kStatusEvents; }, 600000)) {
            state.SkipWithError("status events were lost");
            break;
        }
    }
    // The supporter types a code into the filter box, a character at a time.
    auto* filter = FindControl<QLineEdit>(&console, CConsoleDlg::kFilter);
    double slowestKeystrokeMs = 0;
    double allKeystrokesMs = 0;
    const QString typed = QStringLiteral("c10424");
    for (qsizetype length = 1; filter != nullptr && length <= typed.size(); ++length) {
        QElapsedTimer keystroke;
        keystroke.start();
        filter->setText(typed.left(length));
        QCoreApplication::processEvents();
        const double ms = static_cast<double>(keystroke.nsecsElapsed()) / 1e6;
        slowestKeystrokeMs = std::max(slowestKeystrokeMs, ms);
        allKeystrokesMs += ms;
    }
    state.counters["filter_ms_per_keystroke"] = allKeystrokesMs / static_cast<double>(typed.size());
    state.counters["filter_slowest_keystroke_ms"] = slowestKeystrokeMs;
    state.counters["rows_shown_after_filter"] = console.List().model()->rowCount();
    if (filter != nullptr) {
        filter->clear();
    }

    // The list sorted by the waiting time, five minutes later: the one
    // refresh of the waiting column (every waiting row's text changes). The
    // figure includes up to about 2 ms of timer and polling granularity.
    console.List().sortByColumn(SessionListFilter::kWaitingColumn, Qt::DescendingOrder);
    QCoreApplication::processEvents();
    const QAbstractItemModel& view = *console.List().model();
    const QVariant topWait = view.index(0, SessionListFilter::kWaitingColumn).data();
    console.SetWaitingClock([] { return WaitingTimes::Clock::now() + std::chrono::minutes(5); },
                            std::chrono::milliseconds(1));
    QElapsedTimer refresh;
    refresh.start();
    const bool refreshed =
        RunUntil([&] { return view.index(0, SessionListFilter::kWaitingColumn).data() != topWait; },
                 10000, 1);
    state.counters["waiting_refresh_ms"] =
        refreshed ? static_cast<double>(refresh.nsecsElapsed()) / 1e6 : -1;
    console.SetWaitingClock(&WaitingTimes::Clock::now, std::chrono::minutes(1));
    state.counters["customers_waiting"] = console.Waiting().Count();

    const double entrySeconds = std::chrono::duration<double>(lastEntry - firstEntry).count();
    state.counters["new_entries_per_second"] = entrySeconds > 0 ? kEntries / entrySeconds : 0;
    const double seconds = std::chrono::duration<double>(lastStatus - firstStatus).count();
    state.counters["events_per_second"] = seconds > 0 ? statusEvents / seconds : 0;
    state.counters["longest_event_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    // The rest of each event's share of the time is the hand-over between the
    // receive thread and the UI thread, and the repaints between events.
    state.counters["ui_us_per_status_event"] =
        statusEvents > 0
            ? std::chrono::duration<double, std::micro>(statusBusy).count() / statusEvents
            : 0;
    state.counters["events_lost"] = kStatusEvents - statusEvents;
    state.counters["rows"] = console.List().ItemCount();

    bridge.Close();
    client.Close();
    relay.Join();
}

BENCHMARK(ConsoleUnderLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    CHtmlCtrl::PrepareProcess();
    QApplication application(argc, argv);
    const char* folder = std::getenv("CONSOLE_BIN_DIR");
    Resources().Load(
        std::filesystem::path(
            folder != nullptr ? folder : QCoreApplication::applicationDirPath().toStdString()) /
        "ConsoleRes.dll");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
