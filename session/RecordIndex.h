#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "session/CSessionRecord.h"

// Hash for text keys that also answers a string_view, so a lookup needs no
// copy of the text it looks for.
struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// The records of one list by one of their keys, so a lookup takes no walk.
// Several records may share a key (every entry made without a code has the
// empty one); per key they are kept in list order, oldest first, so First()
// answers what a walk from the head would find. The index borrows the
// records: the list owns them and keeps the index in step.
template <typename Key, typename Hash = std::hash<Key>>
class RecordIndex {
public:
    // Adds the record under key at its place in list order (by Sequence()).
    void Insert(const Key& key, CSessionRecord* record) {
        Bucket& bucket = buckets_[key];
        if (bucket.first == nullptr) {
            bucket.first = record;
            return;
        }
        // Appending is the usual case: the newest record goes last.
        if (bucket.first->Sequence() > record->Sequence()) {
            std::swap(bucket.first, record);
        }
        auto place = std::upper_bound(bucket.rest.begin(), bucket.rest.end(), record->Sequence(),
                                      [](std::uint64_t sequence, const CSessionRecord* other) {
                                          return sequence < other->Sequence();
                                      });
        bucket.rest.insert(place, record);
    }

    // Drops the record from key; nothing when it is not there.
    template <typename K>
    void Erase(const K& key, const CSessionRecord* record) {
        const auto found = buckets_.find(key);
        if (found == buckets_.end()) {
            return;
        }
        Bucket& bucket = found->second;
        if (bucket.first == record) {
            if (bucket.rest.empty()) {
                buckets_.erase(found);
                return;
            }
            bucket.first = bucket.rest.front();
            bucket.rest.erase(bucket.rest.begin());
        } else {
            std::erase(bucket.rest, record);
        }
        if (bucket.rest.empty()) {
            bucket.rest.shrink_to_fit();
        }
    }

    // The oldest record with the key, or null.
    template <typename K>
    CSessionRecord* First(const K& key) const {
        const auto found = buckets_.find(key);
        return found == buckets_.end() ? nullptr : found->second.first;
    }

    std::size_t KeyCount() const { return buckets_.size(); }

private:
    // Most keys belong to one record: that one is kept without an allocation.
    struct Bucket {
        CSessionRecord* first = nullptr;
        std::vector<CSessionRecord*> rest;
    };
    std::unordered_map<Key, Bucket, Hash, std::equal_to<>> buckets_;
};
