// Streams: bounds and short reads, strict reads and writes, copying, the file modes with their failure
// texts, the bounded window, and a save that fails without touching the previous file.
#include "TempFolder.h"
#include "support/FileSizeLimit.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <future>
#include <numeric>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sys;
using velmora::test::TempFolder;

namespace {

TBytes Sequence(size_t n) {
    TBytes data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return data;
}

// A stream that hands out at most a few bytes per Read, as pipes and sockets do.
class TrickleStream : public TMemoryStream {
public:
    int64_t Read(void *buffer, int64_t count) override {
        return TMemoryStream::Read(buffer, std::min<int64_t>(count, 3));
    }
};

std::string ReadAll(const std::string &fileName) {
    TMemoryStream m;
    m.LoadFromFile(fileName);
    return std::string(m.Memory(), m.Memory() + m.Size());
}

void WriteText(const std::string &fileName, const std::string &text) {
    TFileStream f(fileName, fmCreate);
    f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

TEST(MemoryStream, ReadsStopAtTheEndAndStrictReadsRaise) {
    TMemoryStream m;
    const TBytes data = Sequence(10);
    m.WriteBuffer(data.data(), 10);
    EXPECT_EQ(m.Position(), 10);
    EXPECT_EQ(m.Size(), 10);

    uint8_t buffer[16] = {};
    m.SetPosition(6);
    EXPECT_EQ(m.Read(buffer, 16), 4);
    EXPECT_EQ(buffer[0], data[6]);
    EXPECT_EQ(m.Read(buffer, 16), 0);
    EXPECT_EQ(m.Read(buffer, -5), 0);

    m.SetPosition(8);
    try {
        m.ReadBuffer(buffer, 3);
        FAIL() << "a short strict read must raise";
    } catch (const EReadError &e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    // Beyond the end a read gives nothing; a write there fills the gap with zeros.
    m.Seek(4, soEnd);
    EXPECT_EQ(m.Read(buffer, 1), 0);
    const uint8_t x = 0xAB;
    m.WriteBuffer(&x, 1);
    ASSERT_EQ(m.Size(), 15);
    EXPECT_EQ(m.Memory()[10], 0);
    EXPECT_EQ(m.Memory()[14], 0xAB);

    EXPECT_THROW(m.Seek(-1, soBeginning), EStreamError);
    EXPECT_THROW(m.Seek(-16, soEnd), EStreamError);
    EXPECT_EQ(m.Seek(-15, soEnd), 0);

    m.Seek(0, soEnd);
    m.SetSize(3);
    EXPECT_EQ(m.Position(), 3);
    m.Clear();
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Position(), 0);
}

TEST(Stream, StrictReadGathersShortReads) {
    TrickleStream t;
    const TBytes data = Sequence(20);
    t.WriteBuffer(data.data(), 20);
    t.SetPosition(0);
    TBytes got(20);
    t.ReadBuffer(got.data(), 20);
    EXPECT_EQ(got, data);
}

TEST(Stream, CopyFromCountsAndWholeStream) {
    // Larger than the copy buffer, so the copy runs in more than one block.
    const TBytes data = Sequence(TStream::MaxCopyBufferSize * 2 + 123);
    TBytesStream source(data);
    source.SetPosition(100);

    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(source, 1000), 1000);
    EXPECT_EQ(source.Position(), 1100);
    EXPECT_TRUE(std::equal(part.Memory(), part.Memory() + 1000, data.begin() + 100));

    // Count 0: the whole source from its start, wherever its position was.
    TMemoryStream whole;
    EXPECT_EQ(whole.CopyFrom(source, 0), static_cast<int64_t>(data.size()));
    EXPECT_TRUE(std::equal(whole.Memory(), whole.Memory() + whole.Size(), data.begin(), data.end()));

    // More than the source holds: a read error, not a silently short copy.
    source.SetPosition(data.size() - 10);
    TMemoryStream tail;
    EXPECT_THROW(tail.CopyFrom(source, 11), EReadError);

    // A source that trickles still copies completely.
    TrickleStream trickle;
    trickle.WriteBuffer(data.data(), 50);
    TMemoryStream fromTrickle;
    EXPECT_EQ(fromTrickle.CopyFrom(trickle, 0), 50);
}

TEST(BytesAndStringStreams, HoldExactlyTheirBytes) {
    TBytesStream b(TBytes{1, 2, 3});
    b.Seek(0, soEnd);
    const uint8_t more[2] = {4, 5};
    b.WriteBuffer(more, 2);
    EXPECT_EQ(b.Bytes(), (TBytes{1, 2, 3, 4, 5}));

    TStringStream s("h\xC3\xA9llo");
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.ReadString(3), "h\xC3\xA9");
    EXPECT_EQ(s.ReadString(100), "llo");
    s.WriteString("!");
    EXPECT_EQ(s.DataString(), "h\xC3\xA9llo!");
}

TEST(FileStream, ModesCreateOpenAndOpenOrCreate) {
    TempFolder dir;
    const std::string name = dir / "a.bin";

    WriteText(name, "hello world");
    EXPECT_EQ(ReadAll(name), "hello world");

    {
        TFileStream f(name, fmOpenReadWrite | fmShareDenyNone);
        EXPECT_EQ(f.Size(), 11);
        f.Seek(-5, soEnd);
        f.WriteBuffer("WORLD", 5);
        f.SetSize(8);
    }
    EXPECT_EQ(ReadAll(name), "hello WO");

    {
        TFileStream f(name, fmOpenRead | fmShareExclusive);
        char c;
        EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
        EXPECT_EQ(f.Read(&c, 1), 1);
        EXPECT_EQ(c, 'h');
    }

    // Open-or-create keeps an existing file's bytes and creates a missing one empty.
    {
        TFileStream f(name, fmOpenOrCreate);
        EXPECT_EQ(f.Size(), 8);
    }
    const std::string fresh = dir / "fresh.bin";
    {
        TFileStream f(fresh, fmOpenOrCreate | fmShareDenyWrite);
        EXPECT_EQ(f.Size(), 0);
    }
    EXPECT_TRUE(FileExists(fresh));

    // Create empties an existing file.
    { TFileStream f(name, fmCreate); }
    EXPECT_EQ(ReadAll(name), "");
}

TEST(FileStream, FailuresNameTheFileAndTheReason) {
    TempFolder dir;
    struct Case {
        std::string name;
        uint32_t mode;
        bool create;
        std::string message;
    } cases[] = {
        {dir / "missing.bin", fmOpenRead, false,
         "Cannot open file \"" + dir / "missing.bin" + "\". No such file or directory"},
        {dir / "no/such/folder.bin", fmCreate, true,
         "Cannot create file \"" + dir / "no/such/folder.bin" + "\". No such file or directory"},
        {dir / "no/folder.bin", fmOpenOrCreate, true,
         "Cannot create file \"" + dir / "no/folder.bin" + "\". No such file or directory"},
        // A folder opens for reading on Linux, but it is no file.
        {dir.Path(), fmOpenRead, false, "Cannot open file \"" + dir.Path() + "\". Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TFileStream f(c.name, c.mode);
            ADD_FAILURE() << "opened";
        } catch (const EFCreateError &e) {
            EXPECT_TRUE(c.create);
            EXPECT_EQ(e.Message(), c.message);
        } catch (const EFOpenError &e) {
            EXPECT_FALSE(c.create);
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// A write, a flush or a strict read that fails names the file and the reason; a safe save names the file it
// was to replace, never its temporary one, and leaves that file as it was.
TEST(FileStream, FailedWritesAndReadsNameTheFileAndTheReason) {
    TempFolder dir;
    const std::string name = dir / "big.bin";
    const TBytes data = Sequence(8192);
    {
        velmora::test::FileSizeLimit limit(4096);
        TFileStream f(name, fmCreate);
        try {
            f.WriteBuffer(data.data(), 8192);
            ADD_FAILURE() << "a write past the limit must raise";
        } catch (const EWriteError &e) {
            EXPECT_EQ(e.Message(), "Cannot write file \"" + name + "\". File too large");
        }
        const std::string kept = dir / "kept.txt";
        WriteText(kept, "version 1");
        try {
            SaveFileSafely(kept, [&](TStream &s) { s.WriteBuffer(data.data(), 8192); });
            ADD_FAILURE() << "a safe save past the limit must raise";
        } catch (const EWriteError &e) {
            EXPECT_EQ(e.Message(), "Cannot write file \"" + kept + "\". File too large");
        }
        EXPECT_EQ(ReadAll(kept), "version 1");
        EXPECT_EQ(TDirectory::GetFiles(dir.Path()).size(), 2u) << "temporary file left";
    }
    TFileStream f(name, fmOpenRead);
    EXPECT_EQ(f.Size(), 4096);
    TBytes back(5000);
    try {
        f.ReadBuffer(back.data(), 5000);
        ADD_FAILURE() << "a strict read past the end must raise";
    } catch (const EReadError &e) {
        EXPECT_EQ(e.Message(), "Cannot read file \"" + name + "\". Unexpected end of file");
    }
    // A file opened for writing only cannot be read: the reason comes from the system.
    TFileStream w(name, fmOpenWrite);
    try {
        w.ReadBuffer(back.data(), 1);
        ADD_FAILURE() << "reading a file opened for writing must raise";
    } catch (const EReadError &e) {
        EXPECT_EQ(e.Message(), "Cannot read file \"" + name + "\". Bad file descriptor");
    }
}

// A pipe opens only once a writer comes and a device may never end: every opening of an existing file by
// name refuses them at once, whatever the mode, so no loader can be blocked by one.
TEST(FileStream, PipesAndDevicesAreRefusedWithoutWaiting) {
    TempFolder dir;
    const std::string pipe = dir / "pipe.xml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::pair<std::string, uint32_t> cases[] = {
        {pipe, fmOpenRead | fmShareDenyNone},
        {pipe, fmOpenReadWrite},
        {pipe, fmOpenWrite},
        {pipe, fmOpenOrCreate},
        {"/dev/zero", fmOpenRead},
        {"/dev/null", fmOpenRead},
    };
    for (const auto &[name, mode] : cases) {
        SCOPED_TRACE(name + " " + std::to_string(mode));
        auto open = std::async(std::launch::async, [&] { TFileStream file(name, mode); });
        if (open.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "the opening waits";
            // A reader and a writer that come and go let the waiting open return.
            ::close(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
        }
        try {
            open.get();
            ADD_FAILURE() << "opened";
        } catch (const EFOpenError &e) {
            EXPECT_EQ(e.Message(), "Cannot open file \"" + name + "\". Not a regular file");
        }
    }
}

TEST(BoundedStream, NeverLeavesItsWindow) {
    TBytesStream base(Sequence(100));
    TBoundedStream window(base, 10, 20);
    EXPECT_EQ(window.Size(), 20);

    TBytes got(50);
    EXPECT_EQ(window.Read(got.data(), 50), 20);
    EXPECT_EQ(got[0], base.Bytes()[10]);
    EXPECT_EQ(got[19], base.Bytes()[29]);
    EXPECT_EQ(window.Read(got.data(), 1), 0);

    window.Seek(-2, soEnd);
    const uint8_t patch[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(window.Write(patch, 5), 2);
    EXPECT_EQ(base.Bytes()[29], 9);
    EXPECT_NE(base.Bytes()[30], 9);

    EXPECT_THROW(window.Seek(-1, soBeginning), EStreamError);
    EXPECT_THROW(TBoundedStream(base, -1, 5), EArgumentOutOfRangeException);
    // Reading through another window over the same base is unaffected by the base's position.
    TBoundedStream second(base, 50, 5);
    base.SetPosition(0);
    uint8_t b = 0;
    second.ReadBuffer(&b, 1);
    EXPECT_EQ(b, base.Bytes()[50]);
}

TEST(SaveFileSafely, AFailedSaveLeavesThePreviousFile) {
    TempFolder dir;
    const std::string name = dir / "project.txt";
    WriteText(name, "version 1");

    EXPECT_THROW(SaveFileSafely(name,
                                [](TStream &s) {
                                    s.WriteBuffer("half of vers", 12);
                                    throw EAbort("stopped");
                                }),
                 EAbort);
    EXPECT_EQ(ReadAll(name), "version 1");
    EXPECT_EQ(TDirectory::GetFiles(dir.Path()), std::vector<std::string>{name}) << "temporary file left";

    SaveFileSafely(name, [](TStream &s) { s.WriteBuffer("version 2", 9); });
    EXPECT_EQ(ReadAll(name), "version 2");
    EXPECT_EQ(TDirectory::GetFiles(dir.Path()).size(), 1u);

    // A folder that does not exist: the error names the target.
    EXPECT_THROW(SaveFileSafely(dir / "none/x.txt", [](TStream &) {}), EFCreateError);
}

// A save through a symbolic link writes the file the link names and leaves the link a link; a file its
// user may not write is refused, not replaced by renaming over it (shown as an unprivileged user).
TEST(SaveFileSafely, ALinkStaysALinkAndAReadOnlyFileIsRefused) {
    TempFolder dir;
    const std::string real = dir / "real.txt", link = dir / "link.txt";
    WriteText(real, "version 1");
    ASSERT_EQ(::symlink("real.txt", link.c_str()), 0);
    SaveFileSafely(link, [](TStream &s) { s.WriteBuffer("version 2", 9); });
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a plain file";
    EXPECT_EQ(ReadAll(real), "version 2");
    EXPECT_EQ(TDirectory::GetFiles(dir.Path()).size(), 2u) << "temporary file left";

    const std::string locked = dir / "locked.txt";
    WriteText(locked, "kept");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Not root: root may write any file, so the refusal is only seen by an ordinary user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        struct stat seen {};
        if (::stat(locked.c_str(), &seen) != 0)
            ::_exit(5); // the folder cannot be reached at all: the refusal would show nothing
        try {
            SaveFileSafely(locked, [](TStream &s) { s.WriteBuffer("lost", 4); });
        } catch (const EFCreateError &e) {
            ::_exit(std::string(e.what()).find(locked) != std::string::npos ? 0 : 2);
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: message without the file's name, 5: folder out of reach";
    EXPECT_EQ(ReadAll(locked), "kept");
    // A file nobody may write is refused by name even to a process that could replace it (root).
    try {
        SaveFileSafely(locked, [](TStream &s) { s.WriteBuffer("lost", 4); });
        ADD_FAILURE() << "a file read-only for everybody was replaced";
    } catch (const EFCreateError &e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadAll(locked), "kept");
}

// The working file has no name while it is written; a named one that a killed save of the same file left
// is removed by the next save, one that a running save holds is not.
TEST(SaveFileSafely, TheWorkingFileIsUnnamedAndAKilledSavesLeftoverGoes) {
    TempFolder dir;
    const std::string name = dir / "document.txt";
    WriteText(name, "version 1");
    // The working name: 8 hex digits of the FNV-1a hash of the file's name, and a slot.
    uint32_t hash = 2166136261u;
    for (const char c : std::string("document.txt"))
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    auto slot = [&](int i) { return dir / (".velmora-" + std::string(hex) + "-" + std::to_string(i) + ".tmp"); };
    WriteText(slot(0), "left by a killed save");
    WriteText(slot(3), "left by another");
    WriteText(slot(1), "being written");
    const int running = ::open(slot(1).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);
    SaveFileSafely(name, [&](TStream &s) {
        EXPECT_FALSE(FileExists(slot(0)));
        EXPECT_FALSE(FileExists(slot(3)));
        // Nothing new has a name in the folder while the content is written.
        EXPECT_EQ(TDirectory::GetFiles(dir.Path()).size(), 2u);
        s.WriteBuffer("version 2", 9);
    });
    ::close(running);
    EXPECT_EQ(ReadAll(name), "version 2");
    EXPECT_EQ(ReadAll(slot(1)), "being written");
    EXPECT_EQ(TDirectory::GetFiles(dir.Path()).size(), 2u);
}

} // namespace
