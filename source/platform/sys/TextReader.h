// The abstract text reader: a source of characters (UTF-16 code units) with the eight operations every
// reader offers. Texts it returns are UTF-8, like every string of the system.
#pragma once

#include <string>
#include <vector>

namespace sys {

class TTextReader {
public:
    TTextReader() = default;
    TTextReader(const TTextReader &) = delete;
    TTextReader &operator=(const TTextReader &) = delete;
    virtual ~TTextReader() = default;

    // Releases what the reader holds (and an owned stream).
    virtual void Close() = 0;
    // The next character without consuming it; -1 at the end.
    virtual int Peek() = 0;
    // The next character, consumed; -1 at the end.
    virtual int Read() = 0;
    // Up to count characters into buffer from index on; returns how many were read.
    virtual int Read(std::vector<char16_t> &buffer, int index, int count) = 0;
    // Like Read, but only fewer than count at the end of the data.
    virtual int ReadBlock(std::vector<char16_t> &buffer, int index, int count) = 0;
    // The characters up to the next LF, CR or CR LF (not included, but consumed); "" when nothing is left.
    virtual std::string ReadLine() = 0;
    virtual std::string ReadToEnd() = 0;
    virtual void Rewind() = 0;
};

} // namespace sys
