/*
 * Ring arithmetic over one area: Used derives the count from the two indices, Put and Get copy in
 * at most two pieces split at the area's end, and Grow drains the contents through Get into a new
 * area.
 */
#include "transport/ByteRing.h"

#include <algorithm>
#include <cstring>
#include <new>

ByteRing::ByteRing(std::size_t capacity)
    : area_(capacity > 0 ? new (std::nothrow) std::uint8_t[capacity] : nullptr),
      capacity_(area_ ? capacity : 0) {}

std::size_t ByteRing::Used() const {
    // Once write has wrapped behind read, the count is read to the end plus the start up to write:
    // capacity 8, read 6, write 2 gives 8 - 6 + 2 = 4.
    return write_ >= read_ ? write_ - read_ : capacity_ - read_ + write_;
}

bool ByteRing::Put(const void* data, std::size_t n) {
    if (capacity_ == 0 || n > capacity_ - 1 - Used()) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Capacity 8, write 6, n 4: two bytes go at 6, two at 0, and write becomes (6 + 4) % 8 = 2.
    const std::size_t first = std::min(n, capacity_ - write_);
    if (first > 0) {
        std::memcpy(area_.get() + write_, bytes, first);
    }
    if (n > first) {
        std::memcpy(area_.get(), bytes + first, n - first);
    }
    write_ = (write_ + n) % capacity_;
    return true;
}

bool ByteRing::Get(void* out, std::size_t n, bool peek) {
    if (n > Used()) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    const std::size_t first = std::min(n, capacity_ - read_);
    std::memcpy(bytes, area_.get() + read_, first);
    if (n > first) {
        std::memcpy(bytes + first, area_.get(), n - first);
    }
    if (!peek) {
        read_ = (read_ + n) % capacity_;
    }
    return true;
}

bool ByteRing::Grow(std::size_t newCapacity) {
    const std::size_t used = Used();
    if (newCapacity <= used) {
        return false;
    }
    std::unique_ptr<std::uint8_t[]> area(new (std::nothrow) std::uint8_t[newCapacity]);
    if (!area) {
        return false;
    }
    if (used > 0) {
        // Drained oldest first, so in the new area the contents run from 0 up to used.
        Get(area.get(), used, false);
    }
    area_ = std::move(area);
    capacity_ = newCapacity;
    read_ = 0;
    write_ = used;
    return true;
}
