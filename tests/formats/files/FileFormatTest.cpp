// The shared part of the image file formats: masks, options and their owners, the I/O sets, the buffered
// file window, and the load and save entry points with their errors.
#include "FilesSupport.h"

#include "lib/formats/Velmora.Imaging.IO.h"
#include "lib/formats/Velmora.Imaging.Utility.h"
#include "platform/sys/Files.h"
#include "platform/sys/Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <numeric>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace {

TEST(FileNames, MasksAndExtensions) {
    struct Row {
        const char *name, *mask;
        bool caseSensitive, match;
    };
    // The rows fix the mask rules: an empty mask takes any name, a run of stars acts like one
    // star, and a question mark stands for one character but may match nothing at the end of the
    // name, so "*.dd?" takes "image.dd" and refuses "image.ddsx".
    const Row rows[] = {
        {"image.DDS", "*.dds", false, true},   {"image.DDS", "*.dds", true, false},
        {"image.dd", "*.dd?", false, true},    {"image.ddsx", "*.dd?", false, false},
        {"image.tga", "", true, true},         {"a.tga", "?.tga", false, true},
        {"ab.tga", "?.tga", false, false},     {"sky000.tga", "sky*.t*a", false, true},
        {"sky.tgb", "sky*.t*a", false, false}, {"x", "**", false, true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(MatchFileNameMask(r.name, r.mask, r.caseSensitive), r.match) << r.name << " ~ " << r.mask;
    // Only a dot after the last path separator starts an extension; the dot in "dir.v2" must not
    // count.
    EXPECT_EQ(GetFileExt("dir.v2/file.tga"), "tga");
    EXPECT_EQ(GetFileExt("dir.v2/file"), "");

    TTargaFileFormat tga;
    // Spaces around the commas are dropped. The mask "*.*" counts among the three masks but yields
    // no extension, so Extensions() has one entry fewer than Masks().
    tga.AddMasks("*.tga, *.targa ,*.*");
    EXPECT_EQ(tga.Extensions(), (std::vector<std::string>{"tga", "targa"}));
    EXPECT_EQ(tga.Masks().size(), 3u);
    // The name is matched without its folders and without regard to case: a dotted folder does no
    // harm, and a folder called "pic.tga" does not turn a DDS file into a Targa file.
    EXPECT_TRUE(TTargaFileFormat().TestFileName("some/dir.x/PIC.TGA"));
    EXPECT_FALSE(TTargaFileFormat().TestFileName("pic.tga/other.dds"));
}

TEST(Options, TableGrowthAndValues) {
    // Id 500 lies beyond the 256 entries the table has at this point, so the lookup has to check
    // the range before it reads.
    EXPECT_EQ(GetOption(500), InvalidOption);
    EXPECT_EQ(GetOption(ImagingColorReductionMask), 255);
    EXPECT_EQ(GetOption(ImagingMipMapFilter), 1);
    // Static because the table keeps the address, and id 300 is not taken back at the end of the
    // test; an automatic variable would leave a dangling entry.
    static int32_t variable = 42;
    EXPECT_FALSE(RegisterOption(-1, &variable));
    EXPECT_THROW(RegisterOption(40, nullptr), sys::EAssertionFailed);
    // Neither refused registration may have changed the table's length. This also relies on no
    // earlier test registering an id past the end.
    EXPECT_EQ(GetOptionTableLength(), 256);
    ASSERT_TRUE(RegisterOption(300, &variable));
    // Growth is counted from the requested id: 300 + 256 = 556.
    EXPECT_EQ(GetOptionTableLength(), 556);
    EXPECT_EQ(GetOption(300), 42);
    // The value is changed without registering again; GetOption has to read through the stored
    // address and not return a copy taken at registration.
    variable = -5;
    EXPECT_EQ(GetOption(300), -5);
}

TEST(Options, StackKeepsEightLevels) {
    TOptionStack *stack = GetOptionStack();
    ASSERT_NE(stack, nullptr);
    // The mask is a global that TableGrowthAndValues expects to be 255, so it is saved here and
    // put back at the end.
    const int32_t original = ColorReductionMask;
    for (int32_t i = 0; i < TOptionStack::StackSize; ++i) {
        ColorReductionMask = i;
        EXPECT_TRUE(stack->Push());
    }
    // A push onto the full stack is refused and must leave the saved levels alone, which the loop
    // below proves by finding 7 down to 0.
    EXPECT_FALSE(stack->Push());
    // 99 was never pushed, so the first Pop has to replace it visibly with 7.
    ColorReductionMask = 99;
    for (int32_t i = TOptionStack::StackSize - 1; i >= 0; --i) {
        EXPECT_TRUE(stack->Pop());
        EXPECT_EQ(ColorReductionMask, i);
    }
    EXPECT_FALSE(stack->Pop());
    ColorReductionMask = original;
}

// The registry's Targa object holds option 13; a format object made and freed by a caller must neither leave
// the id pointing into freed memory nor take it away from the registry's object.
TEST(Options, FreedFormatObjectsHandTheirIdsBack) {
    TTargaFileFormat *registered = nullptr;
    for (TImageFileFormat *f : GetImageFileFormats())
        if (auto *t = dynamic_cast<TTargaFileFormat *>(f))
            registered = t;
    ASSERT_NE(registered, nullptr);
    // Each object gets a value of its own (7 here, 3 in the local one), so the value GetOption
    // returns tells which object the id refers to.
    registered->FUseRLE = 7;
    {
        TTargaFileFormat local;
        local.FUseRLE = 3;
        EXPECT_EQ(GetOption(ImagingTargaRLE), 3);
        {
            // The inner scope makes the DDS object die while the Targa object still lives, so ids
            // are handed back for one format independently of the other.
            TDDSFileFormat dds;
            dds.FSaveDepth = 5;
            EXPECT_EQ(GetOption(ImagingDDSSaveDepth), 5);
        }
        EXPECT_EQ(GetOption(ImagingDDSSaveDepth), 1); // the registry's DDS object again
    }
    EXPECT_EQ(GetOption(ImagingTargaRLE), 7);
    // The registry's object outlives this test and is used again by later ones, so the marker
    // value must not stay in it.
    registered->FUseRLE = 0;
}

TEST(MemoryIO, ReadsAndWritesStayInsideTheBlock) {
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TMemoryIORec rec = PrepareMemIO(block, sizeof(block));
    // Seeks are clamped to the range 0 to 8 instead of failing: 100 becomes 8 here, and -100 from
    // there becomes 0 below.
    EXPECT_EQ(MemoryIO.Seek(&rec, 100, smFromBeginning), 8);
    uint8_t out[4] = {};
    EXPECT_EQ(MemoryIO.Read(&rec, out, 4), 0);
    EXPECT_TRUE(MemoryIO.Eof(&rec));
    EXPECT_EQ(MemoryIO.Seek(&rec, -100, smFromCurrent), 0);
    EXPECT_EQ(MemoryIO.Seek(&rec, -3, smFromEnd), 5);
    // From offset 5 only three of the four requested bytes remain, so the read is short; the first
    // one is block[5], which holds 6.
    EXPECT_EQ(MemoryIO.Read(&rec, out, 4), 3);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(MemoryIO.Seek(&rec, 6, smFromBeginning), 6);
    const uint8_t in[4] = {9, 9, 9, 9};
    // Two bytes fit between offset 6 and the end. The rest of the input is dropped, and the count
    // returned is the only sign of it.
    EXPECT_EQ(MemoryIO.Write(&rec, in, 4), 2);
    EXPECT_EQ(block[7], 9);
    EXPECT_EQ(MemoryIO.Tell(&rec), 8);
}

TEST(BufferedStream, ReadsWritesAndSeeksAcrossBlocks) {
    TTempDir dir;
    const std::string name = dir / "buffered.bin";
    Bytes data(40000);
    std::iota(data.begin(), data.end(), 0);
    WriteFile(name, data);
    {
        sys::TFileStream file(name, sys::fmOpenReadWrite);
        // Declared after the file, so it is destroyed first, while the stream it refers to still
        // exists. The result is read back from disk only after both are gone.
        TBufferedStream buffered(file);
        EXPECT_EQ(buffered.Size(), 40000);
        Bytes part(100);
        // The read starts 50 bytes before offset 16384 and takes 100, so half of it comes from
        // each side of the block boundary.
        EXPECT_EQ(buffered.Seek(16384 - 50, 0), 16334);
        EXPECT_EQ(buffered.Read(part.data(), 100), 100);
        EXPECT_EQ(part, Bytes(data.begin() + 16334, data.begin() + 16434));
        // Overwrite across the next boundary, then append past the end.
        const Bytes patch(20000, 0xAB);
        // The patch covers offsets 20000 to 39999 and so crosses 32768, the next multiple of
        // 16384, without making the file longer.
        buffered.Seek(20000, 0);
        EXPECT_EQ(buffered.Write(patch.data(), 20000), 20000);
        EXPECT_EQ(buffered.Size(), 40000);
        // Origin 2 counts from the end: 40000 + 10 = 40010, and five bytes written there bring the
        // size to 40015.
        buffered.Seek(10, 2);
        EXPECT_EQ(buffered.Write(patch.data(), 5), 5);
        EXPECT_EQ(buffered.Size(), 40015);
        // Origins 0 and 2 are used above; 7 is no origin at all and must raise instead of being
        // taken for one of them.
        EXPECT_THROW(buffered.Seek(0, 7), sys::EStreamError);
        buffered.Seek(39990, 0);
        Bytes tail(100);
        // Only 40015 - 39990 = 25 bytes are left, and the size must include the data appended
        // through the buffer.
        EXPECT_EQ(buffered.Read(tail.data(), 100), 25);
    }
    const Bytes written = ReadFile(name);
    ASSERT_EQ(written.size(), 40015u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 20000, written.begin()));
    EXPECT_TRUE(
        std::all_of(written.begin() + 20000, written.begin() + 40000, [](uint8_t b) { return b == 0xAB; }));
    EXPECT_EQ(written[40005], 0); // the gap left by seeking past the end
    EXPECT_EQ(written[40010], 0xAB);
}

TEST(Loading, AStreamOfAnotherFormatRaisesAndKeepsItsPosition) {
    TImages one;
    one.A.push_back(MakePicture(3, 2, ifR8G8B8));
    sys::TBytesStream stream;
    // Four bytes in front of the image make the starting position differ from 0, so a loader that
    // rewinds to the beginning instead of to where it started is caught.
    stream.WriteBuffer("junk", 4);
    TTargaFileFormat tga;
    ASSERT_TRUE(tga.SaveToStream(stream, one.A));
    stream.SetPosition(4);
    TDDSFileFormat dds;
    TImages images;
    try {
        dds.LoadFromStream(stream, images.A);
        FAIL() << "no error";
    } catch (const EImagingError &e) {
        const std::string text = e.what();
        // The text has two layers: the entry point names the operation and the format's extension,
        // then appends the message of the inner error, which uses the format's full name.
        EXPECT_EQ(text, "Error while loading images from stream (file format: dds). Exception Message: Stream does "
                        "not contain valid image in \"DirectDraw Surface\" format.");
    }
    // With the position restored, the next format can be tried on the same stream at once, as the
    // Targa load below does.
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_TRUE(tga.LoadFromStream(stream, images.A));
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(Loading, ErrorsNameFileAndMemory) {
    TTempDir dir;
    TTargaFileFormat tga;
    TImages images;
    const std::string missing = dir / "missing.tga";
    try {
        tga.LoadFromFile(missing, images.A);
        FAIL();
    } catch (const EImagingError &e) {
        // Comparing the find result with 0 makes this a prefix check; the rest of the message
        // comes from the failed file open and is left open here.
        EXPECT_EQ(std::string(e.what()).find("Error while loading images from file \"" + missing +
                                             "\" (file format: tga). Exception Message: "),
                  0u)
            << e.what();
    }
    const uint8_t junk[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    try {
        tga.LoadFromMemory(junk, 4, images.A);
        FAIL();
    } catch (const EImagingError &e) {
        // No address: it tells the reader nothing, and the caller that knows the source names it.
        EXPECT_STREQ(e.what(), "Error while loading images from memory (4 Bytes) (file format: tga). Exception "
                               "Message: Memory (4 Bytes) does not contain valid image in \"Truevision Targa "
                               "Image\" format.");
    }
    // Neither failed load may leave a partly filled array behind.
    EXPECT_TRUE(images.A.empty());
}

// A format that claims to load and save but supplies neither.
class TIncompleteFormat : public TImageFileFormat {
public:
    TIncompleteFormat() {
        FName = "Incomplete";
        // Both flags are set so that the calls get as far as the base class's own reader and
        // writer, whose refusal is what the test looks for.
        FCanLoad = FCanSave = true;
        AddMasks("*.inc");
    }
    bool TestFormat(TImagingHandle) override { return true; }
};

TEST(Loading, BaseReadersAndWritersRefuse) {
    TIncompleteFormat format;
    TImages images;
    const uint8_t data[1] = {0};
    EXPECT_THROW(
        {
            try {
                format.LoadFromMemory(data, 1, images.A);
            } catch (const EImagingError &e) {
                EXPECT_NE(std::string(e.what()).find(
                              "Image Format \"Incomplete\" does not support loading images."),
                          std::string::npos);
                // The inner handler checks the text and throws again, because EXPECT_THROW fails
                // if no exception leaves its block.
                throw;
            }
        },
        EImagingError);
    images.A.push_back(MakePicture(2, 2, ifA8R8G8B8));
    sys::TBytesStream stream;
    try {
        format.SaveToStream(stream, images.A);
        FAIL();
    } catch (const EImagingError &e) {
        EXPECT_NE(std::string(e.what()).find("Image Format \"Incomplete\" does not support saving images."),
                  std::string::npos);
    }
}

TEST(Loading, OverrideFormatConvertsEveryImage) {
    TImages one;
    one.A.push_back(MakePicture(4, 3, ifR8G8B8));
    TTargaFileFormat tga;
    const Bytes file = SaveBytes(tga, one.A);
    LoadOverrideFormat = ifA8R8G8B8;
    TImages images;
    const bool loaded = LoadBytes(tga, file, images);
    // The override is global, and a failed ASSERT_TRUE returns from the test at once, so it has to
    // be reset before the result is checked.
    LoadOverrideFormat = ifUnknown;
    ASSERT_TRUE(loaded);
    EXPECT_EQ(images[0].Format, ifA8R8G8B8);
}

// Texture loading runs on worker threads: each thread's loads go through its own I/O table, and format
// objects made and destroyed on several threads at once register and hand back their options safely. Two
// threads load Targa (and DDS) files, one from memory and one from streams, each with its own objects.
TEST(Loading, TwoThreadsLoadAtOnce) {
    TImages pictures;
    // The two pictures differ in size, format and seed, so data that strays from one thread to the
    // other shows up as a wrong result.
    pictures.A.push_back(MakePicture(13, 7, ifR8G8B8, 1));
    pictures.A.push_back(MakePicture(9, 11, ifGray8, 2));
    TTargaFileFormat writer;
    const Bytes plain = SaveBytes(writer, TDynImageDataArray{pictures[0]});
    // Switched on between the two saves, so the threads read differently encoded Targa files:
    // plain for the first, run-length encoded for the second.
    writer.FUseRLE = 1;
    const Bytes encoded = SaveBytes(writer, TDynImageDataArray{pictures[1]});
    TDDSFileFormat ddsWriter;
    const Bytes dds = SaveBytes(ddsWriter, TDynImageDataArray{pictures[0]});
    const Bytes expected[2] = {BitsOf(pictures[0]), BitsOf(pictures[1])};

    std::atomic<int> failures{0};
    auto worker = [&](int which) {
        for (int i = 0; i < 300; ++i) {
            try {
                // The format objects are created inside the loop, so all 300 rounds register and
                // release the option ids while the other thread does the same.
                TTargaFileFormat tga;
                TDDSFileFormat ddsFormat;
                TImages images, more;
                const Bytes &file = which == 0 ? plain : encoded;
                bool ok;
                if (which == 0) {
                    ok = LoadBytes(tga, file, images) && LoadBytes(ddsFormat, dds, more);
                } else {
                    sys::TBytesStream stream(file), ddsStream(dds);
                    ok = tga.LoadFromStream(stream, images.A) && ddsFormat.LoadFromStream(ddsStream, more.A);
                }
                // The test of ok comes first because after a failed load the arrays may be empty
                // and must not be indexed. The DDS file was made from pictures[0] for both
                // threads, hence expected[0].
                if (!ok || BitsOf(images[0]) != expected[which] || BitsOf(more[0]) != expected[0])
                    ++failures;
            } catch (const std::exception &) {
                // An exception that left the thread function would end the whole program, so it is
                // counted as a failure instead.
                ++failures;
            }
        }
    };
    std::thread first(worker, 0), second(worker, 1);
    // Both threads use locals of this test by reference and must be finished before the counter is
    // read and the locals go away.
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    // The ids refer to living objects again (a dangling one would be read here).
    EXPECT_NE(GetOption(ImagingTargaRLE), InvalidOption);
    EXPECT_NE(GetOption(ImagingDDSSaveDepth), InvalidOption);
}

TEST(Saving, SingleImageFormatWritesNumberedFiles) {
    TTempDir dir;
    TImages three;
    for (uint32_t i = 0; i < 3; ++i)
        three.A.push_back(MakePicture(2 + static_cast<int32_t>(i), 2, ifR8G8B8, i));
    TTargaFileFormat tga;
    // A format that holds one image per file spreads the array over a000.tga, a001.tga and
    // a002.tga; the plain name itself is not written.
    ASSERT_TRUE(tga.SaveToFile(dir / "a.tga", three.A));
    for (int i = 0; i < 3; ++i) {
        TImages back;
        ASSERT_TRUE(tga.LoadFromFile(dir / sys::Format("a%.3d.tga", i), back.A));
        EXPECT_EQ(BitsOf(back[0]), BitsOf(three[static_cast<size_t>(i)]));
    }
    EXPECT_FALSE(sys::FileExists(dir / "a.tga"));
    // With the last argument true, only the first image is saved, under exactly the given name.
    ASSERT_TRUE(tga.SaveToFile(dir / "a.tga", three.A, true));
    TImages first;
    ASSERT_TRUE(tga.LoadFromFile(dir / "a.tga", first.A));
    EXPECT_EQ(BitsOf(first[0]), BitsOf(three[0]));
    // Only the four images are in the folder: no temporary files are left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    // Three numbered files from the first save plus a.tga from the second.
    EXPECT_EQ(files, 4u);
}

TEST(Saving, StreamAndMemoryTakeImagesOneAfterAnother) {
    TImages two;
    two.A.push_back(MakePicture(3, 3, ifGray8, 1));
    two.A.push_back(MakePicture(5, 2, ifA8R8G8B8, 2));
    TTargaFileFormat tga;
    sys::TBytesStream stream;
    // The same single-image format does not number anything here; the images are written back to
    // back, and each load must stop exactly at the end of its own image for the next one to start
    // right.
    ASSERT_TRUE(tga.SaveToStream(stream, two.A));
    stream.SetPosition(0);
    for (size_t i = 0; i < 2; ++i) {
        TImages back;
        ASSERT_TRUE(tga.LoadFromStream(stream, back.A));
        EXPECT_EQ(BitsOf(back[0]), BitsOf(two[i]));
    }
    EXPECT_EQ(stream.Position(), stream.Size());

    Bytes block(stream.Bytes().size());
    // The size goes in as the capacity and comes out as the number of bytes written. The block is
    // exactly large enough, so an off-by-one in the capacity check would fail this save.
    int32_t size = static_cast<int32_t>(block.size());
    ASSERT_TRUE(tga.SaveToMemory(block.data(), size, two.A));
    EXPECT_EQ(size, static_cast<int32_t>(block.size()));
    EXPECT_EQ(block, stream.Bytes());
}

// A capacity too small is a failed save that says how far it got.
TEST(Saving, MemoryTooSmallIsAFailure) {
    TImages one;
    // The raw pixels alone take 8 * 8 * 4 = 256 bytes, far more than the 60 offered below.
    one.A.push_back(MakePicture(8, 8, ifA8R8G8B8));
    for (TImageFileFormat *format : GetImageFileFormats()) {
        // The block is larger than the capacity passed on, so a write past the limit lands in the
        // 0xEE filler, where block[60] reveals it.
        Bytes block(100, 0xEE);
        int32_t size = 60;
        EXPECT_FALSE(format->SaveToMemory(block.data(), size, one.A)) << format->Name();
        EXPECT_EQ(size, 60) << format->Name();
        EXPECT_EQ(block[60], 0xEE);
    }
}

// A format whose writer fails after writing part of the file.
class TFailingFormat : public TImageFileFormat {
public:
    TFailingFormat() {
        FName = "Failing";
        FCanSave = true;
        // The same format as the picture the test saves, so no conversion comes before the writer.
        FSupportedFormats = {ifA8R8G8B8};
        AddMasks("*.bad");
    }

protected:
    bool SaveData(TImagingHandle Handle, const TDynImageDataArray &, int32_t) override {
        const char part[] = "partial";
        // Seven bytes leave out the terminating zero. They are written before the throw, so the
        // failure comes when output has already been produced.
        IO.Write(Handle, part, 7);
        throw sys::EWriteError("disk full");
    }
};

TEST(Saving, AFailedSaveKeepsTheOldFile) {
    TTempDir dir;
    const std::string name = dir / "keep.bad";
    WriteFile(name, Bytes{1, 2, 3});
    TImages one;
    one.A.push_back(MakePicture(2, 2, ifA8R8G8B8));
    TFailingFormat format;
    try {
        format.SaveToFile(name, one.A);
        FAIL();
    } catch (const EImagingError &e) {
        EXPECT_STREQ(e.what(), ("Error while saving images to file \"" + name +
                                "\" (file format: bad). Exception Message: disk full")
                                   .c_str());
    }
    // The seven bytes written before the error must not have reached the target file.
    EXPECT_EQ(ReadFile(name), (Bytes{1, 2, 3}));
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    // The single file is the old one, so whatever the save had written on the way has been
    // removed.
    EXPECT_EQ(files, 1u);
}

TEST(Saving, MakeCompatibleSharesOrConverts) {
    TTargaFileFormat tga;
    TScopedImage storable, other;
    storable.Image = MakePicture(2, 2, ifR8G8B8);
    other.Image = MakePicture(2, 2, ifA16R16G16B16);
    TImageData compatible;
    // Starts as true so that the false expected below can only have been set by the call.
    bool mustBeFreed = true;
    EXPECT_TRUE(tga.MakeCompatible(storable.Image, compatible, mustBeFreed));
    EXPECT_FALSE(mustBeFreed);
    // The same pointer means the pixels are shared, so freeing this result would free the source
    // image's memory as well.
    EXPECT_EQ(compatible.Bits, storable.Image.Bits);
    EXPECT_TRUE(tga.MakeCompatible(other.Image, compatible, mustBeFreed));
    EXPECT_TRUE(mustBeFreed);
    EXPECT_EQ(compatible.Format, ifA8R8G8B8);
    // A converted result has memory of its own and belongs to the caller, who must free it before
    // the variable is used again.
    FreeImage(compatible);
    // The override forces a conversion even though the Targa format could store this image as it
    // is.
    SaveOverrideFormat = ifGray8;
    EXPECT_TRUE(tga.MakeCompatible(storable.Image, compatible, mustBeFreed));
    SaveOverrideFormat = ifUnknown;
    EXPECT_TRUE(mustBeFreed);
    EXPECT_EQ(compatible.Format, ifGray8);
    FreeImage(compatible);
}

} // namespace
