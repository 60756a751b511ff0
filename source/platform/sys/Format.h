// printf-like formatting over std::string arguments, in the platform's style:
// "%[index:][-][width][.precision]type" with types d u x X e f g n m p s, and "%%".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace sys {

// One argument of Format: integer, float, text or pointer.
struct FormatArg {
    enum class Kind { Int, UInt, Float, Text, Pointer } kind;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    std::string_view s;
    const void* p = nullptr;

    template <class T>
        requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    FormatArg(T v) : kind(Kind::Int), i(v) {}
    template <class T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    FormatArg(T v) : kind(Kind::UInt), u(v) {}
    FormatArg(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}
    FormatArg(char c) : kind(Kind::Text), s(&storage, 1), storage(c) {}
    FormatArg(float v) : kind(Kind::Float), f(v) {}
    FormatArg(double v) : kind(Kind::Float), f(v) {}
    FormatArg(const std::string& v) : kind(Kind::Text), s(v) {}
    FormatArg(std::string_view v) : kind(Kind::Text), s(v) {}
    FormatArg(const char* v) : kind(Kind::Text), s(v ? v : "") {}
    FormatArg(const void* v) : kind(Kind::Pointer), p(v) {}
    FormatArg(const FormatArg& o) : kind(o.kind), i(o.i), u(o.u), f(o.f), s(o.s), p(o.p), storage(o.storage) {
        if (o.s.data() == &o.storage)
            s = std::string_view(&storage, 1);
    }

private:
    char storage = 0;
};

// Raises EConvertError on a malformed format or an argument of the wrong kind, as the platform does.
std::string FormatV(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
    return FormatV(format, {FormatArg(args)...});
}

} // namespace sys
