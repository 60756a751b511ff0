// Archive references: sharing by id, the open -> work -> close bracket around every operation, nesting,
// failed opens, and references shared and given back across threads.
#include "archive/ZipTestSupport.h"

#include "lib/archive/Velmora.ArchiveReferences.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::test;
using sys::TBytes;
using sys::TBytesStream;

TEST(ArchiveReferences, UsersOfOneFileShareOneReference) {
    TempFolder folder;
    TVelmoraArchiveReferences registry(nullptr);
    TVelmoraArchiveReference *first = registry.CreateArchiveByFilename(folder / "p.zip");
    TVelmoraArchiveReference *second = registry.CreateArchiveByFilename(folder / "p.zip");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->RefCount(), 2);
    EXPECT_FALSE(sys::FileExists(folder / "p.zip")); // not touched until an operation runs
    first->DecRef();
    EXPECT_TRUE(registry.ArchiveExists(folder / "p.zip"));
    second->DecRef();
    EXPECT_FALSE(registry.ArchiveExists(folder / "p.zip"));
}

TEST(ArchiveReferences, FileOperations) {
    TempFolder folder;
    TVelmoraArchiveReferences registry(nullptr);
    TVelmoraArchiveReference *ref = registry.CreateArchiveByFilename(folder / "p.zip");
    // Reading a file that is not there reads an empty archive and makes no file; the first write does.
    EXPECT_FALSE(ref->FileExists("a.txt"));
    EXPECT_EQ(ref->GetFileNames(), std::vector<std::string>{});
    ref->DeleteFile("a.txt");
    EXPECT_FALSE(sys::FileExists(folder / "p.zip"));
    EXPECT_EQ(ref->Stream(), nullptr); // the file is released between operations

    TBytesStream one(Bytes("first")), two(Bytes("second"));
    ref->AddFromStream(one, "dir/a.txt");
    ref->AddFromStream(two, "dir/a.txt");
    EXPECT_EQ(ref->GetFileNames(), (std::vector<std::string>{"dir/a.txt", "dir/a.txt"}));
    EXPECT_TRUE(ref->FileExists("DIR/A.TXT"));

    TBytesStream target(Bytes("XY"));
    target.SetPosition(2);
    TZipHeader header;
    ref->ReadToStream("dir/a.txt", &target, header);
    EXPECT_EQ(target.Position(), 0);
    EXPECT_EQ(Text(target.Bytes()), "XYfirst");
    EXPECT_EQ(header.FileName, Bytes("dir/a.txt"));
    ref->ReadToStream("dir/a.txt", nullptr, header);
    EXPECT_TRUE(header.FileName.empty());
    try {
        ref->ReadToStream("missing.txt", &target, header);
        ADD_FAILURE() << "no error";
    } catch (const EZipException &e) {
        EXPECT_STREQ(e.what(), "Die angegebene Datei wurde nicht gefunden");
    }
    EXPECT_FALSE(ref->IsOpened());
    EXPECT_EQ(ref->OpenCount(), 0);

    ref->DeleteFile("dir/a.txt");
    target.SetSize(0);
    ref->ReadToStream("dir/a.txt", &target, header);
    EXPECT_EQ(Text(target.Bytes()), "second");

    ref->SaveToFile(nullptr, folder / "copy.zip");
    EXPECT_EQ(ReadFile(folder / "copy.zip"), ReadFile(folder / "p.zip"));
    TBytesStream whole;
    ref->SaveToStream(nullptr, whole);
    EXPECT_EQ(Text(whole.Bytes()), ReadFile(folder / "p.zip"));
    ref->DecRef();
}

int64_t ModifiedNanoseconds(const std::string &fileName) {
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0)
        return -1;
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Reading opens the file for reading only: its bytes and its time stay as they were. A write inside an
// operation that only read reopens it for writing, and the outermost close writes the directory once.
TEST(ArchiveReferences, ReadingLeavesTheFileAloneAndAWriteReopensIt) {
    TempFolder folder;
    const std::string name = folder / "p.zip";
    const TBytes archive = MakeArchive({{"a.txt", "alpha"}}, zcDeflate);
    WriteFile(name, Text(archive));
    std::string output;
    ASSERT_EQ(Shell("touch -d '2001-02-03 04:05:06' '" + name + "'", output), 0) << output;
    const int64_t modified = ModifiedNanoseconds(name);
    TVelmoraArchiveReferences registry(nullptr);
    TVelmoraArchiveReference *ref = registry.CreateArchiveByFilename(name);
    EXPECT_TRUE(ref->FileExists("a.txt"));
    EXPECT_EQ(ref->GetFileNames(), std::vector<std::string>{"a.txt"});
    TBytesStream target;
    TZipHeader header;
    ref->ReadToStream("a.txt", &target, header);
    EXPECT_EQ(Text(target.Bytes()), "alpha");
    ref->DeleteFile("missing.txt");
    EXPECT_EQ(ReadFile(name), Text(archive));
    EXPECT_EQ(ModifiedNanoseconds(name), modified);

    ref->Open();
    EXPECT_FALSE(ref->IsWritable());
    TBytesStream beta(Bytes("beta"));
    ref->AddFromStream(beta, "b.txt");
    EXPECT_TRUE(ref->IsWritable());
    EXPECT_EQ(ref->GetFileNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    ref->Close();
    EXPECT_EQ(ref->OpenCount(), 0);
    TZipFile zip;
    zip.Open(name, zmRead);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    zip.Close();
    ref->DecRef();
}

TEST(ArchiveReferences, InMemoryAndByStream) {
    TVelmoraArchiveReferences registry(nullptr);
    TBytesStream source(MakeArchive({{"s.bin", "stored bytes"}, {"t.bin", "tail"}}, zcStored));
    TVelmoraArchiveReference *ref = registry.CreateArchiveByStream("pkg", &source);
    TBytesStream ignored(Bytes("not an archive"));
    EXPECT_EQ(registry.CreateArchiveByStream("pkg", &ignored), ref);
    EXPECT_EQ(ref->RefCount(), 2);

    // A stored entry reads as its own bytes, not the rest of the archive.
    TBytesStream target;
    TZipHeader header;
    ref->ReadToStream("s.bin", &target, header);
    EXPECT_EQ(Text(target.Bytes()), "stored bytes");

    TBytesStream saved;
    ref->SaveToStream(nullptr, saved);
    EXPECT_EQ(ref->Stream()->Position(), 0);
    EXPECT_TRUE(ref->FileExists("t.bin"));

    TVelmoraArchiveReference *memory = registry.CreateArchiveInMemory("mem");
    TBytesStream data(Bytes("x"));
    memory->AddFromStream(data, "x.txt");
    EXPECT_EQ(memory->GetFileNames(), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(registry.Count(), 2);
    registry.ClearArchives();
    EXPECT_EQ(registry.Count(), 0);
    // Their users still hold them; the last give-back frees each.
    EXPECT_EQ(memory->GetFileNames(), std::vector<std::string>{"x.txt"});
    memory->DecRef();
    ref->DecRef();
    ref->DecRef();
}

// A nested operation must not close the archive under the operation around it.
TEST(ArchiveReferences, NestedOperationsShareTheOpenArchive) {
    TVelmoraArchiveReferences registry(nullptr);
    TVelmoraArchiveReference *ref = registry.CreateArchiveInMemory("nested");
    TBytesStream data(Bytes("abc"));
    ref->AddFromStream(data, "a.txt");
    ref->Open();
    TZipFile *outer = ref->Archive();
    ASSERT_NE(outer, nullptr);
    EXPECT_TRUE(ref->FileExists("a.txt"));
    EXPECT_EQ(ref->Archive(), outer);
    EXPECT_TRUE(ref->IsOpened());
    EXPECT_EQ(outer->FileCount(), 1);
    ref->Close();
    EXPECT_EQ(ref->Archive(), nullptr);
    EXPECT_EQ(ref->OpenCount(), 0);
    ref->DecRef();
}

TEST(ArchiveReferences, FailedOpenLeavesNothingAttached) {
    TempFolder folder;
    WriteFile(folder / "bad.zip", "this is no archive at all, just text");
    TVelmoraArchiveReferences registry(nullptr);
    TVelmoraArchiveReference *ref = registry.CreateArchiveByFilename(folder / "bad.zip");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(ref->FileExists("a.txt"), EZipException);
        EXPECT_EQ(ref->OpenCount(), 0);
        EXPECT_EQ(ref->Archive(), nullptr);
        EXPECT_EQ(ref->Stream(), nullptr);
    }
    EXPECT_EQ(ReadFile(folder / "bad.zip"), "this is no archive at all, just text");
    ref->DecRef();
}

TEST(ArchiveReferences, SavePackageGroupsHookRunsFirst) {
    TempFolder folder;
    TVelmoraArchiveReferences registry(nullptr);
    TVelmoraArchiveReference *ref = registry.CreateArchiveInMemory("hooked");
    TVelmoraArchiveReference::SavePackageGroups = [](TVelmoraAssetsPackage *, TVelmoraArchiveReference &r) {
        TBytesStream group(Bytes("{}"));
        r.DeleteFile("group.json");
        r.AddFromStream(group, "group.json");
    };
    ref->SaveToFile(nullptr, folder / "saved.zip");
    ref->SaveToFile(nullptr, folder / "saved.zip");
    TVelmoraArchiveReference::SavePackageGroups = nullptr;
    ref->DecRef();
    TZipFile zip;
    zip.Open(folder / "saved.zip", zmRead);
    EXPECT_EQ(zip.FileNames(), std::vector<std::string>{"group.json"});
}

// Threads share references to one file and one memory archive, work on them and give them back at once.
TEST(ArchiveReferences, SharedAcrossThreads) {
    TempFolder folder;
    TVelmoraArchiveReferences registry(nullptr);
    constexpr int Threads = 8, Rounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                try {
                    TVelmoraArchiveReference *file = registry.CreateArchiveByFilename(folder / "shared.zip");
                    TVelmoraArchiveReference *memory = registry.CreateArchiveInMemory("shared");
                    const std::string name = "t" + std::to_string(t) + "/" + std::to_string(round);
                    for (TVelmoraArchiveReference *ref : {file, memory}) {
                        TBytesStream data(Bytes(name));
                        ref->AddFromStream(data, name);
                        TBytesStream back;
                        TZipHeader header;
                        ref->ReadToStream(name, &back, header);
                        if (Text(back.Bytes()) != name)
                            ++failures;
                    }
                    memory->DecRef();
                    file->DecRef();
                } catch (...) {
                    ++failures;
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(registry.Count(), 0);
    TZipFile zip;
    zip.Open(folder / "shared.zip", zmRead);
    EXPECT_EQ(zip.FileCount(), Threads * Rounds);
}

TEST(ArchiveReferences, TwoReleasesAtOnceFreeOnce) {
    TVelmoraArchiveReferences registry(nullptr);
    for (int round = 0; round < 200; ++round) {
        TVelmoraArchiveReference *ref = registry.CreateArchiveInMemory("twice");
        registry.CreateArchiveInMemory("twice");
        std::thread a([&] { ref->DecRef(); });
        std::thread b([&] { ref->DecRef(); });
        a.join();
        b.join();
        ASSERT_FALSE(registry.ArchiveExists("twice"));
    }
}

// Closing an id or clearing the registry takes references out of it, but a holder keeps working on its
// reference until it gives it back, and only the last give-back frees it (the sanitizers see any use of
// freed memory and any reference left behind). The registry may even go first.
TEST(ArchiveReferences, HoldersOutliveCloseClearAndTheRegistry) {
    TempFolder folder;
    TVelmoraArchiveReference *file = nullptr, *memory = nullptr, *orphan = nullptr;
    {
        TVelmoraArchiveReferences registry(nullptr);
        file = registry.CreateArchiveByFilename(folder / "p.zip");
        registry.CreateArchiveByFilename(folder / "p.zip");
        memory = registry.CreateArchiveInMemory("mem");
        registry.CloseArchive(folder / "p.zip");
        EXPECT_FALSE(registry.ArchiveExists(folder / "p.zip"));
        TBytesStream data(Bytes("kept"));
        file->AddFromStream(data, "a.txt");
        EXPECT_EQ(file->RefCount(), 2);
        // A new lookup makes a new reference; the one taken out stays its holders'.
        TVelmoraArchiveReference *fresh = registry.CreateArchiveByFilename(folder / "p.zip");
        EXPECT_NE(fresh, file);
        EXPECT_TRUE(fresh->FileExists("a.txt"));
        fresh->DecRef();
        EXPECT_FALSE(registry.ArchiveExists(folder / "p.zip"));

        registry.ClearArchives();
        EXPECT_EQ(registry.Count(), 0);
        memory->AddFromStream(data, "m.txt");
        file->DecRef();
        EXPECT_TRUE(file->FileExists("a.txt"));
        orphan = registry.CreateArchiveInMemory("orphan");
    }
    TBytesStream data(Bytes("after"));
    orphan->AddFromStream(data, "o.txt");
    EXPECT_EQ(orphan->GetFileNames(), std::vector<std::string>{"o.txt"});
    orphan->DecRef();
    EXPECT_EQ(memory->GetFileNames(), std::vector<std::string>{"m.txt"});
    memory->DecRef();
    file->DecRef();
}

namespace {

// A target stream whose first write waits until the test lets it go, so an operation can be held inside
// the reference while other threads give it back.
class TGateStream : public sys::TBytesStream {
public:
    int64_t Write(const void *buffer, int64_t count) override {
        {
            std::unique_lock lock(FLock);
            FEntered = true;
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return FOpen; });
        }
        return sys::TBytesStream::Write(buffer, count);
    }
    void WaitEntered() {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FEntered; });
    }
    void Open() {
        std::lock_guard lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FEntered = false, FOpen = false;
};

} // namespace

// A worker inside an operation when the last user gives the reference back, and the registry is cleared:
// the operation finishes on live memory and frees the reference when it ends.
TEST(ArchiveReferences, WorkerFinishesAfterTheLastGiveBack) {
    for (const bool clear : {false, true}) {
        TVelmoraArchiveReferences registry(nullptr);
        TVelmoraArchiveReference *ref = registry.CreateArchiveInMemory("busy");
        TBytesStream data(Bytes("worker data"));
        ref->AddFromStream(data, "w.txt");
        TGateStream target;
        std::string read;
        std::thread worker([&] {
            TZipHeader header;
            ref->ReadToStream("w.txt", &target, header);
            read = Text(target.Bytes());
        });
        target.WaitEntered();
        if (clear)
            registry.ClearArchives();
        ref->DecRef();
        EXPECT_FALSE(registry.ArchiveExists("busy"));
        target.Open();
        worker.join();
        EXPECT_EQ(read, "worker data");
    }
}
