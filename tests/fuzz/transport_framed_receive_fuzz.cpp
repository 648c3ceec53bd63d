// Framed blocks from the network: a length prefix and ciphertext, any number
// of them, read through the channel's queued receive (and its unqueued one).
// Input: byte 0 picks the block size asked for, byte 1 the flags, the rest is
// what the peer sends before it hangs up.
//
// Must hold for every input: no crash, no overrun, no unbounded allocation
// (a prefix may claim up to 4 GiB); the queue only ever hands out what was
// put into it.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/SecureChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Whatever the peer sends must fit the socket pair's buffer at once.
    if (size < 2 || size > 65536) {
        return 0;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    int one = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
    const std::uint8_t* wire = data + 2;
    const std::size_t wireSize = size - 2;
    for (std::size_t sent = 0; sent < wireSize;) {
        const ssize_t n = ::send(fds[1], wire + sent, wireSize - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return 0;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);

    CipherEngine engine;
    engine.SetKeyHex("2B7E151628AED2A6ABF7158809CF4F3C");
    engine.SetIvHex("000102030405060708090A0B0C0D0E0F");
    SecureChannel channel;
    if (!channel.AdoptSocket(fds[0]) || !channel.OpenChannel(PresetKey, &engine, nullptr)) {
        return 0;
    }
    const std::size_t blockSize = 1 + data[0] * 37U;  // 1 .. 9436: both buffer paths
    const bool queued = (data[1] & 1) == 0;
    const bool peekFirst = (data[1] & 2) != 0;
    std::vector<std::uint8_t> block(blockSize);
    std::size_t taken = 0;
    for (int round = 0; round < 256; ++round) {
        if (peekFirst && queued && !channel.ReceiveBlock(block.data(), blockSize, true, true)) {
            break;
        }
        if (!channel.ReceiveBlock(block.data(), blockSize, queued, false)) {
            break;
        }
        taken += blockSize;
    }
    // Plaintext handed out never exceeds the ciphertext that arrived.
    if (taken > wireSize) {
        std::abort();
    }
    return 0;
}
