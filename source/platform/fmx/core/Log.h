// The process-wide debug log. Every diagnostic of the framework goes through Log::d; a test installs a
// capture to read the lines back, and without one the lines go to standard error.
#pragma once

#include "platform/sys/Format.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fmx {

class Log {
public:
    using Sink = std::function<void(const std::string &line)>;

    static void d(const std::string &line);
    template <class A0, class... Args>
    static void d(std::string_view format, const A0 &a0, const Args &...args) {
        d(sys::Format(format, a0, args...));
    }

    // Replaces the sink; returns the previous one. An empty sink restores standard error.
    static Sink SetSink(Sink sink);
};

// Captures every log line for as long as it lives (tests).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> Lines() const;
    // True when some line contains `text`.
    bool Contains(std::string_view text) const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    Log::Sink FPrevious;
};

} // namespace fmx
