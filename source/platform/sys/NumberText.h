// Number texts in the fixed en-US format: '.' as decimal point, ',' for grouping, never the process locale.
// Rounding to a number of decimals rounds the exact binary value, ties to even.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

// The general form: at most `precision` significant digits, no trailing zeros, no point for integral
// values, exponent form ("1.5E-7", "1E15") outside [1e-5, 10^precision).
std::string FloatToStr(double value, int precision = 15);
// The same text written to `out`, which has room for FloatCharsSize characters (the longest text, such as
// "-0.0000" or "E-308" with 17 digits); returns its length.
inline constexpr std::size_t FloatCharsSize = 24;
std::size_t FloatChars(char *out, double value, int precision = 15);
// Fixed form with `decimals` digits after the point; `thousands` adds en-US grouping ("4,096.00").
std::string FloatToStrF(double value, int decimals, bool thousands = false);
// A picture such as "0.0000000", "0.##", "#,##0.00" or "0.00E+00"; sections after ';' are for negatives and zero.
std::string FormatFloat(std::string_view pattern, double value);

bool TryStrToFloat(std::string_view text, double& value);
double StrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double fallback);

// Decimal or hexadecimal ("$FF", "0xFF"); surrounding blanks are not allowed, as in the platform.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t fallback);

// "True"/"False" in any case, or a number (zero is false).
bool TryStrToBool(std::string_view text, bool& value);
bool StrToBool(std::string_view text);
// "True"/"False" with `useBoolStrs`, else "-1"/"0".
std::string BoolToStr(bool value, bool useBoolStrs = false);

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hexadecimal, padded with zeros to at least `digits`.
std::string IntToHex(uint64_t value, int digits = 0);

// Rounding to the nearest integer, ties to even.
int64_t Round(double value);
int64_t Trunc(double value);
int64_t Ceil(double value);
int64_t Floor(double value);
double Frac(double value);
bool SameValue(double a, double b, double epsilon = 0.0);
bool SameValue(float a, float b, float epsilon = 0.0f);

} // namespace sys
