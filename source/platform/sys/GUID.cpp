/*
 * Creates, converts, parses and hashes GUIDs, with the 16-byte form and the braced text as the two
 * exchange formats. Random creation fills bytes and goes through FromBytes, whose exact inverse,
 * ToByteArray, feeds the hash. Parsing is done once, in TryStringToGUID; Create turns its false
 * into an EConvertError, and the free functions forward to the members.
 */
#include "platform/sys/GUID.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <random>

namespace sys {

TGUID TGUID::NewGuid() {
    // random_device reads the kernel's generator, so two processes never share a sequence; one per thread
    // keeps its handle open without a lock.
    thread_local std::random_device device;
    std::array<uint8_t, 16> bytes;
    // Each draw gives 32 bits, so four of them fill the array.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t r = device();
        for (size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    TGUID guid = FromBytes(bytes);
    // Only the marked bits are replaced: 0xABCD becomes 0x4BCD here, and 0xFF becomes 0xBF in the
    // next line.
    guid.D3 = static_cast<uint16_t>((guid.D3 & 0x0FFF) | 0x4000);  // version 4
    guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return guid;
}

// Shifts make the result independent of the machine's byte order: bytes 78 56 34 12 give D1 =
// 0x12345678.
TGUID TGUID::FromBytes(const std::array<uint8_t, 16> &b) noexcept {
    TGUID guid;
    guid.D1 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    guid.D2 = static_cast<uint16_t>(b[4] | b[5] << 8);
    guid.D3 = static_cast<uint16_t>(b[6] | b[7] << 8);
    for (size_t i = 0; i < 8; ++i)
        guid.D4[i] = b[8 + i];
    return guid;
}

std::array<uint8_t, 16> TGUID::ToByteArray() const noexcept {
    std::array<uint8_t, 16> b;
    for (size_t k = 0; k < 4; ++k)
        b[k] = static_cast<uint8_t>(D1 >> (8 * k));
    b[4] = static_cast<uint8_t>(D2), b[5] = static_cast<uint8_t>(D2 >> 8);
    b[6] = static_cast<uint8_t>(D3), b[7] = static_cast<uint8_t>(D3 >> 8);
    for (size_t i = 0; i < 8; ++i)
        b[8 + i] = D4[i];
    return b;
}

// The uint8_t elements are unsigned integers to FormatArg, not characters, so "%.2X" accepts them.
std::string TGUID::ToString() const {
    return Format("{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", D1, D2, D3, D4[0], D4[1], D4[2],
                  D4[3], D4[4], D4[5], D4[6], D4[7]);
}

bool TryStringToGUID(std::string_view text, TGUID &guid) noexcept {
    // A '.' stands for one hex digit, and the 32 of them fill `nibbles` exactly; other characters
    // must match as they are.
    constexpr std::string_view shape = "{........-....-....-....-............}";
    if (text.size() != shape.size())
        return false;
    uint8_t nibbles[32];
    size_t n = 0;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] != '.') {
            if (text[i] != shape[i])
                return false;
            continue;
        }
        const int v = HexDigitValue(text[i]);
        if (v < 0)
            return false;
        nibbles[n++] = static_cast<uint8_t>(v);
    }
    // Joins digits with the highest first, so '1' and 'A' give 0x1A; at most eight fit the 32-bit
    // value.
    const auto take = [&](size_t from, size_t count) {
        uint32_t value = 0;
        for (size_t i = from; i < from + count; ++i)
            value = value << 4 | nibbles[i];
        return value;
    };
    // `guid` is first written here, after every character has passed, so a failed parse leaves it
    // unchanged.
    guid.D1 = take(0, 8);
    guid.D2 = static_cast<uint16_t>(take(8, 4));
    guid.D3 = static_cast<uint16_t>(take(12, 4));
    for (size_t i = 0; i < 8; ++i)
        guid.D4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
    return true;
}

TGUID TGUID::Create(std::string_view text) {
    TGUID guid;
    if (!TryStringToGUID(text, guid))
        throw EConvertError(Format(texts::SInvalidGUID, text));
    return guid;
}

TGUID CreateGUID() {
    return TGUID::NewGuid();
}
std::string GUIDToString(const TGUID &guid) {
    return guid.ToString();
}
TGUID StringToGUID(std::string_view text) {
    return TGUID::Create(text);
}

// Dropping two braces and four dashes from the 38 characters leaves 32.
std::string GUIDToHex(const TGUID &guid) {
    std::string hex;
    for (char c : guid.ToString())
        if (c != '{' && c != '}' && c != '-')
            hex += c;
    return hex;
}

} // namespace sys

// Hashes the same fields that operator== compares, so equal GUIDs hash alike.
size_t std::hash<sys::TGUID>::operator()(const sys::TGUID &guid) const noexcept {
    // FNV-1a over the 16 bytes.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : guid.ToByteArray())
        h = (h ^ b) * 1099511628211ull;
    return static_cast<size_t>(h);
}
