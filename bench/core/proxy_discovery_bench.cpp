// What proxy discovery costs per connection set-up: parsing the lists, loading
// the settings with a script download, and one script evaluation in the
// helper process.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "support/ScratchFolder.h"
#include "transport/ProxyConfig.h"
#include "transport/ScriptEvaluator.h"

namespace {

std::string ServerList(int pieces) {
    std::string list;
    for (int i = 0; i < pieces; ++i) {
        list += (i % 2 == 0 ? "http=10.0.0." : "socks=10.0.1.") + std::to_string(i % 250) + ":" +
                std::to_string(1000 + i) + ";";
    }
    return list;
}

// The answer is n PROXY entries followed by DIRECT; n = 1 gives "PROXY proxy0.example:3128;
// DIRECT".
std::string ScriptAnswer(int pieces) {
    std::string answer;
    for (int i = 0; i < pieces; ++i) {
        answer += "PROXY proxy" + std::to_string(i) + ".example:3128; ";
    }
    return answer + "DIRECT";
}

void BM_ParseServerList(benchmark::State& state) {
    const std::string list = ServerList(static_cast<int>(state.range(0)));
    std::vector<ProxyEntry> candidates;
    for (auto _ : state) {
        // The vector is cleared each round, so every iteration parses into an empty vector that
        // keeps its capacity.
        candidates.clear();
        ProxyConfig::ParseServerListText(list, candidates);
        benchmark::DoNotOptimize(candidates.data());
    }
    // This reports throughput in bytes of list text per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
// One short list and one long list.
BENCHMARK(BM_ParseServerList)->Arg(3)->Arg(60);

void BM_ParseScriptAnswer(benchmark::State& state) {
    const std::string answer = ScriptAnswer(static_cast<int>(state.range(0)));
    std::vector<ProxyEntry> candidates;
    for (auto _ : state) {
        candidates.clear();
        ProxyConfig::ParseScriptAnswer(answer, candidates);
        benchmark::DoNotOptimize(candidates.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_ParseScriptAnswer)->Arg(3)->Arg(60);

const char kScript[] =
    "function FindProxyForURL(url, host) {\n"
    "  if (isPlainHostName(host) || shExpMatch(host, '*.local')) return 'DIRECT';\n"
    "  if (isInNet(dnsResolve('127.0.0.1'), '10.0.0.0', '255.0.0.0')) return 'DIRECT';\n"
    "  return 'PROXY gate.example:3128; SOCKS 10.1.1.1:1080; DIRECT';\n"
    "}\n";

// One evaluation: start the helper, run the script, read the answer.
void BM_EvaluateScript(benchmark::State& state) {
    const ScratchFolder folder;
    const auto script = folder.Path() / "proxy.pac";
    // The script is written before the loop, so only the evaluations are timed.
    std::ofstream(script) << kScript;
    const ScriptEvaluator evaluator;
    std::string answer;
    for (auto _ : state) {
        if (!evaluator.Evaluate(script, "relay.example", "relay.example", answer)) {
            // A failed evaluation ends the run instead of timing failures.
            state.SkipWithError("the evaluation failed");
            break;
        }
    }
}
BENCHMARK(BM_EvaluateScript)->Unit(benchmark::kMillisecond);

// What the console does before each connection: load the settings (the
// registry key with a list and a file address to download) and build the
// candidates (one evaluation).
void BM_LoadAndBuildCandidates(benchmark::State& state) {
    const ScratchFolder folder;
    const auto script = folder.Path() / "proxy.pac";
    std::ofstream(script) << kScript;
    // The registry file sits in the scratch folder and holds only the settings written below.
    Registry registry(folder.Path() / "registry.sqlite");
    {
        // The key lives only in this block, before ProxyConfig reads the settings.
        RegistryKey key;
        registry.CreateKey(HKEY_CURRENT_USER, ProxyConfig::kInternetSettingsKey, key);
        key.SetDword("ProxyEnable", 1);
        key.SetString("ProxyServer", "http=10.0.0.5:8080;socks=10.0.0.6:1080");
        key.SetString("AutoConfigURL", "file://" + script.string());
    }
    ProxyConfig config(registry);
    std::vector<ProxyEntry> candidates;
    for (auto _ : state) {
        // The settings are reloaded every round, as before each connection.
        config.LoadSystemSettings(true);
        config.BuildCandidates("relay.example", "relay.example", candidates);
        // Five is the two listed servers plus the three entries the script returns for
        // relay.example. Any other count means the settings were not read as set up.
        if (candidates.size() != 5) {
            state.SkipWithError("unexpected candidates");
            break;
        }
    }
}
BENCHMARK(BM_LoadAndBuildCandidates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
