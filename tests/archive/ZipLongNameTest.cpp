// An entry whose name takes all 255 bytes a folder entry holds extracts: the temporary file it is written to
// first has a short name of its own, beside the target.
#include "archive/ZipTestSupport.h"

using namespace velmora;
using namespace velmora::test;

TEST(ZipExtract, ANameOfTheLongestLengthExtracts) {
    // 84 three-byte characters and a three-byte extension: 255 bytes.
    std::string name;
    for (int i = 0; i < 84; ++i)
        name += "\xE6\xBC\xA2";
    name += ".xx";
    ASSERT_EQ(name.size(), 255u);
    TempFolder folder;
    sys::TBytesStream stream(MakeArchive({{"d/" + name, "long"}, {name, "top"}}));
    TZipFile zip;
    zip.Open(stream, zmRead);
    zip.ExtractAll(folder.Path());
    EXPECT_EQ(ReadFile(folder / ("d/" + name)), "long");
    EXPECT_EQ(ReadFile(folder / name), "top");
    EXPECT_EQ(sys::TDirectory::GetFiles(folder.Path(), "*", sys::soAllDirectories),
              (std::vector<std::string>{folder / ("d/" + name), folder / name}));
}
