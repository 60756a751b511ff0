// Globally unique identifiers: random (version 4) creation, the braced upper-case text form and its strict
// parsing, and the 32-digit form used in generated names. Comparable and hashable, so usable as a map key.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sys {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};

    static TGUID NewGuid();
    static TGUID Empty() noexcept { return {}; }
    // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case); anything else raises
    // EConvertError.
    static TGUID Create(std::string_view text);
    // The 16 bytes as stored: D1, D2 and D3 little-endian, then D4.
    static TGUID FromBytes(const std::array<uint8_t, 16> &bytes) noexcept;
    std::array<uint8_t, 16> ToByteArray() const noexcept;

    bool IsEmpty() const noexcept { return *this == TGUID{}; }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
    std::string ToString() const;

    friend bool operator==(const TGUID &, const TGUID &) = default;
    friend auto operator<=>(const TGUID &, const TGUID &) = default;
};

TGUID CreateGUID();
std::string GUIDToString(const TGUID &guid);
TGUID StringToGUID(std::string_view text);
bool TryStringToGUID(std::string_view text, TGUID &guid) noexcept;
// The 32 upper-case hexadecimal digits of the text form, without braces and dashes.
std::string GUIDToHex(const TGUID &guid);

} // namespace sys

template <> struct std::hash<sys::TGUID> { size_t operator()(const sys::TGUID &guid) const noexcept; };
