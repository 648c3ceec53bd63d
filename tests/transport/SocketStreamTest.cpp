/*
 * Exercises SocketStream, a blocking TCP stream, against loopback peers: exact-length sends and
 * receives, closing, host resolution including IPv6 literals, line reading, connect and reply
 * deadlines, and closing from another thread. The Connected fixture pairs a connected stream with
 * the accepted raw descriptor. Tests write to that descriptor, close it or shut it down to make
 * the stream see an end, then check the stream's result, GetSocketError and IsOpen. Some tests
 * call SetSocketError(0) first so that the code they check comes from the call under test.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SocketError.h"
#include "support/LoopbackServer.h"
#include "support/SilentListener.h"
#include "transport/SocketStream.h"

namespace {

using testsupport::TcpListener;
using testsupport::WriteAll;

// A host name with a label longer than 63 bytes: the resolver refuses it
// locally, so no query leaves the machine.
const std::string kUnresolvableName = std::string(64, 'x') + ".invalid";

// A connected stream and the server's end of it.
struct Connected {
    // StartupSockets runs before the socket is made. If creating or connecting fails, server stays
    // -1, and every test asserts it is valid before using it.
    TcpListener listener;
    SocketStream stream;
    int server = -1;

    Connected() {
        StartupSockets();
        if (stream.CreateSocket(SOCK_STREAM) && stream.ConnectHost("127.0.0.1", listener.Port())) {
            server = listener.Accept();
        }
    }
    // Tests that close the server end themselves set server to -1, so it is closed only once.
    ~Connected() {
        if (server >= 0) {
            ::close(server);
        }
    }
};

// Zero-length transfers succeed without any socket. A one-byte receive with no socket fails with
// EBADF.
TEST(SocketStreamTest, ZeroLengthTransfersNeedNoSocket) {
    SocketStream stream;
    char byte = 0;
    EXPECT_TRUE(stream.SendAll(&byte, 0));
    EXPECT_TRUE(stream.ReceiveAll(&byte, 0));
    SetSocketError(0);
    EXPECT_FALSE(stream.ReceiveAll(&byte, 1));
    EXPECT_EQ(GetSocketError(), EBADF);
}

// CloseSocket succeeds whether or not a socket exists, and repeated calls change nothing.
TEST(SocketStreamTest, CloseWithoutSocketSucceedsAnyNumberOfTimes) {
    SocketStream stream;
    EXPECT_TRUE(stream.CloseSocket());
    EXPECT_TRUE(stream.CloseSocket());
    EXPECT_FALSE(stream.IsOpen());
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_TRUE(stream.CloseSocket());
    EXPECT_TRUE(stream.CloseSocket());
    EXPECT_FALSE(stream.IsOpen());
}

TEST(SocketStreamTest, ExactLengthTransfersBothWays) {
    Connected c;
    ASSERT_GE(c.server, 0);
    // The period of 251 does not divide chunk sizes such as 4096 or 65536, so a chunk that is
    // shifted or repeated does not compare equal.
    std::vector<std::uint8_t> block(200000);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(i % 251);
    }
    // The server echoes on its own thread; the block is larger than the
    // socket buffers, so the loops must go round.
    std::thread echo([&] {
        std::vector<std::uint8_t> copy(block.size());
        if (testsupport::ReadExactly(c.server, copy.data(), copy.size())) {
            WriteAll(c.server, copy.data(), copy.size());
        }
    });
    EXPECT_TRUE(c.stream.SendAll(block.data(), block.size()));
    std::vector<std::uint8_t> back(block.size());
    EXPECT_TRUE(c.stream.ReceiveAll(back.data(), back.size()));
    echo.join();
    EXPECT_EQ(back, block);
}

// Only 5 of the 10 bytes arrive before the peer closes in an orderly way. The stream still reports
// ECONNRESET and closes its own socket.
TEST(SocketStreamTest, PeerClosingMidBlockFailsAndClosesTheSocket) {
    Connected c;
    ASSERT_GE(c.server, 0);
    ASSERT_TRUE(WriteAll(c.server, "12345", 5));
    ::close(c.server);
    c.server = -1;
    char buffer[10];
    SetSocketError(0);
    EXPECT_FALSE(c.stream.ReceiveAll(buffer, sizeof buffer));
    EXPECT_EQ(GetSocketError(), ECONNRESET);
    EXPECT_FALSE(c.stream.IsOpen());
}

// Sends up to 100 chunks of 64 KiB to a closed peer. The test process would be ended by SIGPIPE by
// default, so reaching the checks at all means the stream keeps that signal from ending the
// process.
TEST(SocketStreamTest, SendingToAClosedPeerFailsWithoutSignal) {
    Connected c;
    ASSERT_GE(c.server, 0);
    ::close(c.server);
    c.server = -1;
    const std::vector<char> chunk(65536, 'x');
    bool sent = true;
    // The first sends may still be buffered; the peer's reset ends them.
    for (int i = 0; i < 100 && sent; ++i) {
        sent = c.stream.SendAll(chunk.data(), chunk.size());
    }
    EXPECT_FALSE(sent);
    EXPECT_TRUE(GetSocketError() == EPIPE || GetSocketError() == ECONNRESET) << GetSocketError();
    EXPECT_FALSE(c.stream.IsOpen());
}

TEST(SocketStreamTest, ResolveHostTakesDottedAddressesAndNamesAndReportsFailure) {
    // Results are in network byte order: htonl(0x0A010203) is 10.1.2.3. Both the empty name and
    // the unresolvable one give INADDR_NONE.
    EXPECT_EQ(ResolveHost("10.1.2.3"), htonl(0x0A010203));
    EXPECT_EQ(ResolveHost("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ResolveHost("localhost"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ResolveHost(kUnresolvableName), INADDR_NONE);
    EXPECT_EQ(ResolveHost(""), INADDR_NONE);
}

// A resolution failure reports SOCKERR_INVALID_ARGUMENT and leaves the socket open and still
// usable.
TEST(SocketStreamTest, UnresolvableNameFailsWithInvalidArgumentAndNoConnect) {
    TcpListener listener;
    SocketStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    EXPECT_FALSE(stream.ConnectHost(kUnresolvableName, listener.Port()));
    EXPECT_EQ(GetSocketError(), SOCKERR_INVALID_ARGUMENT);
    EXPECT_TRUE(stream.IsOpen());
    // The socket is untouched: it can still connect.
    EXPECT_TRUE(stream.ConnectHost("127.0.0.1", listener.Port()));
}

// IPv6 addresses, with and without brackets, need no look-up; the stream's
// socket (made for IPv4) follows the address family, and back again.
TEST(SocketStreamTest, Ipv6AddressesConnectOnASocketOfTheirFamily) {
    // Port 0 means the IPv6 echo server could not listen, so the test is skipped rather than
    // failed.
    testsupport::EchoServer ipv6Target("::1");
    if (ipv6Target.Port() == 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    testsupport::EchoServer ipv4Target;
    SocketStream stream;
    for (const auto& [host, port] :
         {std::pair<std::string, std::uint16_t>{"::1", ipv6Target.Port()},
          {"[::1]", ipv6Target.Port()},
          {"127.0.0.1", ipv4Target.Port()}}) {
        // Each address gets a new socket on the same stream object. The two IPv6 forms reach
        // ipv6Target, so its count of 2 shows that both the bracketed and the bare form connected.
        ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
        ASSERT_TRUE(stream.ConnectHost(host, port)) << host << ": " << GetSocketError();
        char back[4] = {};
        ASSERT_TRUE(stream.SendAll("ping", 4)) << host;
        ASSERT_TRUE(stream.ReceiveAll(back, 4)) << host;
        EXPECT_EQ(std::string(back, 4), "ping") << host;
    }
    EXPECT_EQ(ipv6Target.Connections(), 2);

    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    EXPECT_FALSE(stream.ConnectHost("[::1", ipv6Target.Port())) << "an unclosed bracket";
    EXPECT_EQ(GetSocketError(), SOCKERR_INVALID_ARGUMENT);
}

// A refused connect reports ECONNREFUSED and leaves the socket open.
TEST(SocketStreamTest, RefusedConnectFailsAndLeavesTheSocketOpen) {
    SocketStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    EXPECT_FALSE(stream.ConnectHost("127.0.0.1", testsupport::UnusedLoopbackPort()));
    EXPECT_EQ(GetSocketError(), ECONNREFUSED);
    EXPECT_TRUE(stream.IsOpen());
}

// size is the whole buffer given to ReadLine, including room for the terminating zero; line is
// compared up to that zero.
struct ReadLineCase {
    const char* name;
    std::string incoming;
    std::size_t size;
    const char* terminator;
    bool succeeds;
    std::string line;       // what the buffer holds on success
    std::string remaining;  // what stays unread in the socket
};

// Names the case in test listings instead of its bytes.
void PrintTo(const ReadLineCase& c, std::ostream* os) {
    *os << c.name;
}

class SocketStreamReadLineTest : public ::testing::TestWithParam<ReadLineCase> {};

TEST_P(SocketStreamReadLineTest, ReadsOneLine) {
    const ReadLineCase& param = GetParam();
    Connected c;
    ASSERT_GE(c.server, 0);
    // After writing, shutting down the write side makes the stream see an end after the incoming
    // bytes, so a missing terminator fails instead of waiting.
    ASSERT_TRUE(WriteAll(c.server, param.incoming));
    ::shutdown(c.server, SHUT_WR);
    // Filled with 'Z' so that any byte ReadLine does not set stays visible.
    std::vector<char> buffer(param.size, 'Z');
    EXPECT_EQ(c.stream.ReadLine(buffer.data(), buffer.size(), param.terminator), param.succeeds);
    EXPECT_TRUE(c.stream.IsOpen()) << "ReadLine never closes the socket";
    if (param.succeeds) {
        EXPECT_EQ(std::string(buffer.data()), param.line);
        // Asks for one byte more than remaining, so any extra unread byte would show up in the
        // comparison.
        std::string rest(param.remaining.size() + 1, '\0');
        const long got = c.stream.ReceiveSome(rest.data(), rest.size(), 0);
        // max(got, 0) turns a failed read into an empty string rather than a negative length.
        EXPECT_EQ(rest.substr(0, static_cast<std::size_t>(std::max(got, 0L))), param.remaining);
    }
}

// FitsExactlySizeMinusOne: 7 characters plus the zero fill all 8 bytes. TooLongForTheBuffer needs
// 9 and fails. ZeroBytesAreDropped turns "a\0b\r\n" into "ab\r\n". LongerTerminator stops only at
// "\r\n\r\n", not at the first "\r\n". Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketStreamReadLineTest,
    ::testing::Values(
        ReadLineCase{"StopsAfterTerminator", "HTTP/1.0 200 OK\r\nX", 1024, "\r\n", true,
                     "HTTP/1.0 200 OK\r\n", "X"},
        ReadLineCase{"EmptyLine", "\r\nrest", 1024, "\r\n", true, "\r\n", "rest"},
        ReadLineCase{"ZeroBytesAreDropped", std::string("a\0b\r\n", 5), 1024, "\r\n", true,
                     "ab\r\n", ""},
        ReadLineCase{"LoneCarriageReturnIsText", "a\rb\r\n", 1024, "\r\n", true, "a\rb\r\n", ""},
        ReadLineCase{"FitsExactlySizeMinusOne", "abcde\r\n", 8, "\r\n", true, "abcde\r\n", ""},
        ReadLineCase{"TooLongForTheBuffer", "abcdef\r\n", 8, "\r\n", false, "", ""},
        ReadLineCase{"PeerClosesFirst", "no end", 1024, "\r\n", false, "", ""},
        ReadLineCase{"LongerTerminator", "a\r\nb\r\n\r\nc", 1024, "\r\n\r\n", true,
                     "a\r\nb\r\n\r\n", "c"}),
    [](const ::testing::TestParamInfo<ReadLineCase>& caseInfo) { return caseInfo.param.name; });

// The sign-in dialog's cancel: another thread closes the socket while the
// worker is blocked in a receive.
TEST(SocketStreamThreadTest, CloseFromAnotherThreadEndsABlockedReceive) {
    Connected c;
    ASSERT_GE(c.server, 0);
    // The 100 ms timeout shows the receive is waiting on a silent peer. CloseSocket must then
    // succeed, end the receive with a failure within 5 s, and leave the stream closed.
    auto blocked = std::async(std::launch::async, [&] {
        char buffer[16];
        return c.stream.ReceiveAll(buffer, sizeof buffer);
    });
    ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(c.stream.CloseSocket());
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    EXPECT_FALSE(c.stream.IsOpen());
}

// ... and while it is blocked in a connect that the server does not answer.
TEST(SocketStreamThreadTest, CloseFromAnotherThreadEndsABlockedConnect) {
    // The listener is built so that connects to it are not answered; Ok() checks it was set up.
    const UnansweredListener hanging;
    ASSERT_TRUE(hanging.Ok());
    SocketStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    auto blocked = std::async(std::launch::async,
                              [&] { return stream.ConnectHost("127.0.0.1", hanging.Port()); });
    ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the connect was expected to hang";
    stream.CloseSocket();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
}

// A 300 ms connect deadline must end the connect with ETIMEDOUT. The 10 s guard closes the socket
// before failing, because the future's destructor would otherwise wait for the hanging connect.
TEST(SocketStreamDeadlineTest, UnansweredConnectFailsWithTimedOutAtItsDeadline) {
    const UnansweredListener hanging;
    ASSERT_TRUE(hanging.Ok());
    SocketStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    stream.SetConnectDeadline(std::chrono::milliseconds(300));
    auto attempt = std::async(std::launch::async, [&] {
        const bool connected = stream.ConnectHost("127.0.0.1", hanging.Port());
        return std::make_pair(connected, GetSocketError());
    });
    if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        stream.CloseSocket();
        FAIL() << "the deadline did not end the connect";
    }
    const auto [connected, error] = attempt.get();
    EXPECT_FALSE(connected);
    EXPECT_EQ(error, ETIMEDOUT);

    // A connect that is answered is not affected, and its sends never time
    // out: a peer that reads nothing only fills the buffers.
    TcpListener answering;
    // A new socket on the same stream, with the deadline still set, connects to a listener that
    // answers.
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    ASSERT_TRUE(stream.ConnectHost("127.0.0.1", answering.Port()));
}

// A reply must arrive whole within the reply deadline; bytes that trickle in
// do not extend it.
TEST(SocketStreamDeadlineTest, ReplyThatDoesNotArriveWholeInTimeFailsWithTimedOut) {
    // Each row gets a fresh connection. The server writes the bytes in sent and then stays silent
    // without closing. A 4-byte ReceiveAll or a ReadLine must succeed only when the whole block or
    // line arrived within 200 ms; otherwise it fails with ETIMEDOUT.
    struct Case {
        const char* what;
        std::string sent;  // by the server before it falls silent
        bool line;         // ReadLine instead of ReceiveAll
        bool complete;
    };
    const Case cases[] = {
        {"silent peer", "", false, false},
        {"part of a block", "ab", false, false},
        {"whole block", "abcd", false, true},
        {"line without its end", "HTTP/1.0 200", true, false},
        {"whole line", "HTTP/1.0 200\r\n", true, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        Connected c;
        ASSERT_GE(c.server, 0);
        ASSERT_TRUE(WriteAll(c.server, row.sent));
        c.stream.SetReplyDeadline(std::chrono::milliseconds(200));
        auto reply = std::async(std::launch::async, [&] {
            char buffer[64] = {};
            const bool ok = row.line ? c.stream.ReadLine(buffer, sizeof buffer, "\r\n")
                                     : c.stream.ReceiveAll(buffer, 4);
            return std::make_pair(ok, GetSocketError());
        });
        // Closing the socket ends a receive that hangs, and ADD_FAILURE with continue lets the
        // remaining rows still run.
        if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            c.stream.CloseSocket();
            ADD_FAILURE() << "the deadline did not end the receive";
            continue;
        }
        const auto [ok, error] = reply.get();
        EXPECT_EQ(ok, row.complete);
        if (!row.complete) {
            EXPECT_EQ(error, ETIMEDOUT);
        }
    }
}

// One thread sends while another receives on the same stream.
TEST(SocketStreamThreadTest, OneSenderAndOneReceiverAtOnce) {
    Connected c;
    ASSERT_GE(c.server, 0);
    // The echo uses raw recv and WriteAll and stops when recv returns 0 or fails, which happens
    // once the stream is closed.
    std::thread echo([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(c.server, buffer, sizeof buffer, 0);
            if (got <= 0 || !WriteAll(c.server, buffer, static_cast<std::size_t>(got))) {
                break;
            }
        }
    });
    constexpr int kBlocks = 2000;
    std::thread sender([&] {
        for (int i = 0; i < kBlocks; ++i) {
            std::uint8_t block[68];
            // Every byte of block i holds i truncated to 8 bits, so the receiver checks order by
            // the first byte and checks that the block stayed whole by comparing the last byte
            // with the first.
            std::fill(std::begin(block), std::end(block), static_cast<std::uint8_t>(i));
            if (!c.stream.SendAll(block, sizeof block)) {
                break;
            }
        }
    });
    int good = 0;
    for (int i = 0; i < kBlocks; ++i) {
        std::uint8_t block[68];
        if (!c.stream.ReceiveAll(block, sizeof block)) {
            break;
        }
        good += block[0] == static_cast<std::uint8_t>(i) && block[67] == block[0] ? 1 : 0;
    }
    sender.join();
    // The stream is closed only after the sender finishes, so the echo thread ends without cutting
    // off any block.
    c.stream.CloseSocket();
    echo.join();
    EXPECT_EQ(good, kBlocks);
}

}  // namespace
