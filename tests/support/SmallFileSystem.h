// A small tmpfs mounted for one test, so that writes run out of room at a size the test chooses. It lives in
// a mount namespace of this process's own, so a run that is killed leaves nothing mounted behind it.
#pragma once

#include "platform/sys/Files.h"
#include "platform/sys/Strings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sched.h>
#include <sys/mount.h>

namespace velmora::test {

// Moves the calling thread (and what it starts later, child processes included) into a mount namespace of
// its own whose mounts do not reach the rest of the machine: they go when the last process in it ends,
// however it ends. Done once; returns the error text when it cannot be done, else "".
inline std::string EnterPrivateMountNamespace() {
    static const std::string error = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWNS): " + sys::SysErrorMessage(errno);
        // Mounts made here must not propagate back to the namespace this one was copied from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "making the mounts private: " + sys::SysErrorMessage(errno);
        return std::string();
    }();
    return error;
}

class SmallFileSystem {
public:
    SmallFileSystem(const std::string &path, size_t bytes) : FPath(path) {
        const std::string error = EnterPrivateMountNamespace();
        if (!error.empty()) {
            ADD_FAILURE() << "cannot mount a small tmpfs at " << path << " in a private namespace: " << error;
            return;
        }
        sys::ForceDirectories(path);
        const std::string options = "size=" + std::to_string(bytes);
        FMounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!FMounted)
            ADD_FAILURE() << "cannot mount a small tmpfs at " << path << ": " << sys::SysErrorMessage(errno);
    }
    ~SmallFileSystem() {
        if (FMounted)
            ::umount2(FPath.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool Mounted() const { return FMounted; }

private:
    std::string FPath;
    bool FMounted = false;
};

} // namespace velmora::test
