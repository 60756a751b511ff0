// A ceiling on the size of any file this process writes, for as long as the object lives: a write past it
// fails with "File too large" (EFBIG) as a write to a full disk fails, so tests can make a save fail midway.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace velmora::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        // The write then fails with EFBIG instead of the signal ending the process.
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit FSaved{};
    void (*FSavedHandler)(int) = SIG_DFL;
};

} // namespace velmora::test
