// Script evaluation in the pacparser helper process: answers, failures, the
// time and size limits, and evaluations running side by side.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "proxy/ScriptFile.h"
#include "support/ScratchFolder.h"
#include "transport/ScriptEvaluator.h"

namespace {

using namespace std::chrono_literals;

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

}  // namespace
