#pragma once

// A cache of values that may be large, bounded by the bytes they hold: when a
// new value makes the total exceed the bound, the values used least recently
// go first (the new one always stays, even alone above the bound). Meant for
// a few dozen entries: keys are found by a linear search, so they need only
// equality. Not for use from two threads at once.

#include <algorithm>
#include <cstddef>
#include <list>
#include <utility>

namespace wendrel {

template <class Key, class Value>
class LruCache {
public:
    explicit LruCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // The value under the key, now the most recently used; nullptr when there
    // is none. The pointer stays valid until the value is let go.
    Value* find(const Key& key) {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
        if (it == entries_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it);
        return &entries_.front().value;
    }

    // Puts a value of the given size under the key (replacing what was
    // there), then lets the least recently used other values go until the
    // total fits the bound.
    Value& put(const Key& key, Value value, std::size_t bytes) {
        erase(key);
        entries_.push_front(Entry{key, std::move(value), bytes});
        bytes_ += bytes;
        while (bytes_ > max_bytes_ && entries_.size() > 1) {
            bytes_ -= entries_.back().bytes;
            entries_.pop_back();
        }
        return entries_.front().value;
    }

    void erase(const Key& key) {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
        if (it == entries_.end()) return;
        bytes_ -= it->bytes;
        entries_.erase(it);
    }

    // Every value, the most recently used first (their use not counted).
    template <class F>
    void for_each(F&& f) {
        for (Entry& e : entries_) f(e.value);
    }

    void clear() {
        entries_.clear();
        bytes_ = 0;
    }

    std::size_t bytes() const { return bytes_; }
    std::size_t size() const { return entries_.size(); }
    std::size_t max_bytes() const { return max_bytes_; }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t bytes;
    };
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::list<Entry> entries_;
};

}  // namespace wendrel
