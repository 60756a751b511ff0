/*
 * Routes each log line to one shared sink, or to standard error when none is set. The sink is
 * copied under the lock and called outside it, so a sink may itself log or replace the sink
 * without locking the same mutex twice. A capture installs its own sink and puts the previous one
 * back when destroyed, so nested captures must end in reverse order.
 */
#include "platform/fmx/core/Log.h"

#include <cstdio>

namespace fmx {
namespace {

std::mutex &SinkLock() {
    static std::mutex lock;
    return lock;
}

Log::Sink &CurrentSink() {
    static Log::Sink sink;
    return sink;
}

} // namespace

void Log::d(const std::string &line) {
    Sink sink;
    {
        std::lock_guard guard(SinkLock());
        sink = CurrentSink();
    }
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

Log::Sink Log::SetSink(Sink sink) {
    std::lock_guard guard(SinkLock());
    Sink previous = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return previous;
}

LogCapture::LogCapture() {
    FPrevious = Log::SetSink([this](const std::string &line) {
        std::lock_guard guard(FLock);
        FLines.push_back(line);
    });
}

LogCapture::~LogCapture() {
    Log::SetSink(std::move(FPrevious));
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard guard(FLock);
    return FLines;
}

bool LogCapture::Contains(std::string_view text) const {
    std::lock_guard guard(FLock);
    for (const auto &line : FLines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void LogCapture::Clear() {
    std::lock_guard guard(FLock);
    FLines.clear();
}

} // namespace fmx
