/*
 * Checks the operator's text commands against a relay with a default configuration and no
 * consoles. Every reply starts with "ok:" or "error:" and ends in a newline. The stop command runs
 * the request the caller hands in.
 */
#include <gtest/gtest.h>

#include "tools/relay/OperatorCommands.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"

namespace {

// Commands that are refused before any console is involved. The commands
// acting on consoles are exercised end to end in RelayEndToEndTest.
TEST(OperatorCommandsTest, RefusesBadCommandsWithAReason) {
    RelayConfig config;
    RelayLog log(nullptr);
    RelayServer server(config, log);
    OperatorCommands commands(server);
    // Replies are compared by prefix, so a case gives only the start of a longer usage text. A
    // word where a number belongs gives "not a console number", while an unknown number gives "no
    // console".
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"", "error: empty command"},
        {"frobnicate", "error: unknown command frobnicate"},
        {"list", "ok: 0 console(s)\n"},
        {"status 5", "error: usage: status <entry> <state>"},
        {"status x online", "error: usage: status"},
        {"status 5 online", "error: no entry 5"},
        {"tag 5 x", "error: no entry 5"},
        {"notice 4", "error: usage: notice"},
        {"notice 1", "error: no console is signed in"},
        {"notice 1 all extra", "error: too many words"},
        {"exit 7", "error: no console 7"},
        {"exit seven", "error: not a console number: seven"},
        {"add", "error: usage: add"},
        {"add 1 named x", "error: no console 1"},
        {"stop", "error: stop is not available here"},
        {"drop", "error: usage: drop <console>|all"},
        {"drop new", "error: not a console number: new"},
        {"drop 3", "error: no console 3"},
        {"drop all", "ok: 0 console(s) dropped\n"},
        {"stall 1 2", "error: usage: stall <console>|all|new"},
        {"resume x", "error: not a console number: x"},
        {"resume all", "ok: 0 console(s) resumed\n"},
    };
    for (const auto& c : cases) {
        const std::string reply = commands.Execute(c.line);
        EXPECT_EQ(reply.rfind(c.reply, 0), 0U) << "\"" << c.line << "\" gave " << reply;
        EXPECT_EQ(reply.back(), '\n');
    }
    // Spaces around a command are ignored.
    EXPECT_EQ(commands.Execute("  help  ").rfind("ok: commands\n", 0), 0U);
    // Stalling new connections sets a server flag, which list reports and resume new clears.
    EXPECT_EQ(commands.Execute("stall new"), "ok: new connections are stalled\n");
    EXPECT_TRUE(server.StallingNewConsoles());
    EXPECT_EQ(commands.Execute("list"), "ok: 0 console(s)\nnew connections are stalled\n");
    EXPECT_EQ(commands.Execute("resume new"), "ok: new connections are no longer stalled\n");
    EXPECT_FALSE(server.StallingNewConsoles());
}

TEST(OperatorCommandsTest, StopRunsTheGivenRequest) {
    RelayConfig config;
    RelayLog log(nullptr);
    RelayServer server(config, log);
    int requests = 0;
    // The callback given here is what stop runs; without one, as in the cases above, stop is
    // refused.
    OperatorCommands commands(server, [&requests] { ++requests; });
    EXPECT_EQ(commands.Execute("stop"), "ok: stopping\n");
    EXPECT_EQ(requests, 1);
}

}  // namespace
