// Writing and reading ZIP archives with our TZipFile and with libzip on the same data and files: 1,000
// entries of 64 KiB and one entry of 256 MiB, deflated at zlib's default level, streamed and (the large one)
// read whole into memory; reading 20,000 small entries by name; extracting 10,000 small entries into a
// folder, with libzip and with Info-ZIP's unzip. Prints our time over the peer's for each case at the end
// (the goal is at most 1.2), each the median of the repetitions' CPU times: 5 unless
// --benchmark_repetitions says otherwise.
#include "../support/BenchSupport.h"
#include "lib/archive/System.Zip2.h"
#include "platform/sys/Files.h"
#include "platform/sys/Paths.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

using namespace velmora;

namespace {

// A small pass handles 1,000 * 65,536 = 65,536,000 uncompressed bytes; BM_Write and BM_Read use
// that product for their throughput figure.
constexpr int SmallCount = 1000;
constexpr size_t SmallSize = 64 * 1024;
constexpr size_t LargeSize = size_t(256) << 20;

// Text-like data that deflate shrinks to about a third, as assets and source files do.
const sys::TBytes &Data(size_t size) {
    // Each size is made once and kept until the program ends. References to map elements stay
    // valid when other sizes are added, so callers may hold the result, and libzip may read from
    // it later. A new slot starts empty, which is what tells the code below to fill it.
    static std::map<size_t, sys::TBytes> cache;
    auto &bytes = cache[size];
    if (bytes.empty()) {
        static const char *words[] = {"vertex ", "shader ", "float ", "uniform ", "texture ", "0.125 ",
                                      "normal ", "matrix ", "light ", "color ",   "\n",       "{ ",
                                      "} ",      "= ",      "; ",     "vec3 ",    "mix(",     "1.0) "};
        // Seeded with the size, so every run compresses the same bytes and results can be
        // compared.
        std::mt19937 random(size);
        // The last round starts at size - 1 bytes at most and adds a word of up to 8 characters
        // and a number of up to 5 digits. It ends at size + 12 or less, so the buffer never has to
        // grow.
        bytes.reserve(size + 16);
        while (bytes.size() < size) {
            const char *word = words[random() % (sizeof words / sizeof *words)];
            bytes.insert(bytes.end(), word, word + std::char_traits<char>::length(word));
            if (random() % 7 == 0) {
                const std::string number = std::to_string(random() % 100000);
                bytes.insert(bytes.end(), number.begin(), number.end());
            }
        }
        // Cuts off what the last word or number added past the requested size.
        bytes.resize(size);
    }
    return bytes;
}

std::string FileName(const char *what) {
    return velmora::bench::TempName(std::string("velmora-bench-") + what, ".zip");
}

int Count(bool large) {
    return large ? 1 : SmallCount;
}

void WriteOurs(const std::string &name, bool large) {
    const sys::TBytes &data = Data(large ? LargeSize : SmallSize);
    sys::TBytesStream stream(data);
    TZipFile zip;
    zip.Open(name, zmWrite);
    for (int i = 0; i < Count(large); ++i) {
        // All entries are written from this one stream, so it has to go back to the start before
        // each Add.
        stream.SetPosition(0);
        zip.Add(stream, "entry" + std::to_string(i) + ".txt", zcDeflate);
    }
    // Closing belongs to the measured work, as zip_close does on the libzip side.
    zip.Close();
}

void WriteLibzip(const std::string &name, bool large) {
    const sys::TBytes &data = Data(large ? LargeSize : SmallSize);
    int error = 0;
    zip_t *zip = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("zip_open");
    for (int i = 0; i < Count(large); ++i) {
        // The final 0 tells libzip not to free the buffer. It does not copy it either, so the
        // bytes must stay alive until zip_close; the static cache in Data sees to that. Once
        // zip_file_add succeeds, the archive owns the source.
        zip_source_t *source = zip_source_buffer(zip, data.data(), data.size(), 0);
        const zip_int64_t index =
            zip_file_add(zip, ("entry" + std::to_string(i) + ".txt").c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            throw std::runtime_error("zip_file_add");
        // Needs the index that zip_file_add returned, so it can only come after the add. Level 6
        // is what zlib's default stands for.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    }
    // The calls above only register the entries. libzip reads the sources, deflates them and
    // writes the file here, so nearly all the cost of this function falls in this call.
    if (zip_close(zip) != 0)
        throw std::runtime_error("zip_close");
}

// Streams every entry through one 1 MiB buffer and returns the total of uncompressed bytes. The
// large entry therefore takes at least 256 reads. The buffer size is the same in ReadLibzip, to
// keep the two comparable.
int64_t ReadOurs(const std::string &name) {
    TZipFile zip;
    zip.Open(name, zmRead);
    sys::TBytes buffer(1 << 20);
    int64_t total = 0;
    for (int i = 0; i < zip.FileCount(); ++i) {
        // Declared inside the loop, so each entry's stream is destroyed before the next one is
        // opened, and before the archive itself goes.
        std::unique_ptr<sys::TStream> entry;
        TZipHeader local;
        zip.Read(i, entry, local);
        int64_t n;
        while ((n = entry->Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0)
            total += n;
    }
    return total;
}

int64_t ReadLibzip(const std::string &name) {
    int error = 0;
    zip_t *zip = zip_open(name.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        throw std::runtime_error("zip_open");
    sys::TBytes buffer(1 << 20);
    int64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_file_t *file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        zip_int64_t n;
        // zip_fread returns 0 at the end of the entry and -1 on failure. Both end the loop, so the
        // sign of n is checked afterwards to tell them apart.
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0)
            total += n;
        if (n < 0)
            throw std::runtime_error("zip_fread");
        zip_fclose(file);
    }
    // Closes the archive without writing anything, which is enough for one that was only read.
    zip_discard(zip);
    return total;
}

// The whole entry into one buffer: ours sized from the declared size, libzip's from its stat.
int64_t ReadWholeOurs(const std::string &name) {
    TZipFile zip;
    zip.Open(name, zmRead);
    sys::TBytes bytes;
    // Entry 0 is the only one, because BM_ReadWhole has the archive written with large set.
    zip.Read(0, bytes);
    return static_cast<int64_t>(bytes.size());
}

int64_t ReadWholeLibzip(const std::string &name) {
    int error = 0;
    zip_t *zip = zip_open(name.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        throw std::runtime_error("zip_open");
    zip_stat_t stat;
    if (zip_stat_index(zip, 0, 0, &stat) != 0)
        throw std::runtime_error("zip_stat");
    sys::TBytes bytes(static_cast<size_t>(stat.size));
    zip_file_t *file = zip_fopen_index(zip, 0, 0);
    // A single call has to deliver all 268,435,456 bytes; a shorter count or -1 is treated as a
    // failure.
    if (!file || zip_fread(file, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
        throw std::runtime_error("zip_fread");
    zip_fclose(file);
    zip_discard(zip);
    return static_cast<int64_t>(bytes.size());
}

// --- many small entries: by name, and extracted ---

constexpr int NamedCount = 20000;
// With SmallName's 50 folders this comes to 200 files in each.
constexpr int ExtractCount = 10000;

// Builds the same name for the same i wherever it is called, which lets ShuffledNames ask for
// exactly what WriteMany stored. For example, 123 gives folder23/entry123.txt.
std::string SmallName(int i) {
    return "folder" + std::to_string(i % 50) + "/entry" + std::to_string(i) + ".txt";
}

// count entries of a few hundred bytes each, written by libzip.
void WriteMany(const std::string &name, int count) {
    // The longest entry is 100 + 599 = 699 bytes, so 700 bytes serve them all; each entry is a
    // prefix of this buffer.
    const sys::TBytes &data = Data(700);
    int error = 0;
    zip_t *zip = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("zip_open");
    for (int i = 0; i < count; ++i) {
        // Spreads the sizes over 100 to 699 without a random generator: entry 0 has 100 bytes,
        // entry 1 has 100 + 7919 % 600 = 219, entry 2 has 338. The product is an int and would
        // overflow for i above 271,181, far beyond the counts used here.
        const size_t size = 100 + static_cast<size_t>(i * 7919 % 600);
        zip_source_t *source = zip_source_buffer(zip, data.data(), size, 0);
        if (zip_file_add(zip, SmallName(i).c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip_file_add");
    }
    if (zip_close(zip) != 0)
        throw std::runtime_error("zip_close");
}

// The names in an order unlike the directory's, so that no reader profits from reading in sequence.
std::vector<std::string> ShuffledNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(SmallName(i));
    // The fixed seed gives both readers the same order.
    std::shuffle(names.begin(), names.end(), std::mt19937(42));
    return names;
}

// Opens the archive once for all the names, and that opening is part of the measured time, as in
// ReadByNameLibzip. The one buffer is reused, and its size after each Read is what gets added up.
int64_t ReadByNameOurs(const std::string &name, const std::vector<std::string> &names) {
    TZipFile zip;
    zip.Open(name, zmRead);
    int64_t total = 0;
    sys::TBytes bytes;
    for (const auto &entry : names) {
        zip.Read(entry, bytes);
        total += static_cast<int64_t>(bytes.size());
    }
    return total;
}

int64_t ReadByNameLibzip(const std::string &name, const std::vector<std::string> &names) {
    int error = 0;
    zip_t *zip = zip_open(name.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        throw std::runtime_error("zip_open");
    sys::TBytes buffer(1 << 16);
    int64_t total = 0;
    for (const auto &entry : names) {
        // With no flags the whole path, folder included, has to match exactly, case included.
        zip_file_t *file = zip_fopen(zip, entry.c_str(), 0);
        if (!file)
            throw std::runtime_error("zip_fopen");
        zip_int64_t n;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0)
            total += n;
        zip_fclose(file);
    }
    zip_discard(zip);
    return total;
}

// What an extraction with libzip takes: folders, then each entry's bytes into its file.
void ExtractLibzip(const std::string &name, const std::string &target) {
    int error = 0;
    zip_t *zip = zip_open(name.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        throw std::runtime_error("zip_open");
    sys::TBytes buffer(1 << 16);
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::filesystem::path path =
            std::filesystem::path(target) / zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        // WriteMany stores files only, with no entries for the folders, so the parent must exist
        // before fopen. For a folder that is already there the call does nothing.
        std::filesystem::create_directories(path.parent_path());
        zip_file_t *file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        FILE *out = std::fopen(path.c_str(), "wb");
        if (!file || !out)
            throw std::runtime_error("extract");
        zip_int64_t n;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0)
            std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out);
        std::fclose(out);
        zip_fclose(file);
    }
    zip_discard(zip);
}

void BM_ReadByName(benchmark::State &state, bool ours) {
    const std::string name = FileName("by-name");
    // The archive and the shuffled names are made before the loop, so neither side's time includes
    // them.
    WriteMany(name, NamedCount);
    const std::vector<std::string> names = ShuffledNames(NamedCount);
    for (auto _ : state)
        benchmark::DoNotOptimize(ours ? ReadByNameOurs(name, names) : ReadByNameLibzip(name, names));
    state.SetItemsProcessed(state.iterations() * NamedCount);
    sys::DeleteFile(name);
}

enum TExtractor { exOurs, exLibzip, exUnzip };

// User plus system time of child processes that have ended and been waited for. The figure grows
// over the life of this process, so only the difference between two calls means anything.
double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_Extract(benchmark::State &state, TExtractor extractor) {
    const std::string name = FileName("extract");
    WriteMany(name, ExtractCount);
    const std::string target = velmora::bench::TempName("velmora-bench-extracted", "");
    std::error_code error;
    for (auto _ : state) {
        state.PauseTiming();
        // Every extraction starts with an empty folder, so none gains or loses from files left by
        // the previous one. The error code form keeps a failed removal from throwing.
        std::filesystem::remove_all(target, error);
        std::filesystem::create_directories(target);
        state.ResumeTiming();
        // The CPU time of this process and of the children it waited for: unzip works in a process of its
        // own, and its time counts as ours does.
        const double cpuStart = velmora::bench::ThreadCpuSeconds() + ChildCpuSeconds();
        switch (extractor) {
        case exOurs: {
            // The braces end the archive's life before the time is taken below, so closing it is
            // counted too.
            TZipFile zip;
            zip.Open(name, zmRead);
            zip.ExtractAll(target);
            break;
        }
        case exLibzip:
            ExtractLibzip(name, target);
            break;
        case exUnzip:
            // -o overwrites without asking, so unzip cannot stop at a prompt, and -qq keeps it
            // from printing each file. std::system waits for the shell it starts, so that CPU time
            // is in the children's total by the next reading. A nonzero status, also when unzip is
            // not installed, throws.
            if (std::system(("unzip -qq -o '" + name + "' -d '" + target + "'").c_str()) != 0)
                throw std::runtime_error("unzip");
            break;
        }
        // UseManualTime on the registrations makes this the iteration's time, so it must be set in
        // every iteration.
        state.SetIterationTime(velmora::bench::ThreadCpuSeconds() + ChildCpuSeconds() - cpuStart);
    }
    state.SetItemsProcessed(state.iterations() * ExtractCount);
    std::filesystem::remove_all(target, error);
    sys::DeleteFile(name);
}

void BM_Write(benchmark::State &state, bool ours, bool large) {
    const std::string name = FileName(ours ? "ours-w" : "libzip-w");
    // The data is made before timing, as the read benchmark's is (writing its archive), so that neither
    // side's first iteration pays for it.
    benchmark::DoNotOptimize(Data(large ? LargeSize : SmallSize).data());
    for (auto _ : state)
        ours ? WriteOurs(name, large) : WriteLibzip(name, large);
    // Throughput counts uncompressed bytes, so a different compression ratio does not change it.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(large ? LargeSize : SmallSize * SmallCount));
    sys::DeleteFile(name);
}

void BM_Read(benchmark::State &state, bool ours, bool large) {
    // Both read the same archive, written by libzip.
    const std::string name = FileName(large ? "read-large" : "read-small");
    WriteLibzip(name, large);
    for (auto _ : state)
        benchmark::DoNotOptimize(ours ? ReadOurs(name) : ReadLibzip(name));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(large ? LargeSize : SmallSize * SmallCount));
    sys::DeleteFile(name);
}

void BM_ReadWhole(benchmark::State &state, bool ours) {
    const std::string name = FileName("read-whole");
    WriteLibzip(name, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(ours ? ReadWholeOurs(name) : ReadWholeLibzip(name));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(LargeSize));
    sys::DeleteFile(name);
}

// Collects each benchmark's median CPU time so the ratios can be printed after the run.
using velmora::bench::TRatioReporter;

} // namespace

// The second argument becomes part of the name, here BM_Write/small_ours. main looks results up by
// that text, so a renamed case loses its ratio line without any error.
BENCHMARK_CAPTURE(BM_Write, small_ours, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, small_libzip, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, small_ours, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, small_libzip, false, false)->Unit(benchmark::kMillisecond);
// The large cases have a fixed iteration count, since one pass already handles 256 MiB; otherwise
// the library would choose it. The count is also appended to the benchmark's name.
BENCHMARK_CAPTURE(BM_Write, large_ours, true, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Write, large_libzip, false, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Read, large_ours, true, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, large_libzip, false, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReadWhole, large_ours, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReadWhole, large_libzip, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReadByName, many_ours, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadByName, many_libzip, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, many_ours, exOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(BM_Extract, many_libzip, exLibzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(BM_Extract, many_unzip, exUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

int main(int argc, char **argv) {
    // Five repetitions unless the command line asks for another number.
    std::vector<char *> args(argv, argv + argc);
    // Initialize takes char pointers, so the option lives in a named string that outlasts the
    // calls using it.
    std::string repetitions = "--benchmark_repetitions=5";
    // rfind with position 0 tests for a prefix, so the option is recognised whatever value follows
    // it.
    if (std::none_of(args.begin(), args.end(),
                     [](const char *a) { return std::string(a).rfind("--benchmark_repetitions", 0) == 0; }))
        args.push_back(repetitions.data());
    // Counted before the null pointer is added, because argv[argc] must be null but is not an
    // argument. data() is taken last, since push_back may move the array.
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTZipFile CPU time / peer CPU time, median of the repetitions (goal <= 1.2):\n");
    // The peer's name is both the label printed and the suffix looked up. BM_Extract/many appears
    // twice, so our one figure is set against libzip and against unzip.
    const std::pair<const char *, const char *> cases[] = {
        {"BM_Write/small", "libzip"}, {"BM_Read/small", "libzip"},      {"BM_Write/large", "libzip"},
        {"BM_Read/large", "libzip"},  {"BM_ReadWhole/large", "libzip"}, {"BM_ReadByName/many", "libzip"},
        {"BM_Extract/many", "libzip"},
        {"BM_Extract/many", "unzip"}};
    for (const auto &[what, peer] : cases) {
        const std::string base = what;
        auto ours = reporter.Times.end(), theirs = reporter.Times.end();
        for (auto it = reporter.Times.begin(); it != reporter.Times.end(); ++it) {
            // Only the start is compared, because the library appends parts such as /iterations:2.
            // The slash in the base keeps BM_Read/large from matching BM_ReadWhole/large.
            if (it->first.rfind(base + "_ours", 0) == 0)
                ours = it;
            if (it->first.rfind(base + "_" + peer, 0) == 0)
                theirs = it;
        }
        // A case left out by a filter has no result and is skipped. 240 ms against 200 ms prints
        // 1.20. The goal is only printed: a higher ratio does not change the exit code.
        if (ours != reporter.Times.end() && theirs != reporter.Times.end())
            std::printf("  %-20s vs %-7s %.2f\n", what, peer, ours->second / theirs->second);
    }
    benchmark::Shutdown();
    return 0;
}
