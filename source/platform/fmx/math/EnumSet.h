// A set of values of one enumeration (at most 64 values), the platform's "set of" type: flags such as a
// component's state are kept and tested as members, and a set property travels as its bit mask.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace fmx {

template <class E> class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> values) {
        for (E v : values)
            Include(v);
    }

    constexpr bool Contains(E value) const { return (FBits & Bit(value)) != 0; }
    constexpr TEnumSet &Include(E value) {
        FBits |= Bit(value);
        return *this;
    }
    constexpr TEnumSet &Exclude(E value) {
        FBits &= ~Bit(value);
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    // Bit n stands for the value of ordinal n.
    constexpr uint64_t Mask() const { return FBits; }
    static constexpr TEnumSet FromMask(uint64_t mask) {
        TEnumSet s;
        s.FBits = mask;
        return s;
    }

    friend constexpr bool operator==(TEnumSet a, TEnumSet b) { return a.FBits == b.FBits; }
    friend constexpr TEnumSet operator+(TEnumSet a, TEnumSet b) { return FromMask(a.FBits | b.FBits); }
    friend constexpr TEnumSet operator*(TEnumSet a, TEnumSet b) { return FromMask(a.FBits & b.FBits); }
    friend constexpr TEnumSet operator-(TEnumSet a, TEnumSet b) { return FromMask(a.FBits & ~b.FBits); }

private:
    static constexpr uint64_t Bit(E value) { return uint64_t{1} << static_cast<unsigned>(value); }
    uint64_t FBits = 0;
};

} // namespace fmx
