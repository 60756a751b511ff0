// A stream that keeps only the length of what is written, so a test can reach sizes past 32-bit limits
// without the memory or disk behind them. Reads give nothing.
#pragma once

#include "platform/sys/Streams.h"

#include <algorithm>
#include <cstdint>

namespace velmora::test {

class TSparseStream : public sys::TStream {
public:
    int64_t Read(void *, int64_t) override { return 0; }
    int64_t Write(const void *, int64_t count) override {
        FPosition += count;
        FSize = std::max(FSize, FPosition);
        return count;
    }
    int64_t Seek(int64_t offset, sys::TSeekOrigin origin) override {
        FPosition = (origin == sys::soBeginning ? 0 : origin == sys::soCurrent ? FPosition : FSize) + offset;
        return FPosition;
    }
    int64_t Size() override { return FSize; }

private:
    int64_t FPosition = 0;
    int64_t FSize = 0;
};

} // namespace velmora::test
