// Packages: the ten groups, the archive layout as the zipfile module and PIL read it, loading archives
// written by Python, lookups by archive path, events, and a package of every kind saved and loaded back.
#include "assets/AssetsTestSupport.h"
#include "lib/assets/Velmora.AssetsManager.Archive.h"

#include "platform/fmx/core/Log.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {
namespace {

const char *const GroupNames[] = {"MODEL",    "TEXTURE",   "AUDIO",  "VIDEO",  "MISC",
                                  "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};

// A 2x2 PNG with four distinct colours, written by PIL.
void MakePng(const TempFolder &folder, const std::string &name) {
    Python(folder,
           "import sys\nfrom PIL import Image\n"
           "im = Image.new('RGBA', (2, 2))\n"
           "im.putdata([(255,0,0,255),(0,255,0,255),(0,0,255,255),(10,20,30,128)])\n"
           "im.save(sys.argv[1])\n",
           Quote(name));
}

struct Event {
    TVelmoraPackageEvent Kind;
    const void *Item;
    bool Before;
    bool operator==(const Event &) const = default;
};

class Recorder {
public:
    explicit Recorder(TVelmoraAssetsPackage &package) {
        package.OnModifyBefore = [this](TVelmoraAssetsPackage *, TVelmoraPackageEvent e, const void *item) {
            Events.push_back({e, item, true});
        };
        package.OnModifyAfter = [this](TVelmoraAssetsPackage *, TVelmoraPackageEvent e, const void *item) {
            Events.push_back({e, item, false});
        };
    }
    std::vector<Event> Events;
};

TEST_F(AssetsTest, NewPackageHoldsTheTenGroupsInOrderWithoutArchive) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    ASSERT_EQ(package->Groups()->Count(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(package->GetGroup(i)->Descr(), GroupNames[i]);
        EXPECT_EQ(package->GetGroup(i)->AssetClass(), VELMORA_ASSETCLASS_MAP[static_cast<size_t>(i)]);
        EXPECT_EQ(VELMORA_ASSETCLASS_MAP[static_cast<size_t>(i)]->GroupId, i);
    }
    EXPECT_EQ(package->GetGroup(-1), nullptr);
    EXPECT_EQ(package->GetGroup(10), nullptr);
    EXPECT_FALSE(package->HasArchive());
}

TEST_F(AssetsTest, EmptyPackageSavesExactlyTenCompactAsciiGroupDescriptors) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->GetArchive();
    const std::string zipName = folder / "empty.zip";
    package->SaveToFile(zipName);
    const std::string output = Python(folder,
                                      "import sys, json, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "for n in z.namelist():\n"
                                      "    b = z.read(n)\n"
                                      "    assert all(c < 128 for c in b) and b' ' not in b, n\n"
                                      "    pairs = json.loads(b, object_pairs_hook=list)\n"
                                      "    print(n, ','.join(k for k, v in pairs), *[v for k, v in pairs][1:])\n",
                                      Quote(zipName));
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += sys::Format("%s/group.json Id,Descr,Version,AssetClass,path %s 1.2 %s %s/group.json\n",
                                GroupNames[i], GroupNames[i],
                                VELMORA_ASSETCLASS_MAP[static_cast<size_t>(i)]->QualifiedName(), GroupNames[i]);
    EXPECT_EQ(output, expected);
}

TEST_F(AssetsTest, NonAsciiTextIsStoredAsEscapesAndReadBack) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->GetGroup(4)->SetDisplayName("M\xC3\x9CSIC\xE2\x82\xAC");
    package->GetArchive();
    const std::string zipName = folder / "text.zip";
    package->SaveToFile(zipName);
    const std::string raw = ReadArchiveEntry(folder, zipName, "M\xC3\x9CSIC\xE2\x82\xAC/group.json");
    EXPECT_NE(sys::LowerCase(raw).find("\"descr\":\"m\\u00dcsic\\u20ac\""), std::string::npos) << raw;

    // The ten default groups keep their fixed places; the renamed group comes back after them.
    TVelmoraAssetsPackage *loaded = manager->LoadPackageFromFile(zipName);
    EXPECT_EQ(loaded->GetGroup(4)->Descr(), "MISC");
    EXPECT_EQ(loaded->GetGroup(10)->Descr(), "M\xC3\x9CSIC\xE2\x82\xAC");
    EXPECT_EQ(loaded->GetGroup(10)->AssetClass(), &TVelmoraMiscAsset::Kind());
}

// Written by Python: the texture group first, and an asset folder with an entry beside the one its
// descriptor names, which is passed over. (A group of no kind and a descriptor naming no entry are refused:
// see the forged packages.)
TEST_F(AssetsTest, LoadsArchiveGroupsInTheirOrderThenTheMissingDefaults) {
    MakePng(folder, folder / "brick.png");
    const std::string zipName = folder / "python.zip";
    Python(folder,
           "import sys, json, zipfile\n"
           "t, m1, m2, n = ['{%08X-0000-4000-8000-00000000000%d}' % (i, i) for i in range(4)]\n"
           "def group(d, kind=True):\n"
           "    g = {'Id': 1, 'Descr': d, 'Version': '1.2'}\n"
           "    if kind: g['AssetClass'] = 'Velmora.AssetsManager.TVelmora%sAsset' % d.capitalize()\n"
           "    return json.dumps(g)\n"
           "def asset(kind, i, name):\n"
           "    return json.dumps({'Type': 'Velmora.AssetsManager.TVelmora%sAsset' % kind, 'Id': i,\n"
           "                       'Version': '1.2', 'Filename': name, 'Extension': ''})\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    z.writestr('TEXTURE/group.json', group('TEXTURE'))\n"
           "    z.writestr('TEXTURE/%s/asset.json' % t, asset('Texture', t, 'brick.png'))\n"
           "    z.write(sys.argv[2], 'TEXTURE/%s/brick.png' % t)\n"
           "    z.writestr('MISC/group.json', group('MISC'))\n"
           "    z.writestr('MISC/%s/asset.json' % m2, asset('Misc', m2, 'a.txt'))\n"
           "    z.writestr('MISC/%s/a.txt' % m2, 'first')\n"
           "    z.writestr('MISC/%s/b.txt' % m2, 'second')\n",
           Quote(zipName) + " " + Quote(folder / "brick.png"));
    TVelmoraAssetsPackage *package = manager->LoadPackageFromFile(zipName);
    std::vector<std::string> order;
    for (int i = 0; i < package->Groups()->Count(); ++i)
        order.push_back(package->GetGroup(i)->Descr());
    // The groups stand in their fixed order whatever order the archive lists them in.
    EXPECT_EQ(order, (std::vector<std::string>{"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC", "DIALOGUE",
                                               "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"}));
    ASSERT_EQ(package->GetGroup("TEXTURE")->Count(), 1);
    auto *texture = dynamic_cast<TVelmoraTextureAsset *>(package->GetGroup("TEXTURE")->AssetList()[0]);
    ASSERT_NE(texture, nullptr);
    fmx::TBitmap *bitmap = texture->GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 2);
    EXPECT_EQ(bitmap->Pixel(1, 1), 0x800A141Eu);
    ASSERT_EQ(package->GetGroup("MISC")->Count(), 1);
    auto *misc = dynamic_cast<TVelmoraMiscAsset *>(package->GetGroup("MISC")->AssetList()[0]);
    ASSERT_NE(misc, nullptr);
    EXPECT_EQ(misc->Filename, "a.txt");
    EXPECT_EQ(misc->Stream().Size(), 5);
}

TEST_F(AssetsTest, FindAssetByArchivePathWalksGroupsAndModelSubGroups) {
    ModelFiles models;
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    TModelDef def;
    sys::TMemoryStream modelData;
    SaveModelJSON(def, modelData);
    modelData.SetPosition(0);
    TVelmoraAsset *model = package->GetAssetFromStream(0, "robot.fbx", &modelData);
    MakePng(folder, folder / "brick.png");
    TVelmoraAsset *texture = model->AddSubAssetFromFile(folder / "brick.png");
    TVelmoraAsset *top = package->AddAssetFromFile(folder / "brick.png");
    ASSERT_NE(texture, top);
    const std::string m = sys::GUIDToString(model->Id), t = sys::GUIDToString(texture->Id),
                      u = sys::GUIDToString(top->Id);
    const std::vector<std::tuple<std::string, TVelmoraAsset *>> cases = {
        {"TEXTURE/" + u, nullptr},
        {"TEXTURE/not-a-guid/brick.png", nullptr},
        {"SOUNDS/" + u + "/brick.png", nullptr},
        {"TEXTURE/" + u + "/anything.else", top},
        {"TEXTURE\\" + u + "\\brick.png", top},
        {"MODEL/" + m + "/robot.fbx", model},
        {"MODEL/" + m + "/TEXTURE/" + t + "/brick.png", texture},
        {"MODEL/" + m + "/TEXTURE/" + u + "/brick.png", nullptr},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(package->FindAssetByArchivePath(path), expected) << path;
    EXPECT_EQ(package->FindAsset("/elsewhere/brick.png"), top);
    EXPECT_EQ(package->FindAsset("brick.PNG"), nullptr) << "names compare exactly";
    EXPECT_FALSE(package->AssetExists("brick.unknown"));
}

// A group finds an asset by name through an index of its own, which must follow what the list holds: a
// name given after the add (as a descriptor read later gives it), of two assets of one name the earlier in
// the list, and assets cleared or made elsewhere are not found.
TEST_F(AssetsTest, FindingByNameFollowsNamesGivenLaterAndTheListsOrder) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    TVelmoraAssetsGroup *misc = package->GetGroup("MISC");
    TVelmoraAsset *a = misc->AddEmptyAsset(std::string("dir/a.txt"));
    TVelmoraAsset *b = misc->AddEmptyAsset(sys::TGUID::NewGuid());
    EXPECT_EQ(misc->FindAssetByFilename("/elsewhere/a.txt"), a);
    EXPECT_EQ(misc->FindAssetByFilename("b.txt"), nullptr);
    b->Filename = "b.txt";
    EXPECT_EQ(misc->FindAssetByFilename("b.txt"), b);
    a->Filename = b->Filename;
    EXPECT_EQ(misc->FindAssetByFilename("b.txt"), a) << "the earlier of two";
    EXPECT_EQ(misc->FindAssetByFilename("a.txt"), nullptr);
    a->Filename = "c.txt";
    EXPECT_EQ(misc->FindAssetByFilename("b.txt"), b);
    EXPECT_EQ(misc->FindAssetByFilename("c.txt"), a);

    // Made for the group but never added, an asset is not found, whatever it is named.
    std::unique_ptr<TVelmoraAsset> loose(TVelmoraMiscAsset::Kind().Create(misc));
    loose->Filename = "d.txt";
    EXPECT_EQ(misc->FindAssetByFilename("d.txt"), nullptr);
    misc->Clear(false);
    EXPECT_EQ(misc->FindAssetByFilename("b.txt"), nullptr);
    EXPECT_EQ(misc->FindAssetByFilename("c.txt"), nullptr);
    TVelmoraAsset *again = misc->AddEmptyAsset(std::string("b.txt"));
    EXPECT_EQ(misc->FindAssetByFilename("b.txt"), again);
}

TEST_F(AssetsTest, GroupClearAnnouncesInCallOrderAndFreesEveryAsset) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    TVelmoraAssetsGroup *group = package->GetGroup("MISC");
    TVelmoraAsset *asset = group->AddEmptyAsset(std::string("notes.txt"));
    Recorder recorder(*package);
    group->Clear(false);
    const void *dict = &group->Assets();
    EXPECT_EQ(recorder.Events,
              (std::vector<Event>{{TVelmoraPackageEvent::GroupClear, group, true},
                                  {TVelmoraPackageEvent::AssetClear, dict, true},
                                  {TVelmoraPackageEvent::AssetRemove, asset, true},
                                  {TVelmoraPackageEvent::AssetRemove, nullptr, false},
                                  {TVelmoraPackageEvent::AssetClear, dict, false},
                                  {TVelmoraPackageEvent::GroupClear, group, false}}));
    EXPECT_EQ(group->Count(), 0);

    recorder.Events.clear();
    EXPECT_EQ(package->AddGroup(&TVelmoraMiscAsset::Kind()), group);
    EXPECT_EQ(recorder.Events, (std::vector<Event>{{TVelmoraPackageEvent::GroupAdd, nullptr, true}}));
}

TEST_F(AssetsTest, AddAssetTakesOnlyTheGroupsOwnKind) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    TVelmoraAssetsGroup *misc = package->GetGroup("MISC");
    EXPECT_FALSE(misc->AddAsset(nullptr));
    auto audio = std::make_unique<TVelmoraAudioAsset>(misc);
    EXPECT_THROW(
        {
            try {
                misc->AddAsset(audio.get());
            } catch (const EVelmoraAssetsException &e) {
                EXPECT_STREQ(e.what(), "failed to add existing asset - invalid group class "
                                       "Velmora.AssetsManager.TVelmoraMiscAsset <> "
                                       "Velmora.AssetsManager.TVelmoraAudioAsset");
                throw;
            }
        },
        EVelmoraAssetsException);
    auto *streams = new TVelmoraAssetsGroup(package->Groups(), &TVelmoraStreamAsset::Kind());
    EXPECT_THROW(streams->AddAsset(audio.get()), EVelmoraAssetsException);

    // A group without kind takes the kind of its position; beyond the ten it names the abstract asset.
    package->GetGroup(1)->Initialize(nullptr);
    EXPECT_EQ(package->GetGroup(1)->GetAssetClassName(), "TVelmoraTextureAsset");
    EXPECT_EQ(package->GetGroup(1)->AssetClass(), &TVelmoraTextureAsset::Kind());
    streams->Initialize(nullptr);
    EXPECT_EQ(streams->GetAssetClassName(), "TVelmoraAsset");
    streams->SetAssetClassName("TNoSuchAssetClass");
    EXPECT_EQ(streams->AssetClass(), &TVelmoraAsset::Kind());
    streams->SetAssetClassName("TVelmoraScriptAsset");
    EXPECT_EQ(streams->AssetClass(), &TVelmoraScriptAsset::Kind());
}

TEST_F(AssetsTest, ClearWithDeletionEmptiesTheArchiveAndWithoutLeavesIt) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->SetFilename(folder / "pkg.zip");
    WriteFile(folder / "a.txt", "alpha");
    package->AddAssetFromFile(folder / "a.txt");
    sys::TMemoryStream readme;
    readme.WriteBuffer("hi", 2);
    readme.SetPosition(0);
    package->GetArchive()->AddFromStream(readme, "readme.txt");
    const size_t entries = package->GetArchive()->GetFileNames().size();
    EXPECT_EQ(entries, 4u); // MISC/group.json, its asset's descriptor and data, readme.txt

    package->Clear(false);
    EXPECT_EQ(package->GetArchive()->GetFileNames().size(), entries);
    package->Initialize();
    package->Clear(true);
    EXPECT_TRUE(package->GetArchive()->GetFileNames().empty());
    EXPECT_EQ(ListArchive(folder, folder / "pkg.zip"), "");
}

// Removing a group takes its assets' entries and its descriptor out of the package's file, kept open or
// not, before a save and after it: Python's zipfile lists only the other groups' entries, and the package
// reopened in a new process has the removed group back empty and the other group's asset.
TEST_F(AssetsTest, RemovingAGroupTakesItsEntriesOutOfTheFile) {
    MakePng(folder, folder / "brick.png");
    WriteFile(folder / "a.txt", "alpha");
    WriteFile(folder / "b.txt", "beta, longer");
    for (const bool keepOpen : {false, true}) {
        for (const bool save : {false, true}) {
            SCOPED_TRACE(std::string(keepOpen ? "kept open" : "reopened") + (save ? ", saved" : ""));
            const std::string zipName = folder / "pkg.zip";
            sys::DeleteFile(zipName);
            {
                TVelmoraAssetsManager maker(nullptr);
                TVelmoraAssetsPackage *package = maker.AddEmptyPackage("pkg");
                package->SetFilename(zipName);
                for (const char *file : {"a.txt", "brick.png", "b.txt"})
                    package->AddAssetFromFile(folder / file);
                package->SaveToFile(zipName);
            }
            TVelmoraAssetsManager own(nullptr);
            TVelmoraAssetsPackage *package = own.LoadPackageFromFile(zipName);
            package->KeepArchiveOpen = keepOpen;
            package->RemoveGroup("MISC");
            EXPECT_EQ(package->GetGroup("MISC"), nullptr);
            if (save)
                package->SaveToFile(zipName);
            package->Close();
            EXPECT_EQ(Python(folder,
                             "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "assert z.testzip() is None\n"
                             "print(sorted(set(n.split('/')[0] for n in z.namelist())))\n",
                             Quote(zipName)),
                      "['AUDIO', 'DIALOGUE', 'INVENTORY', 'MODEL', 'PREFAB', 'SCRIPT', 'SKILLS', 'TEXTURE', 'VIDEO']\n");
            const pid_t reader = ::fork();
            ASSERT_GE(reader, 0);
            if (reader == 0) {
                TVelmoraAssetsManager again(nullptr);
                TVelmoraAssetsPackage *reopened = again.LoadPackageFromFile(zipName);
                const bool whole = reopened->GetGroup("MISC") && reopened->GetGroup("MISC")->AssetList().empty() &&
                                   reopened->GetGroup("TEXTURE")->AssetList().size() == 1;
                std::_Exit(whole ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(reader, &status, 0), reader);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
}

// Clearing one group, then a model's group with its sub-group, then the whole package: after each step a new
// manager reopens the file and finds exactly the entries and assets that are left, with their bytes, and
// Python's zipfile reads the same list, whether the archive stays open through the clearing or not.
TEST_F(AssetsTest, ClearingGroupsAndThePackageLeavesExactlyTheOtherEntries) {
    ModelFiles models;
    MakePng(folder, folder / "brick.png");
    for (const bool keepOpen : {false, true}) {
        const std::string zipName = folder / (keepOpen ? "open.zip" : "reopened.zip");
        TVelmoraAssetsManager own(nullptr);
        TVelmoraAssetsPackage *package = own.AddEmptyPackage("pkg");
        package->KeepArchiveOpen = keepOpen;
        package->SetFilename(zipName);
        TModelDef def;
        sys::TMemoryStream modelData;
        SaveModelJSON(def, modelData);
        modelData.SetPosition(0);
        TVelmoraAsset *model = package->GetAssetFromStream(0, "robot.fbx", &modelData);
        ASSERT_NE(model->AddSubAssetFromFile(folder / "brick.png"), nullptr);
        // Sizes differ, so an entry moved by the wrong amount reads as another's bytes or fails its check.
        const std::vector<std::pair<std::string, std::string>> misc = {
            {"a.txt", "alpha"}, {"bb.txt", std::string(3000, 'b')}, {"c.txt", "charlie!"}};
        const std::vector<std::pair<std::string, std::string>> scripts = {{"u1.pas", "unit one; begin end."},
                                                                          {"u22.pas", std::string(700, 'u')}};
        for (const auto &[group, files] : {std::pair{"MISC", &misc}, std::pair{"SCRIPT", &scripts}})
            for (const auto &[name, text] : *files) {
                auto *asset = static_cast<TVelmoraStreamAsset *>(package->GetGroup(group)->AddEmptyAsset(name));
                asset->Stream().WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
            }
        package->SaveToFile(zipName);

        auto names = [&] {
            std::vector<std::string> lines;
            std::istringstream listing(ListArchive(folder, zipName));
            for (std::string line; std::getline(listing, line);)
                lines.push_back(line.substr(0, line.find('\t')));
            return lines;
        };
        auto without = [](std::vector<std::string> list, const std::string &prefix) {
            std::erase_if(list, [&](const std::string &n) { return n.rfind(prefix, 0) == 0; });
            return list;
        };
        // The reopened package's assets of a group, as "name=bytes" in order, or just the names.
        auto reopened = [&](const std::string &group) {
            TVelmoraAssetsManager other(nullptr);
            TVelmoraAssetsPackage *loaded = other.LoadPackageFromFile(zipName);
            std::vector<std::string> assets;
            for (TVelmoraAsset *asset : loaded->GetGroup(group)->AssetList()) {
                std::string line = asset->Filename;
                if (auto *stream = dynamic_cast<TVelmoraStreamAsset *>(asset))
                    line += "=" + std::string(reinterpret_cast<const char *>(stream->Stream().Memory()),
                                              static_cast<size_t>(stream->Stream().Size()));
                if (asset->SubGroups())
                    for (int i = 0; i < asset->SubGroups()->Count(); ++i)
                        for (TVelmoraAsset *sub : asset->SubGroups()->Groups(i)->AssetList())
                            line += " +" + sub->Filename;
                assets.push_back(line);
            }
            std::sort(assets.begin(), assets.end());
            return assets;
        };
        const std::vector<std::string> all = names();
        const std::vector<std::string> scriptAssets = {"u1.pas=unit one; begin end.",
                                                       "u22.pas=" + std::string(700, 'u')};
        ASSERT_EQ(reopened("MISC"), (std::vector<std::string>{"a.txt=alpha", "bb.txt=" + std::string(3000, 'b'),
                                                                "c.txt=charlie!"}));
        ASSERT_EQ(reopened("MODEL"), (std::vector<std::string>{"robot.fbx +brick.png"}));

        package->GetGroup("MISC")->Clear(true);
        const std::vector<std::string> afterMisc = without(all, "MISC/");
        EXPECT_EQ(names(), afterMisc) << keepOpen;
        EXPECT_TRUE(reopened("MISC").empty());
        EXPECT_EQ(reopened("SCRIPT"), scriptAssets);
        EXPECT_EQ(reopened("MODEL"), (std::vector<std::string>{"robot.fbx +brick.png"}));

        package->GetGroup("MODEL")->Clear(true);
        EXPECT_EQ(names(), without(afterMisc, "MODEL/")) << keepOpen;
        EXPECT_TRUE(reopened("MODEL").empty());
        EXPECT_EQ(reopened("SCRIPT"), scriptAssets);

        package->Clear(true);
        EXPECT_TRUE(names().empty()) << keepOpen;
        EXPECT_TRUE(reopened("SCRIPT").empty());
    }
}

TEST_F(AssetsTest, AssignCopiesGroupsWithoutAssetsAndRefusesOtherSources) {
    TVelmoraAssetsPackage *source = manager->AddEmptyPackage("source");
    source->GetGroup("MISC")->AddEmptyAsset(std::string("a.txt"));
    TVelmoraAssetsPackage *target = manager->AddEmptyPackage("target");
    target->Assign(source);
    EXPECT_EQ(target->GetDisplayName(), "source");
    EXPECT_EQ(target->GUID(), source->GUID());
    ASSERT_EQ(target->Groups()->Count(), 10);
    EXPECT_EQ(target->GetGroup(4)->Descr(), "MISC");
    EXPECT_EQ(target->GetGroup(4)->AssetClass(), &TVelmoraMiscAsset::Kind());
    EXPECT_EQ(target->GetGroup(4)->Count(), 0);

    Recorder recorder(*target);
    EXPECT_THROW(target->Assign(manager.get()), sys::EConvertError);
    EXPECT_EQ(recorder.Events, (std::vector<Event>{{TVelmoraPackageEvent::PackageAssign, manager.get(), true}}));
}

// A file of every kind imported, saved, and loaded into another manager: the same assets with the same
// bytes, bitmaps and definitions.
TEST_F(AssetsTest, PackageOfAllTenKindsSavesAndLoadsBackEqual) {
    ModelFiles models(&LoadIntoOwnAsset);
    MakePng(folder, folder / "brick.png");
    TModelDef def;
    def.SetId("robot");
    {
        sys::TFileStream file(folder / "robot.fbx", sys::fmCreate);
        SaveModelJSON(def, file);
    }
    const std::vector<std::string> files = {"robot.fbx", "brick.png",  "song.mp3",   "clip.mp4",   "data.json",
                                            "talk.dlg",  "items.iff", "logic.pas", "tree.prefab", "magic.ssf"};
    for (const std::string &name : files)
        if (name != "robot.fbx" && name != "brick.png")
            WriteFile(folder / name, "bytes of " + name);

    const std::string zipName = folder / "all.zip";
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("all");
    package->SetFilename(zipName);
    for (const std::string &name : files)
        ASSERT_NE(package->AddAssetFromFile(folder / name), nullptr) << name;
    package->SaveToFile(zipName);

    TVelmoraAssetsManager other(nullptr);
    TVelmoraAssetsPackage *loaded = other.LoadPackageFromFile(zipName);
    EXPECT_EQ(loaded->GetDisplayName(), "all.zip");
    for (int i = 0; i < 10; ++i) {
        TVelmoraAssetsGroup *group = package->GetGroup(i);
        TVelmoraAssetsGroup *back = loaded->GetGroup(group->Descr());
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->Count(), 1) << group->Descr();
        TVelmoraAsset *a = group->AssetList()[0];
        TVelmoraAsset *b = back->AssetList()[0];
        EXPECT_EQ(b->ClassName(), a->ClassName());
        EXPECT_EQ(b->Id, a->Id);
        EXPECT_EQ(b->Filename, files[static_cast<size_t>(i)]);
        // A texture's descriptor is stored before its image is first read, so without the extension.
        if (i != 1) {
            EXPECT_EQ(b->Extension, a->Extension);
        }
        if (auto *stream = dynamic_cast<TVelmoraStreamAsset *>(b)) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(stream->Stream().Memory()),
                                  static_cast<size_t>(stream->Stream().Size())),
                      "bytes of " + files[static_cast<size_t>(i)]);
        }
    }
    auto *model = dynamic_cast<TVelmoraModelAsset *>(loaded->GetGroup("MODEL")->AssetList()[0]);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->Model(), nullptr);
    EXPECT_EQ(model->Model()->Id(), "robot");
    EXPECT_EQ(model->Model()->Package(), loaded);
    EXPECT_EQ(model->Model()->Asset(), model);
    EXPECT_EQ(model->Extension, ".v3d");
    auto *texture = dynamic_cast<TVelmoraTextureAsset *>(loaded->GetGroup("TEXTURE")->AssetList()[0]);
    ASSERT_NE(texture->GetBitmap(), nullptr);
    EXPECT_EQ(texture->GetBitmap()->Bits(),
              dynamic_cast<TVelmoraTextureAsset *>(package->GetGroup(1)->AssetList()[0])->GetBitmap()->Bits());
    // The files the users' tools read: every entry sound, every descriptor 7-bit ASCII.
    Python(folder,
           "import sys, zipfile\n"
           "z = zipfile.ZipFile(sys.argv[1])\n"
           "assert z.testzip() is None\n"
           "for n in z.namelist():\n"
           "    if n.endswith('.json') and '/' in n: assert all(c < 128 for c in z.read(n)), n\n",
           Quote(zipName));
}

// A name part may hold '\' on Linux: it is cut there like at '/', so the asset keeps a name that loads back.
TEST_F(AssetsTest, BackslashInAFileNameStillLoadsBack) {
    const std::string zipName = folder / "slash.zip";
    WriteFile(folder / "odd\\name.txt", "odd");
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->SetFilename(zipName);
    TVelmoraAsset *asset = package->AddAssetFromFile(folder / "odd\\name.txt");
    EXPECT_EQ(asset->Filename, "name.txt");
    TVelmoraAssetsManager other(nullptr);
    TVelmoraAssetsPackage *loaded = other.LoadPackageFromFile(zipName);
    ASSERT_EQ(loaded->GetGroup("MISC")->Count(), 1);
    EXPECT_EQ(loaded->GetGroup("MISC")->AssetList()[0]->Filename, "name.txt");
}

// Keeping the archive open through a save only saves reopening it: the file holds the same bytes.
TEST_F(AssetsTest, KeepingTheArchiveOpenThroughASaveWritesTheSameBytes) {
    FixedClock clock;
    std::vector<std::string> files;
    for (const bool keepOpen : {false, true}) {
        TVelmoraAssetsManager fresh(nullptr);
        TVelmoraAssetsPackage *package = fresh.AddEmptyPackage("same");
        package->KeepArchiveOpen = keepOpen;
        for (int i = 0; i < 5; ++i) {
            auto *asset = static_cast<TVelmoraStreamAsset *>(package->GetGroup("SCRIPT")->AddEmptyAsset(
                sys::StringToGUID(sys::Format("{0000000%d-0000-4000-8000-000000000000}", i))));
            asset->Filename = sys::Format("unit%d.pas", i);
            asset->Stream().WriteBuffer("begin end.", 10);
        }
        const std::string zipName = folder / (keepOpen ? "open.zip" : "reopened.zip");
        package->SetFilename(zipName);
        package->SaveToFile(zipName);
        package->SaveToFile(zipName);
        files.push_back(ReadFile(zipName));
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_GT(files[0].size(), 1000u);
}

// The bytes this process has handed the system to write so far, copies from file to file included.
int64_t BytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

// What adding an asset writes does not grow with the assets added before it: the bytes written per add,
// the package's final flush included, for 1,600 adds stay near those for 160, where rewriting the package
// or its directory on every add makes them ten times as many. Counted, not timed, so the machine's load
// cannot change the outcome.
TEST_F(AssetsTest, WhatAnAddWritesDoesNotGrowWithTheAssetsBeforeIt) {
    constexpr int Few = 160, Many = 1600;
    const std::string text(200, 'a');
    const auto source = [&](int i) { return folder / ("note" + std::to_string(i) + ".txt"); };
    for (int i = 0; i < Many; ++i)
        WriteFile(source(i), text);
    const auto perAdd = [&](int count) {
        TVelmoraAssetsManager writer(nullptr);
        TVelmoraAssetsPackage *package = writer.AddEmptyPackage("added");
        package->SetFilename(folder / ("added" + std::to_string(count) + ".zip"));
        const int64_t before = BytesWritten();
        for (int i = 0; i < count; ++i)
            package->AddAssetFromFile(source(i));
        package->Flush();
        return static_cast<double>(BytesWritten() - before) / count;
    };
    const double few = perAdd(Few), many = perAdd(Many);
    ASSERT_GT(few, static_cast<double>(text.size())) << "/proc/self/io counts no writes";
    EXPECT_LT(many / few, 3.0) << few << " bytes per add of " << Few << ", " << many << " of " << Many;
}

// The same for every other way to change a package one asset at a time: adds from a stream and as
// sub-assets, an asset's data replaced from a file, and a save that reopens the archive for every entry:
// what each writes for 1,000 assets stays near what it writes for 100, where rewriting the package or its
// directory for every asset makes it ten times as much.
TEST_F(AssetsTest, WhatEachChangeWritesDoesNotGrowWithTheAssetsBeforeIt) {
    constexpr int Few = 100, Many = 1000;
    // The file note<i>.txt, now holding 200 times c.
    const auto source = [&](int i, char c) {
        const std::string name = folder / ("note" + std::to_string(i) + ".txt");
        WriteFile(name, std::string(200, c));
        return name;
    };
    using Change = std::function<void(TVelmoraAssetsPackage &, int count)>;
    const std::vector<std::pair<const char *, std::pair<Change, Change>>> ways = {
        {"GetAssetFromStream",
         {[](TVelmoraAssetsPackage &, int) {},
          [&](TVelmoraAssetsPackage &package, int count) {
              for (int i = 0; i < count; ++i) {
                  sys::TMemoryStream data;
                  data.WriteBuffer(std::string(200, 's').data(), 200);
                  data.SetPosition(0);
                  package.GetAssetFromStream(package.GetGroupIndex("MISC"), "s" + std::to_string(i) + ".txt", &data);
              }
          }}},
        {"ImportFromFile",
         {[&](TVelmoraAssetsPackage &package, int count) {
              for (int i = 0; i < count; ++i)
                  package.AddAssetFromFile(source(i, 'a'));
              package.Flush();
          },
          [&](TVelmoraAssetsPackage &package, int count) {
              // Each asset's data replaced under the same name.
              for (int i = 0; i < count; ++i)
                  package.FindAsset("note" + std::to_string(i) + ".txt")->ImportFromFile(source(i, 'b'));
          }}},
        {"AddSubAssetFromFile",
         {[](TVelmoraAssetsPackage &package, int) { package.GetGroup("MODEL")->AddEmptyAsset(std::string("m.v3d")); },
          [&](TVelmoraAssetsPackage &package, int count) {
              TVelmoraAsset *model = package.GetGroup("MODEL")->AssetList().front();
              for (int i = 0; i < count; ++i)
                  model->AddSubAssetFromFile(source(i, 'c'));
          }}},
        {"SaveToFile reopening the archive for each entry",
         {[](TVelmoraAssetsPackage &package, int count) {
              for (int i = 0; i < count; ++i)
                  static_cast<TVelmoraStreamAsset *>(
                      package.GetGroup("MISC")->AddEmptyAsset("e" + std::to_string(i) + ".txt"))
                      ->Stream()
                      .WriteBuffer(std::string(200, 'e').data(), 200);
              package.KeepArchiveOpen = false;
          },
          [](TVelmoraAssetsPackage &package, int) { package.SaveToFile(package.GetFilename()); }}},
    };
    int made = 0;
    for (const auto &[way, change] : ways) {
        SCOPED_TRACE(way);
        const auto perAsset = [&, &change = change](int count) {
            TVelmoraAssetsManager writer(nullptr);
            TVelmoraAssetsPackage *package = writer.AddEmptyPackage("changed");
            package->SetFilename(folder / ("changed" + std::to_string(made++) + ".zip"));
            change.first(*package, count);
            const int64_t before = BytesWritten();
            change.second(*package, count);
            package->Flush();
            return static_cast<double>(BytesWritten() - before) / count;
        };
        const double few = perAsset(Few), many = perAsset(Many);
        ASSERT_GT(few, 200.0) << "/proc/self/io counts no writes";
        EXPECT_LT(many / few, 3.0) << few << " bytes per asset of " << Few << ", " << many << " of " << Many;
    }
}

// A group finds an asset by its name through its index: looking each asset of a large group up by name,
// through the group, the package and an add of a name it holds, compares no names.
TEST_F(AssetsTest, LookingUpAnAssetByNameComparesNoNames) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("named");
    TVelmoraAssetsGroup *misc = package->GetGroup("MISC");
    constexpr int Count = 2000;
    for (int i = 0; i < Count; ++i)
        misc->AddEmptyAsset("n" + std::to_string(i) + ".txt");
    const uint64_t before = TVelmoraAssetFilename::Comparisons();
    for (int i = 0; i < Count; ++i) {
        const std::string name = "n" + std::to_string(i) + ".txt";
        TVelmoraAsset *asset = misc->FindAssetByFilename(name);
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_EQ(package->FindAsset(folder / name), asset);
        EXPECT_EQ(misc->GetAssetFromFile(folder / name), asset);
    }
    EXPECT_EQ(misc->FindAssetByFilename("absent.txt"), nullptr);
    EXPECT_EQ(TVelmoraAssetFilename::Comparisons() - before, 0u);
}

// The descriptor as the package writes it: its JSON with the entry's own name added, ASCII only.
std::string DescriptorText(std::unique_ptr<sys::TJSONObject> json, const std::string &entry) {
    json->AddPair("path", entry);
    sys::TJSONOutputOptions options;
    options.EscapeNonASCII = true;
    return json->ToJSON(options);
}

std::string EntryText(TVelmoraArchiveReference &archive, const std::string &entry) {
    std::unique_ptr<sys::TMemoryStream> data = assetarchive::ReadEntry(archive, entry, nullptr);
    return std::string(reinterpret_cast<const char *>(data->Memory()), static_cast<size_t>(data->Size()));
}

// A package built the ordinary way, one asset added from its file and the package saved after each, with
// the groups filled in no order of theirs: reopened after every save it holds every group and asset, each
// descriptor in the file as the package describes it.
TEST_F(AssetsTest, PackageSavedAfterEachAddReopensWithEveryDescriptor) {
    const std::vector<std::string> files = {"logic.pas", "song.mp3", "notes.txt", "clip.mp4", "unit.pas",
                                            "data.json", "talk.dlg", "tune.mp3",  "more.pas"};
    for (const std::string &name : files)
        WriteFile(folder / name, "bytes of " + name);
    const std::string zipName = folder / "built.zip";
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("built");
    package->SetFilename(zipName);
    for (const std::string &name : files) {
        ASSERT_NE(package->AddAssetFromFile(folder / name), nullptr) << name;
        package->SaveToFile(zipName);

        TVelmoraAssetsManager other(nullptr);
        TVelmoraAssetsPackage *loaded = other.LoadPackageFromFile(zipName);
        TVelmoraArchiveReference &archive = *loaded->GetArchive();
        for (int i = 0; i < package->Groups()->Count(); ++i) {
            TVelmoraAssetsGroup *group = package->GetGroup(i);
            TVelmoraAssetsGroup *back = loaded->GetGroup(group->Descr());
            ASSERT_NE(back, nullptr) << group->Descr();
            ASSERT_EQ(back->Count(), group->Count()) << group->Descr() << " after " << name;
            const std::string groupEntry = TVelmoraAssetsGroup::GetArchiveFilePath(group->GetArchivePath());
            EXPECT_EQ(EntryText(archive, groupEntry), DescriptorText(group->ToJSON(), groupEntry));
            for (TVelmoraAsset *asset : group->AssetList()) {
                auto *b = dynamic_cast<TVelmoraStreamAsset *>(back->GetAssetFromId(asset->Id));
                ASSERT_NE(b, nullptr) << asset->Filename << " after " << name;
                EXPECT_EQ(b->Filename, asset->Filename);
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->Stream().Memory()),
                                      static_cast<size_t>(b->Stream().Size())),
                          "bytes of " + asset->Filename);
                const std::string assetEntry = TVelmoraAsset::GetArchiveFilePath(asset->GetArchivePath());
                EXPECT_EQ(EntryText(archive, assetEntry), DescriptorText(asset->ToJSON(), assetEntry));
            }
        }
    }
}

// Saving replaces every entry the package holds; the replaced entries going together leaves the file
// exactly as replacing them one after the other (the archive reopened for each entry) does.
TEST_F(AssetsTest, SavingOverAddedAssetsWritesTheSameBytesAsReplacingEachEntryInTurn) {
    FixedClock clock;
    const std::vector<std::string> files = {"logic.pas", "song.mp3", "notes.txt", "unit.pas", "tune.mp3"};
    for (const std::string &name : files)
        WriteFile(folder / name, "bytes of " + name);
    const std::string zipName = folder / "replaced.zip";
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("replaced");
    package->SetFilename(zipName);
    for (const std::string &name : files)
        ASSERT_NE(package->AddAssetFromFile(folder / name), nullptr) << name;
    // The entries as the adds left them: in the order added, the groups' descriptors among them.
    package->Flush();
    const std::string added = ReadFile(zipName);
    std::vector<std::string> saved;
    for (const bool keepOpen : {false, true}) {
        // A package file written anew is read again before it is saved over: a writer only replaces what it
        // read.
        WriteFile(zipName, added);
        package->LoadFromFile(zipName);
        package->KeepArchiveOpen = keepOpen;
        package->SaveToFile(zipName);
        saved.push_back(ReadFile(zipName));
    }
    EXPECT_EQ(saved[0], saved[1]);
    EXPECT_NE(saved[0], added);
}

TEST_F(AssetsTest, LogAndSizeDescribeTheTree) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    const int64_t empty = package->GetSize();
    TVelmoraAsset *asset = package->GetGroup("MISC")->AddEmptyAsset(std::string("a.txt"));
    asset->Extension = ".txt";
    EXPECT_GT(package->GetSize(), empty + 16);
    const std::string log = package->Log();
    EXPECT_EQ(log.substr(0, 7), "pkg ()\r");
    EXPECT_NE(log.find("\r\n    MISC (TVelmoraMiscAsset)\r\n        a.txt (.txt)\r\n"), std::string::npos) << log;
    EXPECT_GE(manager->GetSize(), package->GetSize());
}

} // namespace
} // namespace velmora::test
