// URL (percent) encoding of text, as stored for file names in JSON: the UTF-8 bytes of every character
// other than the letters, digits and ! $ ' ( ) * - . @ _ become %XX, a blank becomes '+'.
#pragma once

#include <string>
#include <string_view>

namespace sys {

namespace texts {
inline constexpr const char *SInvalidURLEncodedChar = "Invalid URL encoded character (%s) at position %d";
} // namespace texts

std::string URLEncode(std::string_view text);
// '+' gives a blank and %XX a byte; a '%' without two hexadecimal digits raises EConvertError.
std::string URLDecode(std::string_view text);

} // namespace sys
