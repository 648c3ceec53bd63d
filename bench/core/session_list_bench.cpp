// Lookups in the session list by id and by code at the sizes a busy help
// desk reaches, the cost of appending, and the memory each listed record
// takes with its index entries.
//
//   build/default/bin/session_list_bench

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "session/CSessionList.h"

namespace {

std::unique_ptr<CSessionRecord> MakeEntry(std::int32_t id) {
    auto record = std::make_unique<CSessionRecord>();
    record->SetId(id);
    record->SetAccessCode(std::to_string(10000000 + id));
    record->SetCreatedText("Mar 04 10:15:22");
    return record;
}

void FillList(CSessionList& list, std::int32_t count) {
    for (std::int32_t id = 1; id <= count; ++id) {
        list.Append(MakeEntry(id));
    }
}

void BM_FindById(benchmark::State& state) {
    CSessionList list;
    const auto count = static_cast<std::int32_t>(state.range(0));
    FillList(list, count);
    std::int32_t id = 1;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        benchmark::DoNotOptimize(list.FindById(id));
        id = id % count + 1;
    }
    state.counters["lookups/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindById)->Arg(5000)->Arg(50000);

void BM_FindByCode(benchmark::State& state) {
    CSessionList list;
    const auto count = static_cast<std::int32_t>(state.range(0));
    FillList(list, count);
    std::int32_t id = 1;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        const std::string code = std::to_string(10000000 + id);
        benchmark::DoNotOptimize(list.FindByCode(code));
        id = id % count + 1;
    }
    state.counters["lookups/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindByCode)->Arg(5000)->Arg(50000);

// Appends 50,000 records and reports the heap each one takes, index
// entries included (the record's own texts are short: no text allocation).
void BM_Append50000(benchmark::State& state) {
    double bytesPerRecord = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        const std::size_t before = mallinfo2().uordblks;
        {
            CSessionList list;
            FillList(list, 50000);
            bytesPerRecord = static_cast<double>(mallinfo2().uordblks - before) / 50000;
            benchmark::DoNotOptimize(list.Count());
        }
    }
    state.counters["bytes/record"] = bytesPerRecord;
    state.counters["appends/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 50000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Append50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
