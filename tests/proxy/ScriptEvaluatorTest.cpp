// Script evaluation in the pacparser helper process: answers, failures, the
// time and size limits, and evaluations running side by side.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CancelSignal.h"
#include "platform/Sanitizers.h"
#include "proxy/ScriptFile.h"
#include "support/ScratchFolder.h"
#include "transport/ScriptEvaluator.h"

namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The process ids of this process's children named `name`, as /proc shows them.
std::vector<pid_t> ChildrenNamed(const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string number = entry.path().filename().string();
        if (number.find_first_not_of("0123456789") != std::string::npos) {
            continue;  // not a process
        }
        const std::string stat = ReadAll(entry.path() / "stat");
        // "pid (comm) state ppid ..."; comm may hold spaces, so read after the ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find('(') == std::string::npos) {
            continue;
        }
        const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (comm == name && parent == ::getpid()) {
            found.push_back(static_cast<pid_t>(std::stol(number)));
        }
    }
    return found;
}

// The soft limits of a process by their /proc/PID/limits names.
std::map<std::string, std::string> SoftLimits(pid_t pid) {
    std::map<std::string, std::string> limits;
    std::istringstream lines(ReadAll("/proc/" + std::to_string(pid) + "/limits"));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        // The name takes the first 26 columns, then the soft limit.
        std::string name = line.substr(0, 26);
        name.erase(name.find_last_not_of(' ') + 1);
        std::istringstream values(line.substr(std::min<std::size_t>(26, line.size())));
        std::string soft;
        values >> soft;
        limits[name] = soft;
    }
    return limits;
}

class ScriptEvaluatorTest : public ::testing::Test {
protected:
    std::filesystem::path Script(const std::string& text) {
        return WriteTextFile(folder_.Path(), "script" + std::to_string(++count_) + ".pac", text);
    }

    ScratchFolder folder_;
    int count_ = 0;
};

TEST_F(ScriptEvaluatorTest, HelperIsFound) {
    EXPECT_FALSE(ScriptEvaluator::FindHelper().empty());
}

TEST_F(ScriptEvaluatorTest, AnswersWithTheScriptsTextForTheTarget) {
    // The standard helper functions are there, and url and host reach the script.
    const auto script = Script(
        "function FindProxyForURL(url, host) {\n"
        "  if (isPlainHostName(host) || !isInNet(dnsResolve('127.0.0.1'), '127.0.0.0',"
        " '255.0.0.0')) return 'DIRECT';\n"
        "  if (shExpMatch(host, '*.example')) return 'PROXY ' + host + ':8080; SOCKS s:1080; "
        "DIRECT';\n"
        "  return 'PROXY other:1 (' + url + ')';\n"
        "}\n");
    std::string answer;
    ASSERT_TRUE(ScriptEvaluator().Evaluate(script, "relay.example", "relay.example", answer));
    EXPECT_EQ(answer, "PROXY relay.example:8080; SOCKS s:1080; DIRECT");
    ASSERT_TRUE(ScriptEvaluator().Evaluate(script, "https://x.test/", "x.test", answer));
    EXPECT_EQ(answer, "PROXY other:1 (https://x.test/)");
    ASSERT_TRUE(ScriptEvaluator().Evaluate(script, "plain", "plain", answer));
    EXPECT_EQ(answer, "DIRECT");
}

TEST_F(ScriptEvaluatorTest, EmptyAnswerIsAnAnswer) {
    std::string answer = "left over";
    EXPECT_TRUE(ScriptEvaluator().Evaluate(Script(ScriptAnswering("")), "h", "h", answer));
    EXPECT_EQ(answer, "");
}

TEST_F(ScriptEvaluatorTest, BrokenScriptsFail) {
    const struct {
        const char* script;
        const char* why;
    } cases[] = {
        {"function FindProxyForURL(url, host) { return 'PROXY a:1'; ", "syntax error"},
        {"function FindProxyForURL(url, host) { throw new Error('no'); }", "throws"},
        {"function FindProxyForURL(url, host) { return undefinedName.x; }", "reference error"},
        {"var notTheFunction = 1;", "no FindProxyForURL"},
        {"", "empty file"},
    };
    for (const auto& row : cases) {
        std::string answer = "left over";
        EXPECT_FALSE(ScriptEvaluator().Evaluate(Script(row.script), "h", "h", answer)) << row.why;
        EXPECT_EQ(answer, "") << row.why;
    }
    std::string answer;
    EXPECT_FALSE(ScriptEvaluator().Evaluate(folder_.Path() / "missing.pac", "h", "h", answer));
}

TEST_F(ScriptEvaluatorTest, EndlessScriptIsAbandonedWithinTheLimit) {
    const auto script = Script("function FindProxyForURL(url, host) { for (;;) {} }");
    const auto limit = 1000ms;
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    EXPECT_FALSE(ScriptEvaluator(limit).Evaluate(script, "h", "h", answer));
    const auto took = std::chrono::steady_clock::now() - started;
    // Killed at the limit; the margin is for a loaded machine, not a tolerance
    // of the limit itself.
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 2s);
    EXPECT_EQ(answer, "");
}

TEST_F(ScriptEvaluatorTest, OversizedAnswerFails) {
    const auto script = Script(
        "function FindProxyForURL(url, host) {\n"
        "  var s = 'PROXY a:80; '; while (s.length <= 70000) s = s + s; return s;\n"
        "}\n");
    std::string answer;
    EXPECT_FALSE(ScriptEvaluator().Evaluate(script, "h", "h", answer));
    EXPECT_EQ(answer, "");
}

TEST_F(ScriptEvaluatorTest, ArgumentsThatCouldEscapeTheCallAreRefused) {
    // The helper builds a script call from url and host; quotes, backslashes
    // and control characters never reach it.
    const auto script = Script(ScriptAnswering("DIRECT"));
    const char* const refused[] = {"a'b", "a\"b", "a\\b", "a b", "a\nb", ""};
    for (const char* text : refused) {
        std::string answer;
        EXPECT_FALSE(ScriptEvaluator().Evaluate(script, text, "h", answer)) << text;
        EXPECT_FALSE(ScriptEvaluator().Evaluate(script, "h", text, answer)) << text;
    }
    EXPECT_FALSE(ScriptEvaluator::IsSafeArgument(std::string(3000, 'a')));
    EXPECT_TRUE(ScriptEvaluator::IsSafeArgument("https://relay.example:443/path?x=1"));
}

TEST_F(ScriptEvaluatorTest, EvaluationsSideBySideKeepTheirOwnAnswers) {
    // pacparser's state is process-wide; each evaluation has its own process,
    // so evaluations on several threads at once do not mix.
    constexpr int kThreads = 4;
    std::vector<std::filesystem::path> scripts;
    scripts.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        scripts.push_back(Script(ScriptAnswering("PROXY p" + std::to_string(i) + ":1")));
    }
    std::vector<std::string> answers(kThreads);
    std::vector<int> succeeded(kThreads, 0);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                std::string answer;
                if (ScriptEvaluator().Evaluate(scripts[i], "h", "h", answer) &&
                    answer == "PROXY p" + std::to_string(i) + ":1") {
                    ++succeeded[i];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(succeeded[i], 3) << "thread " << i;
    }
}

// The helper runs a script with limits of its own, and inherits nothing of
// the caller but its pipes: no environment, no other descriptor. Cancelling
// kills it at once.
TEST_F(ScriptEvaluatorTest, HelperRunsLimitedWithNothingInheritedAndDiesOnCancel) {
    ::setenv("CONSOLE_TEST_SECRET", "must-not-leak", 1);
    const auto script = Script("function FindProxyForURL(url, host) { for (;;) {} }");
    CancelSignal cancel;
    auto evaluation = std::async(std::launch::async, [&] {
        std::string answer;
        return ScriptEvaluator(30s, &cancel).Evaluate(script, "h", "h", answer);
    });
    std::vector<pid_t> helpers;
    for (int i = 0; i < 500 && helpers.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        helpers = ChildrenNamed("pacworker");
    }
    ASSERT_EQ(helpers.size(), 1U);
    const std::string proc = "/proc/" + std::to_string(helpers[0]);
    // The helper sets its limits first thing; wait until they show.
    std::map<std::string, std::string> limits;
    for (int i = 0; i < 500 && limits["Max open files"] != "32"; ++i) {
        std::this_thread::sleep_for(10ms);
        limits = SoftLimits(helpers[0]);
    }
    const std::string environment = ReadAll(proc + "/environ");
    std::vector<std::string> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        descriptors.push_back(entry.path().filename().string());
    }
    std::sort(descriptors.begin(), descriptors.end());

    cancel.Raise();
    ASSERT_EQ(evaluation.wait_for(5s), std::future_status::ready) << "cancel did not end it";
    EXPECT_FALSE(evaluation.get());
    EXPECT_TRUE(ChildrenNamed("pacworker").empty()) << "the helper was killed and reaped";
    ::unsetenv("CONSOLE_TEST_SECRET");

    EXPECT_EQ(limits["Max open files"], "32");
    EXPECT_EQ(limits["Max cpu time"], "5");
    EXPECT_EQ(limits["Max file size"], "0");
    EXPECT_EQ(limits["Max core file size"], "0");
    EXPECT_EQ(limits["Max address space"], kUnderSanitizer ? "unlimited" : "268435456");
    EXPECT_EQ(environment, "");
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
}

// A script that takes memory without end stops at the helper's address-space
// limit well within its time (it reached gigabytes before), and gives no answer.
TEST_F(ScriptEvaluatorTest, ScriptThatGrowsWithoutEndStopsAtTheMemoryLimit) {
    if (kUnderSanitizer) {
        GTEST_SKIP() << "no address-space limit under a sanitizer runtime";
    }
    const auto script = Script(
        "function FindProxyForURL(url, host) {\n"
        "  var kept = [];\n"
        "  for (;;) { var s = 'x'; for (var i = 0; i < 20; ++i) s = s + s;"
        " kept.push(s + kept.length); }\n"
        "}\n");
    std::string answer;
    EXPECT_FALSE(ScriptEvaluator().Evaluate(script, "h", "h", answer));
    EXPECT_EQ(answer, "");
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LE(children.ru_maxrss, 300L * 1024) << "kilobytes at the peak";
}

}  // namespace
