// An index from hashes to values of a collection the caller keeps (positions in a list, or the items
// themselves): the keys stay in the collection, the index holds only each key's hash beside its value, in
// one flat table (open addressing, linear probing). A look-up or an insert costs the same in a registry of
// ten items as in one of a hundred thousand, and neither allocates per item nor chases pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace sys {

// `Empty` is the one value never stored (nullptr for pointers, npos for positions): it marks a free slot.
template <class T, T Empty> class TFlatIndex {
public:
    static constexpr T None = Empty;

    TFlatIndex() = default;
    TFlatIndex(const TFlatIndex &other) { *this = other; }
    TFlatIndex(TFlatIndex &&other) noexcept { *this = std::move(other); }
    TFlatIndex &operator=(const TFlatIndex &other) {
        if (this != &other) {
            auto slots = other.FCapacity ? std::make_unique<TSlot[]>(other.FCapacity) : nullptr;
            for (std::size_t i = 0; i < other.FCapacity; ++i)
                slots[i] = other.FSlots[i];
            FSlots = std::move(slots);
            FCapacity = other.FCapacity;
            FSize = other.FSize;
            FShift = other.FShift;
        }
        return *this;
    }
    // The moved-from index is empty.
    TFlatIndex &operator=(TFlatIndex &&other) noexcept {
        if (this != &other) {
            FSlots = std::move(other.FSlots);
            FCapacity = std::exchange(other.FCapacity, 0);
            FSize = std::exchange(other.FSize, 0);
            FShift = std::exchange(other.FShift, 64);
        }
        return *this;
    }

    static uint64_t HashOf(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }
    static uint64_t HashOf(const void *key) noexcept { return reinterpret_cast<uintptr_t>(key); }

    std::size_t Size() const noexcept { return FSize; }

    // Room for `count` entries in all, so that inserting up to that many never regrows the table.
    void Reserve(std::size_t count) {
        if (count > FSize && SlotsFor(count) > FCapacity)
            Regrow(SlotsFor(count));
    }
    // Room for one more entry: the only step of an insert that can fail (out of memory), taken before the
    // caller changes anything.
    void PrepareInsert() { Reserve(FSize + 1); }

    // The value stored under `hash` for which `matches(value)` holds, or None.
    template <class TMatch> T Find(uint64_t hash, TMatch &&matches) const {
        if (FSize == 0)
            return Empty;
        const std::size_t mask = FCapacity - 1;
        for (std::size_t i = Home(hash); FSlots[i].Value != Empty; i = (i + 1) & mask)
            if (FSlots[i].Hash == hash && matches(FSlots[i].Value))
                return FSlots[i].Value;
        return Empty;
    }

    // Records `value` under `hash`; PrepareInsert must have made room. Keys are not compared: the caller
    // has looked the key up first.
    void Insert(uint64_t hash, T value) noexcept {
        Place(hash, value);
        ++FSize;
    }

    // Forgets `value`, stored under `hash`; nothing when it is not there. Values are compared, keys not.
    void Erase(uint64_t hash, T value) noexcept {
        if (FSize == 0)
            return;
        const std::size_t mask = FCapacity - 1;
        std::size_t i = Home(hash);
        while (FSlots[i].Value != value) {
            if (FSlots[i].Value == Empty)
                return;
            i = (i + 1) & mask;
        }
        // The entries after it that would no longer be reached from their home move back into the gap, so
        // a probe never stops early at a free slot and nothing marks a removed entry.
        for (std::size_t j = (i + 1) & mask; FSlots[j].Value != Empty; j = (j + 1) & mask) {
            const std::size_t home = Home(FSlots[j].Hash);
            const bool reachable = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!reachable) {
                FSlots[i] = FSlots[j];
                i = j;
            }
        }
        FSlots[i] = TSlot{};
        --FSize;
    }

    // Forgets every entry, keeping the table's room.
    void Clear() noexcept {
        for (std::size_t i = 0; i < FCapacity; ++i)
            FSlots[i] = TSlot{};
        FSize = 0;
    }

private:
    struct TSlot {
        uint64_t Hash = 0;
        T Value = Empty;
    };

    // At most two thirds full: a probe for a key that is not there (each new key is one) stays within a few
    // slots, and a large table takes less memory than a half-full one would.
    static std::size_t SlotsFor(std::size_t count) {
        std::size_t slots = 16;
        while (count * 3 > slots * 2)
            slots *= 2;
        return slots;
    }

    // Spreads the hash over the table: pointers have their low bits clear, and names that differ only in
    // their last characters hash close together.
    std::size_t Home(uint64_t hash) const noexcept {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> FShift);
    }

    void Place(uint64_t hash, T value) noexcept {
        const std::size_t mask = FCapacity - 1;
        std::size_t i = Home(hash);
        while (FSlots[i].Value != Empty)
            i = (i + 1) & mask;
        FSlots[i] = TSlot{hash, value};
    }

    void Regrow(std::size_t slots) {
        std::unique_ptr<TSlot[]> old = std::exchange(FSlots, std::make_unique<TSlot[]>(slots));
        const std::size_t oldCapacity = std::exchange(FCapacity, slots);
        FShift = 64;
        for (std::size_t s = slots; s > 1; s /= 2)
            --FShift;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (old[i].Value != Empty)
                Place(old[i].Hash, old[i].Value);
    }

    std::unique_ptr<TSlot[]> FSlots; // a power of two of them, or none
    std::size_t FCapacity = 0;
    std::size_t FSize = 0;
    int FShift = 64;
};

// Positions in a list the caller keeps.
inline constexpr std::size_t NoPosition = static_cast<std::size_t>(-1);
using TPositionIndex = TFlatIndex<std::size_t, NoPosition>;

// A set of pointers with no allocation per member: the members in a list (in the order they came until one
// leaves, when the last takes its place), a handful searched in a row, more found through a position index.
// Meant for sets freed with the objects they name: the memory is one or two blocks, and a member found,
// added or removed costs a few slots touched, not a walk over nodes scattered through the heap.
template <class T> class TPointerSet {
public:
    std::size_t Size() const noexcept { return FItems.size(); }
    bool Empty() const noexcept { return FItems.empty(); }
    T *const *begin() const noexcept { return FItems.data(); }
    T *const *end() const noexcept { return FItems.data() + FItems.size(); }

    bool Contains(const T *item) const noexcept { return PositionOf(item) != NoPosition; }

    // True when `item` was not a member yet. Nothing changes when it fails (out of memory).
    bool Insert(T *item) {
        if (Contains(item))
            return false;
        // Room in the index first, then the list grows: either step may fail, and only after both does
        // anything change that cannot fail.
        const bool indexed = FIndex.Size() != 0 || FItems.size() + 1 >= Indexed;
        if (indexed)
            FIndex.Reserve(FItems.size() + 1);
        FItems.push_back(item);
        if (indexed) {
            if (FIndex.Size() == 0)
                for (std::size_t i = 0; i + 1 < FItems.size(); ++i)
                    FIndex.Insert(HashOf(FItems[i]), i);
            FIndex.Insert(HashOf(item), FItems.size() - 1);
        }
        return true;
    }

    // True when `item` was a member.
    bool Erase(const T *item) noexcept {
        const std::size_t position = PositionOf(item);
        if (position == NoPosition)
            return false;
        const std::size_t last = FItems.size() - 1;
        if (FIndex.Size() != 0) {
            FIndex.Erase(HashOf(item), position);
            if (position != last) {
                // Room is certain: an entry has just gone.
                FIndex.Erase(HashOf(FItems[last]), last);
                FIndex.Insert(HashOf(FItems[last]), position);
            }
        }
        FItems[position] = FItems[last];
        FItems.pop_back();
        return true;
    }

    // Forgets every member and gives the memory back.
    void Release() noexcept {
        std::vector<T *>().swap(FItems);
        FIndex = TPositionIndex();
    }

private:
    // From this many members on, look-ups go through the index rather than along the list.
    static constexpr std::size_t Indexed = 12;

    static uint64_t HashOf(const T *item) noexcept { return TPositionIndex::HashOf(static_cast<const void *>(item)); }

    std::size_t PositionOf(const T *item) const noexcept {
        if (FIndex.Size() != 0)
            return FIndex.Find(HashOf(item), [&](std::size_t i) { return FItems[i] == item; });
        for (std::size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i] == item)
                return i;
        return NoPosition;
    }

    std::vector<T *> FItems;
    TPositionIndex FIndex; // empty until the list first grows to Indexed members
};

} // namespace sys
