// Packages from outside: truncated archives and forged or inconsistent descriptors, made with Python's
// zipfile, stop the load with a clear error and leave the file as it was.
#include "assets/AssetsTestSupport.h"

namespace velmora::test {
namespace {

// A table pairs Python statements that make one bad archive with a part of the error text the load
// of that archive must raise. The single test below wraps each row's statements between a shared
// prelude and a shared tail, runs the script and loads the result into a manager made for that
// row. Statements reach the tail through two Python variables, TRUNCATE and PATCH, which the
// prelude sets to values that do nothing. The rows share one archive name, so each script replaces
// the archive of the row before it.
struct BadCase {
    // Used only in the trace of a failure, never in the script.
    const char *Name;
    // Python statements run with z (the ZipFile), g (a GUID text), group(descr, **extra) and
    // asset(kind, id, name, **extra) at hand.
    const char *Entries;
    // Compared by substring search, so it may start and stop anywhere in the text. Names appear as
    // the loader reports them: the row that writes "..%2F..%2Fevil.txt" expects "../../evil.txt",
    // the name with its percent codes resolved.
    const char *Message; // a part of the error's text
};

// A row should be wrong in one way only, or another check may speak first. The group naming
// another folder therefore passes kind='Misc', which keeps its class right while its Descr is
// wrong. In the row for an asset naming another folder, g.replace('0', '1') gives an id beginning
// {11234567, still a well-formed GUID but not the one in the path. The oversized descriptor is
// 1100000 spaces, which deflate to far less than the limit of 1048576, so it is the unpacked size
// that has to be measured.
const BadCase Cases[] = {
    {"descriptor that is no JSON", "z.writestr('MISC/group.json', '{not json')",
     "invalid descriptor \"MISC/group.json\" - not a JSON object"},
    {"descriptor that is an array", "z.writestr('MISC/group.json', '[1, 2]')",
     "invalid descriptor \"MISC/group.json\" - not a JSON object"},
    {"group naming another folder", "z.writestr('MISC/group.json', group('TEXTURE', kind='Misc'))",
     "group descriptor \"MISC/group.json\" describes another group: \"TEXTURE\""},
    {"group without id", "z.writestr('MISC/group.json', group('MISC', Id=None))",
     "failed to read group from json - missing \"Id\" field"},
    {"asset naming another folder",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g.replace('0', '1'), 'a.txt'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "holds the id of another asset"},
    {"asset file name leaving its folder",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, '..%2F..%2Fevil.txt'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "holds an invalid file name: \"../../evil.txt\""},
    {"asset id that is no GUID",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/nope/asset.json', asset('Misc', 'nope', 'a.txt'))\n"
     "z.writestr('MISC/nope/a.txt', 'a')",
     "nope"},
    {"asset without id",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', None, 'a.txt'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "failed to load asset - id not set"},
    {"asset of another kind than its group",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Audio', g, 'a.txt'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "invalid group class Velmora.AssetsManager.TVelmoraMiscAsset <> Velmora.AssetsManager.TVelmoraAudioAsset"},
    {"oversized descriptor",
     "z.writestr('MISC/group.json', group('MISC', Pad=' ' * 1100000))",
     "descriptor \"MISC/group.json\" is larger than 1048576 bytes"},
    {"truncated archive", "z.writestr('MISC/group.json', group('MISC'))\nTRUNCATE = True", ""},
    // A damaged package never loads with an asset left out, or one that fails only when first used.
    {"central name changed",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "PATCH = lambda d: d[:d.rfind(b'a.txt')] + b'a.tx_' + d[d.rfind(b'a.txt') + 5:]",
     "is damaged: Zip entry \"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/a.tx_\" has another "
     "name in its local header: \"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/a.txt\""},
    {"entry data damaged",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a' * 100)\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "PATCH = lambda d: d[:d.find(b'a.txt') + 5] + bytes([d[d.find(b'a.txt') + 5] ^ 0x55]) + "
     "d[d.find(b'a.txt') + 6:]",
     "is damaged: Zip entry \"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/a.txt\""},
    // An end record that tells of fewer entries than the directory holds would load part of the package
    // as if it were all of it, and the next save would lose the rest.
    {"end record total understated",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "PATCH = lambda d: d[:-12] + (1).to_bytes(2, 'little') + d[-10:]",
     "is not a readable ZIP archive: Zip end record counts 3 entries on its disk but 1 in all"},
    {"end record counts both understated",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "PATCH = lambda d: d[:-14] + (1).to_bytes(2, 'little') * 2 + d[-10:]",
     "is not a readable ZIP archive: Zip entry count does not fit the central directory"},
    {"empty end record appended",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "PATCH = lambda d: d + b'PK\\x05\\x06' + bytes(18)",
     "is not a readable ZIP archive: Zip end record leaves records of the archive in front of it outside its "
     "directory"},
    // Bytes between the two end records hide the real one just as well, in either form of the record.
    {"empty end record appended behind a byte",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "PATCH = lambda d: d + b'\\0' + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0, 0, 0, 0, 0)",
     "is not a readable ZIP archive: Zip end record leaves records of the archive in front of it outside its "
     "directory"},
    {"empty end record appended behind four bytes",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "PATCH = lambda d: d + b'junk' + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0, 0, 0, 0, 0)",
     "is not a readable ZIP archive: Zip end record leaves records of the archive in front of it outside its "
     "directory"},
    {"empty ZIP64 end records appended behind four bytes",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "PATCH = lambda d: d + b'junk' + struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 0, 0, 0, 0) + "
     "struct.pack('<IIQI', 0x07064b50, 0, len(d) + 4, 1) + "
     "struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)",
     "is not a readable ZIP archive: Zip end record leaves records of the archive in front of it outside its "
     "directory"},
    {"descriptor naming no entry",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'b.txt'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "asset descriptor \"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/asset.json\" names "
     "\"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/b.txt\", which the package does not hold"},
    {"descriptor only, of a kind that needs its data",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))",
     "names \"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/a.txt\", which the package does not hold"},
    {"data without a descriptor",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "data entry \"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/a.txt\" has no descriptor "
     "\"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/asset.json\""},
    {"descriptor that is an array, alone",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/asset.json' % g, '[1]')",
     "invalid descriptor \"MISC/{01234567-89AB-4DEF-8123-456789ABCDEF}/asset.json\" - not a JSON object"},
    {"asset of no kind",
     "z.writestr('MISC/group.json', group('MISC'))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Nothing', g, 'a.txt'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "names no asset kind: \"Velmora.AssetsManager.TVelmoraNothingAsset\""},
    {"group descriptor of an id alone",
     "z.writestr('MISC/group.json', json.dumps({'Id': 99}))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "group descriptor \"MISC/group.json\" names no asset kind: \"\""},
    {"group of no kind",
     "z.writestr('MISC/group.json', group('MISC', kind='Nothing'))\n"
     "z.writestr('MISC/%s/asset.json' % g, asset('Misc', g, 'a.txt'))\n"
     "z.writestr('MISC/%s/a.txt' % g, 'a')",
     "group descriptor \"MISC/group.json\" names no asset kind: \"Velmora.AssetsManager.TVelmoraNothingAsset\""},
};

// The text ends in an open "with" block, so a row must supply at least one statement, indented to
// fit. Names assigned in that block stay visible after it, which is how TRUNCATE and PATCH get to
// the tail. clean() drops fields that are None: group('MISC', Id=None) first overrides the default
// Id of 3 and then loses the field altogether. Without a kind, the class comes from the folder
// name: 'MISC' becomes 'Misc' and gives TVelmoraMiscAsset. The json and struct imports also serve
// rows that call them directly.
const char *const Prelude = "import sys, json, struct, zipfile\n"
                            "g = '{01234567-89AB-4DEF-8123-456789ABCDEF}'\n"
                            "TRUNCATE = False\n"
                            "PATCH = None\n"
                            "def clean(d): return {k: v for k, v in d.items() if v is not None}\n"
                            "def group(descr, kind=None, **extra):\n"
                            "    d = {'Id': 3, 'Descr': descr, 'Version': '1.2',\n"
                            "         'AssetClass': 'Velmora.AssetsManager.TVelmora%sAsset' % (kind or "
                            "descr.capitalize())}\n"
                            "    d.update(extra)\n"
                            "    return json.dumps(clean(d))\n"
                            "def asset(kind, i, name, **extra):\n"
                            "    d = {'Type': 'Velmora.AssetsManager.TVelmora%sAsset' % kind, 'Id': i,\n"
                            "         'Version': '1.2', 'Filename': name, 'Extension': '.txt'}\n"
                            "    d.update(extra)\n"
                            "    return json.dumps(clean(d))\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";

// All rows run in one test, and the checks are EXPECTs, so a row that fails does not stop the
// next. An exception that is not a sys::Exception is not caught in the loop and ends the test with
// the later rows unrun.
TEST_F(AssetsTest, ForgedPackagesFailClearlyAndStayUntouched) {
    for (const BadCase &c : Cases) {
        // Holds for one pass of the loop and also marks failures reported from inside Python().
        SCOPED_TRACE(c.Name);
        const std::string zipName = folder / "bad.zip";
        std::string script = Prelude;
        std::string entries = c.Entries;
        // Indents every line after the first. The step of 5 passes the newline and the four spaces
        // just put in; without it the search would find the same newline for ever. In "a\nb" the
        // newline is at 1, and the search goes on at 6, where b now stands.
        for (size_t at = 0; (at = entries.find('\n', at)) != std::string::npos; at += 5)
            entries.replace(at, 1, "\n    ");
        // The loop has not touched the first line, so it gets its four spaces here. The closing
        // newline lets the tail start unindented, outside the "with" block.
        script += "    " + entries + "\n";
        // The tail runs once the archive is closed, so a patch sees the central directory and the
        // end record too. Mode 'r+b' matters: the outer open comes before the inner read, and 'wb'
        // would empty the file first. It does not shorten the file, so a patch must return at
        // least as many bytes as it got. The end record is 22 bytes without a comment, with the
        // entry count of its disk at offset 8 and the total at 10: d[:-12] plus two bytes plus
        // d[-10:] replaces just the total, and d[:-14] plus four bytes replaces both.
        script += "if PATCH:\n"
                  "    open(sys.argv[1], 'r+b').write(PATCH(open(sys.argv[1], 'rb').read()))\n"
                  "if TRUNCATE:\n"
                  "    data = open(sys.argv[1], 'rb').read()\n"
                  "    open(sys.argv[1], 'wb').write(data[:len(data) // 2])\n";
        // No exit code is asked for, so Python() itself reports a script that fails, such as a row
        // with a syntax error.
        Python(folder, script, Quote(zipName));
        // Read after the tail has patched or cut the archive and before the load, so it holds
        // exactly the bytes the loader is given.
        const std::string before = ReadFile(zipName);

        // Made anew for each row and apart from the fixture's manager, so the counts of 0 below
        // speak of this load alone.
        TVelmoraAssetsManager fresh(nullptr);
        try {
            // If this returns, the failure is recorded without leaving the loop body, and the
            // checks after the catch still run.
            fresh.LoadPackageFromFile(zipName);
            ADD_FAILURE() << "nothing raised";
        } catch (const sys::Exception &e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
            // Holds whatever the row's Message is: an error without text fails here.
            EXPECT_NE(std::string(e.what()), "");
        }
        // The package that did not load is not left in the manager, half loaded and tied to the file.
        EXPECT_EQ(fresh.Packages()->Count(), 0);
        // Counted apart from the packages: a load that dropped its package but kept the archive
        // registered would pass the check above and fail here.
        EXPECT_EQ(fresh.ArchiveReferences()->Count(), 0);
        // Done before the bytes are compared, so that a write set off by clearing the manager
        // would show up as well as one made by the load.
        fresh.ClearPackages();
        EXPECT_EQ(ReadFile(zipName), before);
    }
}

} // namespace
} // namespace velmora::test
