// Containers with the platform's semantics where std containers differ: a dictionary that enumerates in
// insertion order and reports every value it gains or loses, and owning variants of a list and a dictionary.
#pragma once

#include "platform/sys/Exceptions.h"

#include <functional>
#include <iterator>
#include <list>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sys {

enum class TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

// Enumerates pairs in the order their keys were first added (replacing a value keeps the key's place).
// Add of a present key raises EListError "Duplicates not allowed"; reading a missing key raises EListError
// "Item not found". Every value gained or lost is reported to ValueNotify and OnValueNotify (likewise keys):
// cnAdded on Add/AddOrSetValue, cnRemoved on Remove, replacement, Clear and destruction, cnExtracted on
// ExtractPair. Not thread-safe.
template <class K, class V, class Hash = std::hash<K>, class Equal = std::equal_to<K>> class TDictionary {
public:
    using TPair = std::pair<const K, V>;
    using const_iterator = typename std::list<TPair>::const_iterator;
    using iterator = typename std::list<TPair>::iterator;
    std::function<void(const K &, TCollectionNotification)> OnKeyNotify;
    std::function<void(const V &, TCollectionNotification)> OnValueNotify;

    TDictionary() = default;
    TDictionary(const TDictionary &) = delete;
    TDictionary &operator=(const TDictionary &) = delete;
    virtual ~TDictionary() { Clear(); }

    int Count() const noexcept { return static_cast<int>(FPairs.size()); }
    bool IsEmpty() const noexcept { return FPairs.empty(); }

    void Add(const K &key, V value) {
        if (FIndex.contains(key))
            throw EListError(texts::SDuplicateItem);
        Append(key, std::move(value));
    }
    void AddOrSetValue(const K &key, V value) {
        const auto found = FIndex.find(key);
        if (found == FIndex.end()) {
            Append(key, std::move(value));
            return;
        }
        V old = std::exchange(found->second->second, std::move(value));
        DoValueNotify(old, TCollectionNotification::cnRemoved);
        DoValueNotify(found->second->second, TCollectionNotification::cnAdded);
    }
    void Remove(const K &key) {
        const auto found = FIndex.find(key);
        if (found != FIndex.end())
            Drop(found, TCollectionNotification::cnRemoved);
    }
    std::optional<std::pair<K, V>> ExtractPair(const K &key) {
        const auto found = FIndex.find(key);
        if (found == FIndex.end())
            return std::nullopt;
        std::pair<K, V> pair(found->second->first, std::move(found->second->second));
        FPairs.erase(found->second);
        FIndex.erase(found);
        DoKeyNotify(pair.first, TCollectionNotification::cnExtracted);
        DoValueNotify(pair.second, TCollectionNotification::cnExtracted);
        return pair;
    }
    void Clear() {
        while (!FPairs.empty())
            Drop(FIndex.find(FPairs.front().first), TCollectionNotification::cnRemoved);
    }

    bool ContainsKey(const K &key) const { return FIndex.contains(key); }
    bool ContainsValue(const V &value) const {
        for (const auto &pair : FPairs)
            if (pair.second == value)
                return true;
        return false;
    }
    bool TryGetValue(const K &key, V &value) const {
        const auto found = FIndex.find(key);
        if (found == FIndex.end())
            return false;
        value = found->second->second;
        return true;
    }
    // The value of a present key; a missing key raises EListError "Item not found".
    const V &Items(const K &key) const { return Find(key)->second; }
    V &Items(const K &key) { return Find(key)->second; }
    const V &operator[](const K &key) const { return Items(key); }
    // Replaces the value of a present key (with notifications); a missing key raises like Items.
    void SetItems(const K &key, V value) {
        Find(key);
        AddOrSetValue(key, std::move(value));
    }

    const_iterator begin() const noexcept { return FPairs.begin(); }
    const_iterator end() const noexcept { return FPairs.end(); }
    std::vector<K> Keys() const {
        std::vector<K> keys;
        for (const auto &pair : FPairs)
            keys.push_back(pair.first);
        return keys;
    }
    std::vector<V> Values() const {
        std::vector<V> values;
        for (const auto &pair : FPairs)
            values.push_back(pair.second);
        return values;
    }

protected:
    virtual void KeyNotify(const K &key, TCollectionNotification action) {
        if (OnKeyNotify)
            OnKeyNotify(key, action);
    }
    virtual void ValueNotify(const V &value, TCollectionNotification action) {
        if (OnValueNotify)
            OnValueNotify(value, action);
    }

private:
    using TIndex = std::unordered_map<K, iterator, Hash, Equal>;

    void DoKeyNotify(const K &key, TCollectionNotification action) { KeyNotify(key, action); }
    void DoValueNotify(const V &value, TCollectionNotification action) { ValueNotify(value, action); }
    void Append(const K &key, V value) {
        FPairs.emplace_back(key, std::move(value));
        FIndex.emplace(key, std::prev(FPairs.end()));
        DoKeyNotify(FPairs.back().first, TCollectionNotification::cnAdded);
        DoValueNotify(FPairs.back().second, TCollectionNotification::cnAdded);
    }
    // Unlinks the pair first, so a notification handler sees the dictionary without it.
    void Drop(typename TIndex::iterator found, TCollectionNotification action) {
        std::pair<K, V> pair(found->second->first, std::move(found->second->second));
        FPairs.erase(found->second);
        FIndex.erase(found);
        DoKeyNotify(pair.first, action);
        DoValueNotify(pair.second, action);
    }
    iterator Find(const K &key) const {
        const auto found = FIndex.find(key);
        if (found == FIndex.end())
            throw EListError(texts::SItemNotFound);
        return found->second;
    }

    std::list<TPair> FPairs;
    TIndex FIndex;
};

enum TDictionaryOwnership : unsigned { doOwnsKeys = 1, doOwnsValues = 2 };

// A dictionary of pointers that deletes the keys and/or values it owns when it loses them (removal,
// replacement, Clear, destruction), but not when they are extracted.
template <class K, class V, class Hash = std::hash<K>, class Equal = std::equal_to<K>>
class TObjectDictionary : public TDictionary<K, V, Hash, Equal> {
public:
    explicit TObjectDictionary(unsigned ownerships = doOwnsValues) : FOwnerships(ownerships) {}
    // The base destructor no longer reaches this class's notifications, so the pairs are released here.
    ~TObjectDictionary() override { this->Clear(); }

protected:
    void KeyNotify(const K &key, TCollectionNotification action) override {
        TDictionary<K, V, Hash, Equal>::KeyNotify(key, action);
        if constexpr (std::is_pointer_v<K>)
            if (action == TCollectionNotification::cnRemoved && (FOwnerships & doOwnsKeys))
                delete key;
    }
    void ValueNotify(const V &value, TCollectionNotification action) override {
        TDictionary<K, V, Hash, Equal>::ValueNotify(value, action);
        if constexpr (std::is_pointer_v<V>)
            if (action == TCollectionNotification::cnRemoved && (FOwnerships & doOwnsValues))
                delete value;
    }

private:
    unsigned FOwnerships;
};

// A list of object pointers that deletes its items when they leave it (Delete, Remove, Clear, destruction)
// while OwnsObjects is set; Extract hands an item back without deleting it. Index errors raise
// EArgumentOutOfRangeException.
template <class T> class TObjectList {
public:
    explicit TObjectList(bool ownsObjects = true) : OwnsObjects(ownsObjects) {}
    TObjectList(const TObjectList &) = delete;
    TObjectList &operator=(const TObjectList &) = delete;
    ~TObjectList() { Clear(); }

    bool OwnsObjects;

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    T *operator[](int index) const { return FItems[Checked(index)]; }
    int Add(T *item) {
        FItems.push_back(item);
        return Count() - 1;
    }
    void Insert(int index, T *item) {
        if (index < 0 || index > Count())
            throw EArgumentOutOfRangeException(texts::SArgumentOutOfRange);
        FItems.insert(FItems.begin() + index, item);
    }
    int IndexOf(const T *item) const {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i] == item)
                return static_cast<int>(i);
        return -1;
    }
    void Delete(int index) {
        T *item = FItems[Checked(index)];
        FItems.erase(FItems.begin() + index);
        Release(item);
    }
    // Removes the first occurrence; returns its former index or -1.
    int Remove(T *item) {
        const int index = IndexOf(item);
        if (index >= 0)
            Delete(index);
        return index;
    }
    T *Extract(T *item) {
        const int index = IndexOf(item);
        if (index < 0)
            return nullptr;
        FItems.erase(FItems.begin() + index);
        return item;
    }
    // Deletes owned items in list order, after the list has been emptied.
    void Clear() {
        std::vector<T *> items;
        items.swap(FItems);
        for (T *item : items)
            Release(item);
    }

    typename std::vector<T *>::const_iterator begin() const noexcept { return FItems.begin(); }
    typename std::vector<T *>::const_iterator end() const noexcept { return FItems.end(); }

private:
    size_t Checked(int index) const {
        if (index < 0 || index >= Count())
            throw EArgumentOutOfRangeException(texts::SArgumentOutOfRange);
        return static_cast<size_t>(index);
    }
    void Release(T *item) {
        if (OwnsObjects)
            delete item;
    }

    std::vector<T *> FItems;
};

} // namespace sys
