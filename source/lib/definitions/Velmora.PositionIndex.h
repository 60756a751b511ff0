// An index from keys to positions in a list the caller keeps: the keys themselves stay in the list, the
// index holds only each key's hash and position in one flat array (open addressing, linear probing). A
// registry of many items thus costs no allocation per item and one memory access per lookup or insert in
// most cases, where a node-based map allocates a node and chases pointers for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace velmora {

class TPositionIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    static uint64_t HashOf(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }
    static uint64_t HashOf(const void *key) noexcept { return reinterpret_cast<uintptr_t>(key); }

    size_t Size() const noexcept { return FSize; }

    // Room for `count` entries in all, so that inserting up to that many never regrows the table.
    void Reserve(size_t count) {
        if (count > FSize && SlotsFor(count) > FSlots.size())
            Regrow(SlotsFor(count));
    }
    // Room for one more entry: the only step of an insert that can fail (out of memory), taken before the
    // caller changes anything.
    void PrepareInsert() { Reserve(FSize + 1); }

    // The position stored under `hash` for which `matches(position)` holds, or npos.
    template <class TMatch> size_t Find(uint64_t hash, TMatch &&matches) const {
        if (FSlots.empty())
            return npos;
        const size_t mask = FSlots.size() - 1;
        for (size_t i = Home(hash); FSlots[i].Position != npos; i = (i + 1) & mask)
            if (FSlots[i].Hash == hash && matches(FSlots[i].Position))
                return FSlots[i].Position;
        return npos;
    }

    // Records `position` under `hash`; PrepareInsert must have made room. Keys are not compared: the caller
    // has looked the key up first.
    void Insert(uint64_t hash, size_t position) noexcept {
        Place(hash, position);
        ++FSize;
    }

    // Forgets every entry, keeping the table's room.
    void Clear() noexcept {
        for (TSlot &slot : FSlots)
            slot = TSlot{};
        FSize = 0;
    }

private:
    struct TSlot {
        uint64_t Hash = 0;
        size_t Position = npos;
    };

    // At most half full: probes stay short.
    static size_t SlotsFor(size_t count) {
        size_t slots = 16;
        while (slots < count * 2)
            slots *= 2;
        return slots;
    }

    // Spreads the hash over the table (pointers have their low bits clear, string hashes may cluster).
    size_t Home(uint64_t hash) const noexcept {
        return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> FShift);
    }

    void Place(uint64_t hash, size_t position) noexcept {
        const size_t mask = FSlots.size() - 1;
        size_t i = Home(hash);
        while (FSlots[i].Position != npos)
            i = (i + 1) & mask;
        FSlots[i] = TSlot{hash, position};
    }

    void Regrow(size_t slots) {
        std::vector<TSlot> old(slots);
        old.swap(FSlots);
        FShift = 64;
        for (size_t s = slots; s > 1; s /= 2)
            --FShift;
        for (const TSlot &slot : old)
            if (slot.Position != npos)
                Place(slot.Hash, slot.Position);
    }

    std::vector<TSlot> FSlots;
    size_t FSize = 0;
    int FShift = 64;
};

} // namespace velmora
