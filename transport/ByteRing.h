#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A first-in first-out byte queue in a ring of fixed capacity: a read index
// and a write index into one area. It holds at most capacity - 1 bytes (one
// position always stays free, so equal indices mean empty). Put and Get wrap
// around the end of the area and are all-or-nothing.
//
// Not thread-safe: one owner at a time. Nothing throws: when the area cannot
// be allocated the ring has capacity 0 and every Put fails.
class ByteRing {
public:
    explicit ByteRing(std::size_t capacity);
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    std::size_t Capacity() const { return capacity_; }
    std::size_t Used() const;

    // Appends n bytes; appends nothing and fails when n + Used() > capacity - 1.
    bool Put(const void* data, std::size_t n);
    // Copies the n oldest bytes into out, removing them unless peek is set;
    // fails (copying nothing) when fewer than n are held.
    bool Get(void* out, std::size_t n, bool peek);

    // Drops every byte held; the capacity stays.
    void Clear() { read_ = write_ = 0; }

    // Moves the contents, in order, into a new area of newCapacity bytes.
    // Fails, leaving the ring as it was, when the contents would not fit or
    // the area cannot be allocated.
    bool Grow(std::size_t newCapacity);

private:
    std::unique_ptr<std::uint8_t[]> area_;
    std::size_t capacity_ = 0;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
};
