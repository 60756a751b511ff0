// The repetitions a benchmark program runs by default: five, so every ratio is a median of five CPU times,
// unless the command line asks for another number with --benchmark_repetitions.
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace velmora::bench {

// The arguments with "--benchmark_repetitions=<count>" added when none of them sets it; the strings live in
// the returned vector's companion storage for the program's life.
inline std::vector<char *> WithDefaultRepetitions(int argc, char **argv, int count = 5) {
    static std::string flag;
    std::vector<char *> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0)
            return args;
    flag = "--benchmark_repetitions=" + std::to_string(count);
    args.insert(args.begin() + (argc > 0 ? 1 : 0), flag.data());
    return args;
}

} // namespace velmora::bench
