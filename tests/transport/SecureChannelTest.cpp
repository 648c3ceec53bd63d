// The encrypted channel on loopback: the key exchange between a
// RequestSessionKey and a SendSessionKey channel, the wire format seen by a
// raw socket peer, framed and queued receives, and faults mid-way.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/SocketError.h"
#include "support/LoopbackServer.h"
#include "transport/SecureChannel.h"

namespace {

using testsupport::ReadExactly;
using testsupport::TcpListener;
using testsupport::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// Session key and iv as hex text. Encrypt and the fixture's engine both load these, and the
// handshake test wraps the same pair, so ciphertext built here matches what a channel keyed with
// them sends.
constexpr char kKey[] = "2B7E151628AED2A6ABF7158809CF4F3C";
constexpr char kIv[] = "000102030405060708090A0B0C0D0E0F";

// Builds a repeatable payload where byte i is seed + 13·i truncated to 8 bits; seed 1 gives 1, 14,
// 27, 40, and so on. Tests pass different seeds so that records swapped or mixed between frames no
// longer compare equal.
Bytes Record(std::size_t n, std::uint8_t seed) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return bytes;
}

// Uses a fresh engine on every call, so each result starts from the iv. The ciphertext has exactly
// the plaintext's length, with no padding, which is why the tests can read a block with
// PeerReads(n) for n plaintext bytes.
Bytes Encrypt(const Bytes& plain) {
    CipherEngine engine;
    engine.SetKeyHex(kKey);
    engine.SetIvHex(kIv);
    Bytes cipher(plain.size());
    engine.EncryptData(cipher.data(), plain.data(), plain.size());
    return cipher;
}

// Builds the wire form of a framed block: the plaintext length as four little-endian bytes, then
// the ciphertext. A 68-byte record gives 44 00 00 00 and 72 bytes in all; a 5000-byte one gives 88
// 13 00 00 and 5004 bytes.
Bytes Frame(const Bytes& plain) {
    const auto n = static_cast<std::uint32_t>(plain.size());
    Bytes frame = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                   static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    const Bytes cipher = Encrypt(plain);
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    return frame;
}

// A channel connected to a raw socket the test drives byte by byte.
class RawPeerTest : public ::testing::Test {
protected:
    // Connects the channel first and then accepts, so peer_ is the raw end of that same
    // connection. The engine is keyed here so that OpenPreset can hand over an engine that already
    // holds kKey and kIv.
    void SetUp() override {
        ASSERT_TRUE(channel_.CreateSocket(SOCK_STREAM));
        ASSERT_TRUE(channel_.ConnectTarget("127.0.0.1", listener_.Port()));
        peer_ = listener_.Accept();
        ASSERT_GE(peer_, 0);
        engine_.SetKeyHex(kKey);
        engine_.SetIvHex(kIv);
    }
    // PeerHangsUp sets peer_ to -1, so the descriptor is never closed twice.
    void TearDown() override {
        if (peer_ >= 0) {
            ::close(peer_);
        }
    }
    // PresetKey with engine_ opens without any handshake bytes; the channel uses the engine's
    // existing key and iv.
    void OpenPreset() { ASSERT_TRUE(channel_.OpenChannel(PresetKey, &engine_, nullptr)); }
    bool PeerSends(const Bytes& bytes) const { return WriteAll(peer_, bytes.data(), bytes.size()); }
    // A short read or end of stream gives an empty vector, so the caller's comparison fails
    // instead of checking a partly filled buffer.
    Bytes PeerReads(std::size_t n) const {
        Bytes bytes(n);
        return ReadExactly(peer_, bytes.data(), n) ? bytes : Bytes{};
    }
    // True when nothing at all has arrived at the peer.
    bool PeerGotNothing() const {
        std::uint8_t byte = 0;
        // With MSG_DONTWAIT the call returns at once. EAGAIN means the connection is open and
        // empty. A received byte or an end of stream (a return of 0) both give false.
        return ::recv(peer_, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    // Setting peer_ to -1 tells TearDown the descriptor is already closed.
    void PeerHangsUp() {
        ::close(peer_);
        peer_ = -1;
    }

    TcpListener listener_;
    SecureChannel channel_;
    CipherEngine engine_;
    int peer_ = -1;
};

// OpenChannel blocks until the wrapped key arrives, so it runs on another thread while this thread
// plays the server's part of the handshake.
TEST_F(RawPeerTest, RequestSessionKeySendsItsPublicKeyAndTakesTheWrappedKey) {
    auto opened = std::async(std::launch::async, [this] {
        return channel_.OpenChannel(RequestSessionKey, nullptr, nullptr);
    });
    // The offer is 321 bytes: 320 characters of public key text and a terminating zero byte.
    const Bytes offer = PeerReads(SecureChannel::kPublicKeyMessageSize);
    ASSERT_EQ(offer.size(), 321U);
    EXPECT_EQ(offer[320], 0);
    const std::string publicText(offer.begin(), offer.begin() + 320);
    EXPECT_EQ(publicText.substr(0, 58),
              "30819D300D06092A864886F70D010101050003818B0030818702818100");

    CipherEngine server;
    // Wraps the 64 hex characters of key followed by iv under the offered public key. The result
    // is 256 characters, and the trailing zero makes the reply 257 bytes.
    const std::string wrapped = server.EncryptToPeer(publicText, std::string(kKey) + kIv);
    ASSERT_EQ(wrapped.size(), 256U);
    Bytes reply(wrapped.begin(), wrapped.end());
    reply.push_back(0);
    ASSERT_TRUE(PeerSends(reply));
    // The handshake can only finish after the reply is sent. Once it has, the channel's engine
    // must hold exactly the key and iv that were wrapped.
    ASSERT_TRUE(opened.get());
    EXPECT_EQ(channel_.Engine()->GetKeyHex(), kKey);
    EXPECT_EQ(channel_.Engine()->GetIvHex(), kIv);

    // Blocks are now AES-CFB under that key, each from the iv.
    const Bytes record = Record(68, 1);
    // Unframed, so the peer receives exactly 68 bytes with no length prefix.
    ASSERT_TRUE(channel_.SendBlock(record.data(), record.size(), false));
    EXPECT_EQ(PeerReads(68), Encrypt(record));
}

// Sends the same record twice and expects identical ciphertext, which shows that each block starts
// again from the iv. The framed form adds only the 4-byte prefix, even for a 5000-byte block.
TEST_F(RawPeerTest, EqualBlocksGiveEqualCiphertextAndTheLengthIsPlain) {
    OpenPreset();
    const Bytes record = Record(68, 7);
    ASSERT_TRUE(channel_.SendBlock(record.data(), 68, false));
    ASSERT_TRUE(channel_.SendBlock(record.data(), 68, false));
    const Bytes first = PeerReads(68);
    EXPECT_EQ(first, PeerReads(68));
    EXPECT_NE(first, record);
    // Framed: 4-byte little-endian length, then the same ciphertext.
    ASSERT_TRUE(channel_.SendBlock(record.data(), 68, true));
    EXPECT_EQ(PeerReads(72), Frame(record));
    // Larger than the channel's buffers.
    const Bytes big = Record(5000, 3);
    ASSERT_TRUE(channel_.SendBlock(big.data(), big.size(), true));
    EXPECT_EQ(PeerReads(5004), Frame(big));
}

TEST_F(RawPeerTest, UnframedReceiveDecryptsSmallAndLargeBlocks) {
    OpenPreset();
    // Covers one byte, one record, 2048 and one byte more, and a block much larger than the
    // others.
    for (const std::size_t n : {1U, 68U, 2048U, 2049U, 70000U}) {
        const Bytes record = Record(n, 5);
        // The write runs on its own thread because 70000 bytes can exceed the socket buffers, so
        // WriteAll may block until ReceiveBlock drains them.
        std::thread sender([&] { PeerSends(Encrypt(record)); });
        Bytes received(n);
        EXPECT_TRUE(channel_.ReceiveBlock(received.data(), n, false, false)) << n;
        sender.join();
        EXPECT_EQ(received, record) << n;
    }
}

// Modes 4 and -1 are both refused with SOCKERR_BAD_MODE, and the mode stays PlainMode. PresetKey
// with a null engine still succeeds. Neither PresetKey nor PlainMode puts any byte on the wire.
TEST_F(RawPeerTest, BadModeFailsAndPresetAndPlainModesSendNothing) {
    EXPECT_FALSE(channel_.OpenChannel(4, nullptr, nullptr));
    EXPECT_EQ(GetSocketError(), SOCKERR_BAD_MODE);
    EXPECT_FALSE(channel_.OpenChannel(-1, nullptr, nullptr));
    EXPECT_EQ(GetSocketError(), SOCKERR_BAD_MODE);
    EXPECT_EQ(channel_.GetChannelMode(), PlainMode);
    EXPECT_TRUE(channel_.OpenChannel(PresetKey, nullptr, nullptr));
    EXPECT_NE(channel_.Engine(), nullptr) << "the channel made its own engine";
    EXPECT_TRUE(channel_.OpenChannel(PlainMode, nullptr, nullptr));
    EXPECT_TRUE(PeerGotNothing());
    EXPECT_TRUE(channel_.IsOpen());
}

// In PlainMode the framed flag adds no prefix and the queue flag has no effect, so the queue is
// never allocated and its capacity stays 0.
TEST_F(RawPeerTest, PlainModeSendsNoPrefixAndIgnoresQueueing) {
    ASSERT_TRUE(channel_.OpenChannel(PlainMode, nullptr, nullptr));
    const Bytes record = Record(10, 0);
    ASSERT_TRUE(channel_.SendBlock(record.data(), record.size(), true));
    EXPECT_EQ(PeerReads(10), record);
    EXPECT_TRUE(PeerGotNothing());
    ASSERT_TRUE(PeerSends(record));
    Bytes back(10);
    ASSERT_TRUE(channel_.ReceiveBlock(back.data(), 10, true, true));
    EXPECT_EQ(back, record);
    EXPECT_EQ(channel_.QueueCapacity(), 0U);
}

// A queued receive decrypts whole frames into a queue and serves reads that cross frame
// boundaries. The three frames hold 2, 0 and 5 bytes, so 7 are queued. A 3-byte peek leaves all 7,
// a 3-byte read leaves 4, and a 4-byte read empties the queue.
TEST_F(RawPeerTest, QueuedReceiveSplitsAndJoinsFrames) {
    OpenPreset();
    const Bytes two = Record(2, 10);
    const Bytes five = Record(5, 20);
    // An empty frame between them adds nothing.
    Bytes wire = Frame(two);
    const Bytes empty = Frame({});
    const Bytes fiveFrame = Frame(five);
    wire.insert(wire.end(), empty.begin(), empty.end());
    wire.insert(wire.end(), fiveFrame.begin(), fiveFrame.end());
    ASSERT_TRUE(PeerSends(wire));
    const Bytes all = {two[0], two[1], five[0], five[1], five[2], five[3], five[4]};

    Bytes three(3);
    ASSERT_TRUE(channel_.ReceiveBlock(three.data(), 3, true, true));
    EXPECT_EQ(three, Bytes(all.begin(), all.begin() + 3));
    EXPECT_EQ(channel_.QueuedBytes(), 7U) << "a peek leaves everything queued";
    ASSERT_TRUE(channel_.ReceiveBlock(three.data(), 3, true, false));
    EXPECT_EQ(three, Bytes(all.begin(), all.begin() + 3));
    EXPECT_EQ(channel_.QueuedBytes(), 4U);
    Bytes four(4);
    ASSERT_TRUE(channel_.ReceiveBlock(four.data(), 4, true, false));
    EXPECT_EQ(four, Bytes(all.begin() + 3, all.end()));
    // Frames this small leave the queue at its first capacity.
    EXPECT_EQ(channel_.QueueCapacity(), SecureChannel::kFirstQueueCapacity);
}

// Plaintext left in the queue belongs to its connection: a new OpenChannel,
// a close and a new connection each drop it.
TEST_F(RawPeerTest, QueuedBytesNeverOutliveTheirConnection) {
    const Bytes old = Record(7, 1);
    const Bytes fresh = Record(3, 90);
    Bytes three(3);
    // Writes the 7-byte frame and takes 3 bytes, leaving 4 queued. Frame(old) is built twice, but
    // both calls give the same bytes because Encrypt restarts from the iv.
    const auto leaveFourQueued = [&](int peer) {
        ASSERT_TRUE(WriteAll(peer, Frame(old).data(), Frame(old).size()));
        ASSERT_TRUE(channel_.ReceiveBlock(three.data(), 3, true, false));
        ASSERT_EQ(channel_.QueuedBytes(), 4U);
    };
    // Closes the raw peer, then makes a new socket on the same channel object and connects it
    // again, without calling OpenChannel.
    const auto reconnect = [&] {
        ::close(peer_);
        EXPECT_TRUE(channel_.CreateSocket(SOCK_STREAM));
        EXPECT_TRUE(channel_.ConnectTarget("127.0.0.1", listener_.Port()));
        peer_ = listener_.Accept();
    };

    OpenPreset();
    leaveFourQueued(peer_);
    OpenPreset();
    EXPECT_EQ(channel_.QueuedBytes(), 0U) << "opened anew";
    ASSERT_TRUE(PeerSends(Frame(fresh)));
    ASSERT_TRUE(channel_.ReceiveBlock(three.data(), 3, true, false));
    EXPECT_EQ(three, fresh);

    leaveFourQueued(peer_);
    channel_.CloseSocket();
    // After CloseSocket a receive fails, and the 4 leftover bytes are gone as well.
    EXPECT_FALSE(channel_.ReceiveBlock(three.data(), 3, true, false)) << "closed";
    EXPECT_EQ(channel_.QueuedBytes(), 0U);

    reconnect();
    ASSERT_GE(peer_, 0);
    leaveFourQueued(peer_);
    // If the 4 bytes from the old connection survived, they would come out before the fresh frame
    // and the final comparison would fail.
    reconnect();  // without a new OpenChannel
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(PeerSends(Frame(fresh)));
    ASSERT_TRUE(channel_.ReceiveBlock(three.data(), 3, true, false));
    EXPECT_EQ(three, fresh) << "a new connection hands out its own bytes only";
}

// Takes 50 bytes of a 100-byte frame, then asks for 60050 bytes: the 50 still queued plus the
// whole 60000-byte frame. That forces the queue to grow, and the test expects it to end at 100000
// with the bytes still in order.
TEST_F(RawPeerTest, LargeFrameDoublesTheQueueAndKeepsOrder) {
    OpenPreset();
    const Bytes head = Record(100, 1);
    const Bytes large = Record(60000, 2);
    // Both frames are written from another thread because the 60004-byte frame can fill the socket
    // buffers before the channel starts reading.
    std::thread sender([&] {
        PeerSends(Frame(head));
        PeerSends(Frame(large));
    });
    Bytes first(50);
    ASSERT_TRUE(channel_.ReceiveBlock(first.data(), 50, true, false));
    // 50 bytes still queued; the next frame needs 60050 of at most 49999.
    Bytes rest(60050);
    ASSERT_TRUE(channel_.ReceiveBlock(rest.data(), rest.size(), true, false));
    sender.join();
    EXPECT_EQ(channel_.QueueCapacity(), 100000U);
    Bytes expected(head.begin() + 50, head.end());
    expected.insert(expected.end(), large.begin(), large.end());
    EXPECT_EQ(rest, expected);
}

// The most address space the process has held so far, in KiB (VmPeak).
std::size_t PeakAddressSpaceKiB() {
    // The VmPeak line looks like "VmPeak:   123456 kB". substr(7) keeps the spaces and the number;
    // stoul skips leading whitespace and stops at " kB". The function returns 0 when the line is
    // missing, which the test rejects.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmPeak:", 0) == 0) {
            return std::stoul(line.substr(7));
        }
    }
    return 0;
}

// The prefix 0xFFFFFFFF claims 4294967295 bytes, but only 10 arrive before the peer closes. The
// receive must fail, close the socket and leave nothing queued. The peak may grow by less than
// 1024·1024 KiB (1 GiB), far below the claimed length.
TEST_F(RawPeerTest, HugeLengthPrefixFailsAndClosesWithoutAllocatingIt) {
    OpenPreset();
    const std::size_t peakBefore = PeakAddressSpaceKiB();
    ASSERT_GT(peakBefore, 0U);
    // Claims 4 GiB - 1, sends 10 bytes, hangs up.
    ASSERT_TRUE(PeerSends({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    PeerHangsUp();
    std::uint8_t byte = 0;
    EXPECT_FALSE(channel_.ReceiveBlock(&byte, 1, true, false));
    EXPECT_FALSE(channel_.IsOpen());
    EXPECT_EQ(channel_.QueuedBytes(), 0U);
    // Memory grows with what arrives, not with what the prefix claims: an
    // area for the claimed length, even one never written, would show here.
    EXPECT_LT(PeakAddressSpaceKiB() - peakBefore, 1024U * 1024U);
}

// Only 30 of the 68 ciphertext bytes arrive before the peer closes, so the exact-length read
// cannot finish.
TEST_F(RawPeerTest, PeerClosingMidBlockFailsAndClosesTheSocket) {
    OpenPreset();
    const Bytes cipher = Encrypt(Record(68, 0));
    ASSERT_TRUE(PeerSends(Bytes(cipher.begin(), cipher.begin() + 30)));
    PeerHangsUp();
    Bytes record(68);
    EXPECT_FALSE(channel_.ReceiveBlock(record.data(), 68, false, false));
    EXPECT_FALSE(channel_.IsOpen());
}

// 40 bytes means the 4-byte prefix plus 36 of the 68 ciphertext bytes.
TEST_F(RawPeerTest, PeerClosingMidFrameFailsAndClosesTheSocket) {
    OpenPreset();
    const Bytes frame = Frame(Record(68, 0));
    ASSERT_TRUE(PeerSends(Bytes(frame.begin(), frame.begin() + 40)));
    PeerHangsUp();
    Bytes record(68);
    EXPECT_FALSE(channel_.ReceiveBlock(record.data(), 68, true, false));
    EXPECT_FALSE(channel_.IsOpen());
}

// 100 bytes is less than the 257-byte wrapped key reply, and then the stream ends.
TEST_F(RawPeerTest, PeerClosingMidHandshakeFailsAndClosesTheSocket) {
    auto opened = std::async(std::launch::async, [this] {
        return channel_.OpenChannel(RequestSessionKey, nullptr, nullptr);
    });
    ASSERT_EQ(PeerReads(321).size(), 321U);
    ASSERT_TRUE(PeerSends(Bytes(100, 'A')));
    PeerHangsUp();
    EXPECT_FALSE(opened.get());
    EXPECT_FALSE(channel_.IsOpen());
}

// The reply is 257 bytes, the right length, but it does not decrypt under the channel's private
// key. The error is read inside the task, straight after the call on the thread that made it.
TEST_F(RawPeerTest, WrappedKeyThatDoesNotDecryptFailsTheHandshake) {
    auto opened = std::async(std::launch::async, [this] {
        const bool result = channel_.OpenChannel(RequestSessionKey, nullptr, nullptr);
        return std::make_pair(result, GetSocketError());
    });
    ASSERT_EQ(PeerReads(321).size(), 321U);
    Bytes garbage(256, 'A');
    garbage.push_back(0);
    ASSERT_TRUE(PeerSends(garbage));
    const auto [result, error] = opened.get();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, EPROTO);
    EXPECT_TRUE(channel_.IsOpen()) << "a cryptographic failure leaves the socket open";

    // No block goes out or comes in under the engine's undefined key.
    const Bytes record = Record(2, 0);
    EXPECT_FALSE(channel_.SendBlock(record.data(), record.size(), false));
    EXPECT_EQ(GetSocketError(), ENOTCONN);
    EXPECT_TRUE(PeerGotNothing());
    ASSERT_TRUE(PeerSends(Encrypt(Record(68, 0))));
    Bytes received(68);
    EXPECT_FALSE(channel_.ReceiveBlock(received.data(), received.size(), false, false));
    EXPECT_EQ(GetSocketError(), ENOTCONN);
}

// The peer offers a key generated at 512 bits, zero-padded to the 321-byte message size.
// SendSessionKey reads it and fails with EPROTO. SetSocketError(0) first ensures that EPROTO comes
// from this call.
TEST_F(RawPeerTest, SendSessionKeyRefusesAPeerKeyOfAnotherSize) {
    CipherEngine peerEngine;
    std::string privateText;
    std::string publicText;
    ASSERT_TRUE(peerEngine.GenerateKeyPair(512, privateText, publicText));
    Bytes offer(321, 0);
    std::memcpy(offer.data(), publicText.data(), publicText.size());
    ASSERT_TRUE(PeerSends(offer));
    SetSocketError(0);
    EXPECT_FALSE(channel_.OpenChannel(SendSessionKey, nullptr, nullptr));
    EXPECT_EQ(GetSocketError(), EPROTO);
    EXPECT_TRUE(PeerGotNothing()) << "a cut or padded wrapped key is never sent";
}

// Two channels on loopback, the server side taking over the accepted socket.
struct ChannelPair {
    TcpListener listener;
    SecureChannel console;
    SecureChannel server;

    // Each side's OpenChannel waits for the other's message, so the server's runs on another
    // thread while the console's runs here. The pair counts as open only if both succeed.
    bool Open(int consoleMode = RequestSessionKey, int serverMode = SendSessionKey) {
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

// Twenty rounds: the console sends 68-byte unframed blocks and the server answers with framed
// 120-byte blocks. Both directions use the exchanged key, which must be identical on both sides.
TEST(SecureChannelPairTest, KeyExchangeThenRecordsBothWays) {
    ChannelPair pair;
    ASSERT_TRUE(pair.Open());
    EXPECT_EQ(pair.console.Engine()->GetKeyHex(), pair.server.Engine()->GetKeyHex());
    EXPECT_EQ(pair.console.Engine()->GetIvHex(), pair.server.Engine()->GetIvHex());
    for (int i = 0; i < 20; ++i) {
        const Bytes request = Record(68, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(pair.console.SendBlock(request.data(), request.size(), false));
        Bytes atServer(68);
        ASSERT_TRUE(pair.server.ReceiveBlock(atServer.data(), 68, false, false));
        EXPECT_EQ(atServer, request);
        const Bytes reply = Record(120, static_cast<std::uint8_t>(i + 100));
        ASSERT_TRUE(pair.server.SendBlock(reply.data(), reply.size(), true));
        Bytes atConsole(120);
        ASSERT_TRUE(pair.console.ReceiveBlock(atConsole.data(), 120, true, false));
        EXPECT_EQ(atConsole, reply);
    }
}

// The server sends frames of 2, 0 and 5 bytes, with the empty one sent from a null pointer. The
// console peeks 3 bytes, then reads all 7 at once across the frame boundaries.
TEST(SecureChannelPairTest, QueuedReceiveOverTheExchangedKey) {
    ChannelPair pair;
    ASSERT_TRUE(pair.Open());
    const Bytes two = Record(2, 1);
    const Bytes five = Record(5, 2);
    ASSERT_TRUE(pair.server.SendBlock(two.data(), 2, true));
    ASSERT_TRUE(pair.server.SendBlock(nullptr, 0, true));
    ASSERT_TRUE(pair.server.SendBlock(five.data(), 5, true));
    Bytes all(7);
    ASSERT_TRUE(pair.console.ReceiveBlock(all.data(), 3, true, true));
    ASSERT_TRUE(pair.console.ReceiveBlock(all.data(), 7, true, false));
    EXPECT_EQ(all, Bytes({two[0], two[1], five[0], five[1], five[2], five[3], five[4]}));
    EXPECT_EQ(pair.console.QueuedBytes(), 0U);
}

// The session client's pattern: the receive thread reads while another
// thread sends, on the same channel, with the peer echoing.
TEST(SecureChannelThreadTest, OneSenderAndOneReceiverAtOnce) {
    ChannelPair pair;
    ASSERT_TRUE(pair.Open());
    constexpr int kRecords = 500;
    // Echoes each 68-byte block until a receive or send fails. That only happens after the console
    // closes its socket, which is why the echo thread is joined last.
    std::thread echo([&] {
        Bytes record(68);
        while (pair.server.ReceiveBlock(record.data(), 68, false, false) &&
               pair.server.SendBlock(record.data(), 68, false)) {
        }
    });
    std::thread sender([&] {
        for (int i = 0; i < kRecords; ++i) {
            const Bytes record = Record(68, static_cast<std::uint8_t>(i));
            if (!pair.console.SendBlock(record.data(), 68, false)) {
                break;
            }
        }
    });
    int good = 0;
    for (int i = 0; i < kRecords; ++i) {
        Bytes record(68);
        if (!pair.console.ReceiveBlock(record.data(), 68, false, false)) {
            break;
        }
        // good counts only blocks equal to the i-th one sent, so the check covers both content and
        // order.
        good += record == Record(68, static_cast<std::uint8_t>(i)) ? 1 : 0;
    }
    sender.join();
    pair.console.CloseSocket();
    echo.join();
    EXPECT_EQ(good, kRecords);
}

// The 100 ms timeout shows the receive is really blocked. CloseSocket from this thread must then
// end it within 5 s with a failure.
TEST(SecureChannelThreadTest, CloseFromAnotherThreadEndsABlockedReceive) {
    ChannelPair pair;
    ASSERT_TRUE(pair.Open());
    auto blocked = std::async(std::launch::async, [&] {
        Bytes record(68);
        return pair.console.ReceiveBlock(record.data(), 68, true, false);
    });
    ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    pair.console.CloseSocket();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
}

}  // namespace
