/*
 * Tests ParseRelayCommandLine, which fills a RelayCommandLine from arguments given as "--name
 * value" or "--name=value". On failure it returns false with a message naming the problem.
 */
#include <gtest/gtest.h>

#include "tools/relay/RelayCommandLine.h"

namespace {

TEST(RelayCommandLineTest, DefaultsListenOnLoopbackPort443) {
    RelayCommandLine line;
    std::string error;
    ASSERT_TRUE(ParseRelayCommandLine({}, line, error)) << error;
    EXPECT_EQ(line.options.address, "127.0.0.1");
    EXPECT_EQ(line.options.port, 443);
    EXPECT_TRUE(line.readStandardInput);
    EXPECT_FALSE(line.webPort.has_value());
}

TEST(RelayCommandLineTest, ReadsEveryOption) {
    RelayCommandLine line;
    std::string error;
    ASSERT_TRUE(
        ParseRelayCommandLine({"--listen", "127.0.0.5:4443", "--config=relay.json", "--web-port",
                               "0", "--operator-socket", "/tmp/op", "--no-stdin", "--max-consoles",
                               "10", "--sign-in-timeout=2", "--quiet"},
                              line, error))
        << error;
    EXPECT_EQ(line.options.address, "127.0.0.5");
    EXPECT_EQ(line.options.port, 4443);
    EXPECT_EQ(line.configPath, "relay.json");
    // Web port 0 is kept as a value, distinct from the absent default.
    EXPECT_EQ(line.webPort, 0);
    EXPECT_EQ(line.operatorSocket, "/tmp/op");
    EXPECT_FALSE(line.readStandardInput);
    EXPECT_EQ(line.options.maxConsoles, 10U);
    EXPECT_EQ(line.options.signInTimeout, std::chrono::seconds(2));
    EXPECT_TRUE(line.quiet);
}

TEST(RelayCommandLineTest, RefusesBadArguments) {
    // Each case is matched on a part of its message. 70000 is beyond the 16-bit port range, and a
    // flag such as --quiet may not be given a value.
    const struct {
        std::vector<std::string> arguments;
        const char* errorPart;
    } cases[] = {
        {{"--listen", "127.0.0.1"}, "ADDRESS:PORT"},
        {{"--listen", "127.0.0.1:70000"}, "ADDRESS:PORT"},
        {{"--listen"}, "needs a value"},
        {{"--web-port", "x"}, "port number"},
        {{"--max-consoles", "0"}, "from 1"},
        {{"--sign-in-timeout", "-3"}, "seconds"},
        {{"--quiet=yes"}, "takes no value"},
        {{"--frobnicate"}, "unknown option"},
    };
    for (const auto& c : cases) {
        RelayCommandLine line;
        std::string error;
        EXPECT_FALSE(ParseRelayCommandLine(c.arguments, line, error)) << c.arguments[0];
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

}  // namespace
