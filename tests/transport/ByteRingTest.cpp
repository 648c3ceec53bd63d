/*
 * Checks ByteRing as a fixed-capacity circular byte buffer. The tests cover its capacity rule, the
 * all-or-nothing Put, byte order when reads and writes wrap around the end, a peeking Get, and a
 * Grow that keeps wrapped contents in order. The data comes from Sequence runs, so comparing what
 * is read back with what was written shows any loss or reordering.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "transport/ByteRing.h"

namespace {

// The values count up from first and wrap past 255, because iota increments an std::uint8_t.
std::vector<std::uint8_t> Sequence(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(ByteRingTest, HoldsAtMostCapacityMinusOneAndPutIsAllOrNothing) {
    ByteRing ring(8);
    const auto seven = Sequence(7, 1);
    // A ring of 8 holds at most 7 bytes, so an 8-byte Put fails and leaves the ring empty.
    EXPECT_FALSE(ring.Put(Sequence(8, 1).data(), 8));
    EXPECT_EQ(ring.Used(), 0U);
    ASSERT_TRUE(ring.Put(seven.data(), 7));
    EXPECT_EQ(ring.Used(), 7U);
    const std::uint8_t one = 99;
    EXPECT_FALSE(ring.Put(&one, 1));
    EXPECT_EQ(ring.Used(), 7U);
    std::vector<std::uint8_t> out(7);
    ASSERT_TRUE(ring.Get(out.data(), 7, false));
    EXPECT_EQ(out, seven);
}

TEST(ByteRingTest, GetAndPutWrapAroundTheEndInOrder) {
    ByteRing ring(10);
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> taken;
    std::uint8_t next = 0;
    // Uneven pieces move the indices across the end of the area many times.
    for (int round = 0; round < 40; ++round) {
        // Piece sizes cycle through 1 to 7 and take sizes through 1 to 5, so the write and read
        // positions cross the end at different rates. A piece goes in only if it fits in the 9
        // usable bytes.
        const std::size_t n = static_cast<std::size_t>(round % 7 + 1);
        if (ring.Used() + n <= 9) {
            const auto piece = Sequence(n, next);
            // The cast keeps next wrapping exactly as the Sequence values do.
            next = static_cast<std::uint8_t>(next + n);
            ASSERT_TRUE(ring.Put(piece.data(), n));
            all.insert(all.end(), piece.begin(), piece.end());
        }
        const std::size_t take =
            std::min<std::size_t>(ring.Used(), static_cast<std::size_t>(round % 5 + 1));
        std::vector<std::uint8_t> out(take);
        ASSERT_TRUE(ring.Get(out.data(), take, false));
        taken.insert(taken.end(), out.begin(), out.end());
    }
    std::vector<std::uint8_t> rest(ring.Used());
    ASSERT_TRUE(ring.Get(rest.data(), rest.size(), false));
    taken.insert(taken.end(), rest.begin(), rest.end());
    EXPECT_EQ(taken, all);
}

TEST(ByteRingTest, PeekLeavesTheBytesAndShortGetFails) {
    ByteRing ring(16);
    const auto bytes = Sequence(5, 10);
    ASSERT_TRUE(ring.Put(bytes.data(), 5));
    std::vector<std::uint8_t> out(6, 0);
    // Asking for 6 of the 5 stored bytes fails without touching out, which the zeros checked below
    // show.
    EXPECT_FALSE(ring.Get(out.data(), 6, false));
    EXPECT_EQ(out, std::vector<std::uint8_t>(6, 0));
    // True peeks: 3 bytes are copied out but Used stays at 5.
    ASSERT_TRUE(ring.Get(out.data(), 3, true));
    EXPECT_EQ(ring.Used(), 5U);
    ASSERT_TRUE(ring.Get(out.data(), 5, false));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5), bytes);
    EXPECT_EQ(ring.Used(), 0U);
}

TEST(ByteRingTest, GrowKeepsWrappedContentsInOrder) {
    ByteRing ring(8);
    const auto first = Sequence(6, 0);
    ASSERT_TRUE(ring.Put(first.data(), 6));
    std::vector<std::uint8_t> out(4);
    // Taking 4 of the 6 bytes moves the read position to 4, so the next Put of 5 runs past the end
    // of the area.
    ASSERT_TRUE(ring.Get(out.data(), 4, false));
    const auto second = Sequence(5, 6);
    ASSERT_TRUE(ring.Put(second.data(), 5));  // wraps: 4, 5 at the end, 6..10 from the start
    EXPECT_FALSE(ring.Grow(7));               // 7 bytes need a capacity of 8
    ASSERT_TRUE(ring.Grow(16));
    EXPECT_EQ(ring.Capacity(), 16U);
    const auto more = Sequence(8, 11);
    ASSERT_TRUE(ring.Put(more.data(), 8));
    std::vector<std::uint8_t> all(15);
    // The 7 old bytes plus 8 new ones make 15, one below the new capacity of 16, and they read
    // back as 4 to 18 in order.
    ASSERT_TRUE(ring.Get(all.data(), 15, false));
    EXPECT_EQ(all, Sequence(15, 4));
}

}  // namespace
