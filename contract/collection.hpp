// Ordered, 1-based collection as the host's collections behave, with optional keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "types.hpp"

namespace ombrisk {

template <class T>
class Collection {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    Collection() = default;
    Collection(std::initializer_list<T> items) : items_(items) {}
    Collection(const Collection& other) : items_(other.items_), keys_(CopyOf(other.keys_)) {}
    Collection& operator=(const Collection& other) {
        if (this != &other) {
            items_ = other.items_;
            keys_ = CopyOf(other.keys_);
        }
        return *this;
    }
    Collection(Collection&&) noexcept = default;
    Collection& operator=(Collection&&) noexcept = default;

    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }

    // 1-based; outside the range fails as the automation collections do.
    const T& Item(std::int32_t index1) const {
        if (index1 < 1 || index1 > Count())
            throw Error(err::SubscriptOutOfRange, u"Collection", u"Subscript out of range");
        return items_[static_cast<std::size_t>(index1 - 1)];
    }
    T& Item(std::int32_t index1) {
        return const_cast<T&>(static_cast<const Collection&>(*this).Item(index1));
    }

    const T& Item(const Text& key) const {
        if (keys_)
            if (auto it = keys_->find(key); it != keys_->end()) return items_[it->second];
        throw Error(err::InvalidProcedureCall, u"Collection", u"Invalid procedure call or argument");
    }
    bool HasKey(const Text& key) const { return keys_ && keys_->count(key) != 0; }
    bool Keyed() const { return keys_ != nullptr; }  // some item was added under a key
    // The key an item was added under, or "" when none.
    Text KeyOf(std::int32_t index1) const {
        if (keys_)
            for (const auto& [k, i] : *keys_)
                if (static_cast<std::int32_t>(i) == index1 - 1) return k;
        return Text();
    }

    void Add(T item) { items_.push_back(std::move(item)); }
    // A key that is already taken fails, as the host's keyed collections do.
    void Add(T item, const Text& key) {
        if (HasKey(key))
            throw Error(err::DuplicateKey, u"Collection", u"This key is already associated with an element of this collection");
        if (!keys_) keys_ = std::make_unique<Keys>();
        keys_->emplace(key, items_.size());
        items_.push_back(std::move(item));
    }

    void Reserve(std::size_t n) { items_.reserve(n); }
    void Clear() {
        items_.clear();
        keys_.reset();
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const std::vector<T>& items() const { return items_; }

private:
    using Keys = std::unordered_map<Text, std::size_t>;
    static std::unique_ptr<Keys> CopyOf(const std::unique_ptr<Keys>& keys) {
        return keys ? std::make_unique<Keys>(*keys) : nullptr;
    }

    std::vector<T> items_;
    // Most collections (an entry's receivers, a user's nicknames) never take a key: the map is made
    // with the first key, so millions of small collections do not each carry an empty one.
    std::unique_ptr<Keys> keys_;
};

}  // namespace ombrisk
