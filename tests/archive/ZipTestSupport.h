// Shared helpers of the archive tests: a temporary folder, a fixed clock and zone, archives built in memory
// and small file and shell helpers.
#pragma once

#include "lib/archive/System.Zip2.h"
#include "platform/sys/DateUtils.h"
#include "platform/sys/Files.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Streams.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

inline sys::TBytes Bytes(const std::string &text) {
    return sys::TBytes(text.begin(), text.end());
}

inline std::string Text(const sys::TBytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// 2024-06-15 13:45:31 UTC, in the UTC zone, for the duration of a test.
class FixedClock {
public:
    FixedClock() {
        FOldClock = sys::SetClock(
            [] { return sys::DateTimeToTimePoint(sys::EncodeDateTime(2024, 6, 15, 13, 45, 31, 0)); });
        FOldZone = sys::SetLocalTimeZone(std::make_shared<sys::TFixedTimeZone>(0));
    }
    ~FixedClock() {
        sys::SetClock(FOldClock);
        sys::SetLocalTimeZone(FOldZone);
    }

private:
    sys::TClock FOldClock;
    std::shared_ptr<const sys::TTimeZone> FOldZone;
};

// A fresh folder below the temporary path, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() : FPath(sys::TPath::GetTempPath() + "velmora-zip-" + sys::TPath::GetRandomFileName() + "/") {
        sys::ForceDirectories(FPath);
    }
    ~TempFolder() {
        std::error_code e;
        std::string command = "chmod -R u+w '" + FPath + "' 2>/dev/null";
        [[maybe_unused]] int rc = std::system(command.c_str());
        sys::TDirectory::Delete(FPath, true);
    }
    const std::string &Path() const { return FPath; }
    std::string operator/(const std::string &name) const { return FPath + name; }

private:
    std::string FPath;
};

inline void WriteFile(const std::string &fileName, const std::string &content) {
    sys::TFileStream file(fileName, sys::fmCreate);
    file.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
}

inline std::string ReadFile(const std::string &fileName) {
    sys::TMemoryStream memory;
    memory.LoadFromFile(fileName);
    return std::string(reinterpret_cast<const char *>(memory.Memory()), static_cast<size_t>(memory.Size()));
}

// An archive in memory with the given (name, content) entries.
inline sys::TBytes MakeArchive(const std::vector<std::pair<std::string, std::string>> &entries,
                               TZipCompression compression = zcDeflate) {
    sys::TBytesStream stream;
    TZipFile zip;
    zip.Open(stream, zmWrite);
    for (const auto &[name, content] : entries)
        zip.Add(Bytes(content), name, compression);
    zip.Close();
    return stream.Bytes();
}

// Zeros of the given length, made as they are read.
class TZeroStream : public sys::TStream {
public:
    explicit TZeroStream(int64_t size) : FSize(size) {}
    int64_t Read(void *buffer, int64_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min(count, FSize - FPosition));
        std::memset(buffer, 0, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void *, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, sys::TSeekOrigin origin) override {
        FPosition = (origin == sys::soBeginning ? 0 : origin == sys::soCurrent ? FPosition : FSize) + offset;
        return FPosition;
    }
    int64_t Size() override { return FSize; }

private:
    int64_t FSize;
    int64_t FPosition = 0;
};

} // namespace velmora::test
