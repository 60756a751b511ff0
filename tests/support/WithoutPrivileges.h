// Running a piece of a test without the superuser's power over permissions: tests run as root, which writes
// into any folder whatever its mode, so what a user meets there is tried in a child that gave that power up.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {

// What `work` raises (its text, "" when nothing) when run in a child process without capabilities.
inline std::string ErrorWithoutPrivileges(const std::function<void()> &work) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2]{};
        std::string text;
        if (::syscall(SYS_capset, &header, none) != 0)
            text = "the capabilities stayed";
        else
            try {
                work();
            } catch (const std::exception &e) {
                text = e.what();
            }
        [[maybe_unused]] const ssize_t written = ::write(channel[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

} // namespace velmora::test
