// Every published value of every registered component class survives a form stream read in another
// process: the values a user may choose at random, the values the platform's own classes start with, and
// zeros, each of which some class's constructor replaces by another.
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/materials/Velmora.Material.Types.h"
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "lib/models/Velmora.Model.h"
#include "lib/rendering/Velmora.Controller.Passes.Environment.h"
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "models/component/ModelSupport.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/FormStream.h"
#include "support/ChildHalf.h"
#include "support/GLTest.h"
#include "support/Modules.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Owned = std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter>;
// Path of the value, its text.
using TValues = std::map<std::string, std::string>;

// Set in the process the test starts to read a written scene: "<text file> <values file>".
constexpr const char *kReaderVariable = "VELMORA_FORM_READER";

class PublishedValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failure = EnsureGLContext();
        ASSERT_TRUE(failure.empty()) << failure;
        InitializeSceneModule();
        InitializeViewportModule();
        FModules.emplace();
        InitializeMaterialRuntime();
    }
    void TearDown() override {
        FinalizeMaterialRuntime();
        FModules.reset();
        FinalizeViewportModule();
        FinalizeSceneModule();
    }
    std::optional<TComponentModules> FModules;
    // A viewport has an owner.
    fmx::TComponent Holder{nullptr};
};

std::string Escaped(const std::string &text) {
    std::string out;
    for (const char c : text)
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out;
}

// A picture as text: its size, its pixel format's number and its bytes in hex.
std::string PictureText(const fmx::TBitmap &bitmap) {
    static const char *const hex = "0123456789ABCDEF";
    std::string text = std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()) + " format " +
                       std::to_string(static_cast<int>(bitmap.PixelFormat())) + " ";
    for (const uint8_t b : bitmap.Bits()) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// Every published value below `object` as text, sub-objects and collection items by their paths; a bitmap
// pool entry's picture too.
void Collect(const fmx::TPersistent &object, const std::string &path, TValues &values, int depth = 0) {
    if (const auto *entry = dynamic_cast<const TVelmoraBitmapPoolEntry *>(&object))
        values[path + ".Picture"] = PictureText(*entry->Bitmap());
    // A model's children come from its definition, which the stream keeps whole.
    if (const auto *model = dynamic_cast<const TVelmoraModel *>(&object)) {
        values[path + ".ChildrenCount"] = std::to_string(model->ChildrenCount());
        if (const auto *def = dynamic_cast<const TModelDef *>(model->Def()))
            values[path + ".Definition"] = def->ToJSON()->ToJSON();
    }
    // A runtime material source's variables and textures, every field of each. A source read back with
    // shader texts compiles them, and a compile gives a project without it the view matrix: that one is
    // left out.
    if (const auto *source = dynamic_cast<const TVelmoraRuntimeMaterialSource *>(&object)) {
        auto &s = const_cast<TVelmoraRuntimeMaterialSource &>(*source);
        int inputs = 0;
        for (const auto &[key, input] : s.GetInputs()) {
            if (key == "ModelViewProjMatrix")
                continue;
            ++inputs;
            values[path + ".Inputs." + key] =
                input.Variable.Name + "|" + (input.Enabled ? "on" : "off") + "|" +
                std::to_string(input.Variable.Kind) + "|" + std::to_string(static_cast<int>(input._Type)) + "|" +
                std::to_string(input.Variable.Index) + "|" + std::to_string(input.Variable.Size) + "|" +
                std::to_string(static_cast<int>(input.Variable.ShaderKind)) + "|" +
                std::to_string(input.Variable.TextureUnit) + "|" +
                TVelmoraRuntimeMaterialSource::ContextShaderVariableKindToString(input.Variable.Kind, input.Value);
        }
        values[path + ".InputCount"] = std::to_string(inputs);
        for (const auto &[key, texture] : s.GetTextures())
            values[path + ".Textures." + key] = texture.Key + "|" + (texture.Enabled ? "on" : "off") + "|" +
                                                texture.Filename;
        values[path + ".TextureCount"] = std::to_string(s.GetTextures().Count());
    }
    for (const fmx::TPropertyInfo *p : object.ClassType().Properties()) {
        const std::string name = path + "." + p->Name();
        if (p->Kind() == fmx::TTypeKind::Class) {
            const fmx::TPersistent *value = p->GetObject(&object);
            if (value && !dynamic_cast<const fmx::TComponent *>(value) && depth < 4) {
                Collect(*value, name, values, depth + 1);
                if (const auto *collection = dynamic_cast<const fmx::TCollection *>(value)) {
                    values[name + ".Count"] = std::to_string(collection->Count());
                    for (int i = 0; i < collection->Count(); ++i)
                        Collect(*collection->Items(i), name + "[" + std::to_string(i) + "]", values,
                                depth + 1);
                }
                continue;
            }
        }
        try {
            values[name] = Escaped(p->GetText(&object));
        } catch (const sys::Exception &e) {
            values[name] = std::string("raises ") + e.what();
        }
    }
}

// The values of the root and of every stored, named component it owns.
TValues ValuesOf(const fmx::TComponent &root) {
    TValues values;
    Collect(root, root.Name(), values);
    for (int i = 0; i < root.ComponentCount(); ++i) {
        const fmx::TComponent *c = root.Components(i);
        if (c->Stored() && !c->Name().empty())
            Collect(*c, c->Name(), values);
    }
    return values;
}

enum class TFill { Random, PlatformDefault, Zero };

// The numbers of a record's text "(a,b,...)".
int RecordCount(const std::string &text) {
    if (text.size() < 2 || text.front() != '(')
        return 0;
    int n = 1;
    for (const char c : text)
        n += c == ',';
    return n;
}

// A value for the property in text form, or none for a property this test leaves alone.
std::optional<std::string> ValueFor(const fmx::TPropertyInfo &p, const std::string &current, TFill fill,
                                    std::mt19937 &random) {
    const std::optional<std::string> &declared = p.DefaultText();
    auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    switch (p.Kind()) {
    case fmx::TTypeKind::Boolean:
        if (fill == TFill::Random)
            return current == "True" ? "False" : "True";
        return fill == TFill::PlatformDefault && declared ? *declared : "False";
    case fmx::TTypeKind::Integer:
    case fmx::TTypeKind::Int64:
        if (fill == TFill::Random) {
            if (p.IsColor()) {
                char text[16];
                std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(random()) | 0xFF000000u);
                return std::string(text);
            }
            std::string text = std::to_string(number(1, 48));
            return text == current ? std::to_string(49) : text;
        }
        return fill == TFill::PlatformDefault && declared ? *declared : p.IsColor() ? "$00000000" : "0";
    case fmx::TTypeKind::Float:
        if (fill == TFill::Random) {
            // Eighths: exact in any float, never the text the property held.
            std::string text = std::to_string(number(-400, 400) / 8.0);
            return text == current ? "51.25" : text;
        }
        return fill == TFill::PlatformDefault && declared ? *declared : "0";
    case fmx::TTypeKind::Enumeration: {
        const auto &names = p.EnumInfo()->Values;
        if (fill == TFill::Random) {
            if (names.size() < 2)
                return std::nullopt;
            const int at = std::max(p.EnumInfo()->IndexOf(current), 0);
            return names[static_cast<std::size_t>(at + number(1, static_cast<int>(names.size()) - 1)) %
                         names.size()];
        }
        return fill == TFill::PlatformDefault && declared ? *declared : names.front();
    }
    case fmx::TTypeKind::Set: {
        if (fill != TFill::Random)
            return fill == TFill::PlatformDefault && declared ? *declared : "[]";
        std::string text;
        for (const std::string &name : p.EnumInfo()->Values)
            if (number(0, 1))
                text += (text.empty() ? "" : ",") + name;
        return "[" + text + "]";
    }
    case fmx::TTypeKind::String:
        if (fill == TFill::Random)
            return "Text" + std::to_string(number(1, 1000000));
        return fill == TFill::PlatformDefault && declared ? *declared : "";
    case fmx::TTypeKind::Record: {
        const int count = p.IsValue() ? 0 : RecordCount(current);
        if (count == 0)
            return std::nullopt;
        if (fill == TFill::PlatformDefault) {
            if (declared)
                return declared;
            return std::nullopt;
        }
        std::string text = "(";
        for (int i = 0; i < count; ++i)
            text += (i ? "," : "") +
                    (fill == TFill::Zero ? std::string("0") : std::to_string(number(-80, 80) / 4.0));
        return text + ")";
    }
    default:
        return std::nullopt;
    }
}

// Gives every writable, stored property below `object` a value of the kind asked for; a value the class
// refuses leaves the property as it was.
void Fill(fmx::TPersistent &object, TFill fill, std::mt19937 &random, int depth = 0) {
    for (const fmx::TPropertyInfo *p : object.ClassType().Properties()) {
        if (p->Name() == "Name" || p->Name() == "Id" || !p->IsStored(&object))
            continue;
        if (p->Kind() == fmx::TTypeKind::Class) {
            fmx::TPersistent *value = p->GetObject(&object);
            // A collection's own values, not its items': those the classes make themselves.
            if (value && !dynamic_cast<fmx::TComponent *>(value) && depth < 4)
                Fill(*value, fill, random, depth + 1);
            continue;
        }
        if (p->IsReadOnly())
            continue;
        try {
            if (const std::optional<std::string> text = ValueFor(*p, p->GetText(&object), fill, random)) {
                if (p->Kind() == fmx::TTypeKind::String)
                    p->SetString(&object, *text);
                else
                    p->SetText(&object, *text);
            }
        } catch (const sys::Exception &) {
        }
    }
}

// Points every writable reference to a component of each component below `root` at another component of
// the scene that the property takes (a material at its passes, a pass at its light...); one it refuses
// stays as it was.
void Link(fmx::TComponent &root) {
    std::vector<fmx::TComponent *> all{&root};
    for (int i = 0; i < root.ComponentCount(); ++i)
        all.push_back(root.Components(i));
    for (fmx::TComponent *c : all) {
        if (c == &root)
            continue;
        for (const fmx::TPropertyInfo *p : c->ClassType().Properties()) {
            const fmx::TMetaClass *kind = p->PropertyClass();
            if (p->Kind() != fmx::TTypeKind::Class || p->IsReadOnly() || !kind ||
                !kind->InheritsFrom(fmx::TComponent::StaticClass()) || p->GetObject(c) || !p->IsStored(c))
                continue;
            for (fmx::TComponent *target : all)
                if (target != c && target->ClassType().InheritsFrom(*kind)) {
                    try {
                        p->SetObject(c, target);
                        break;
                    } catch (const sys::Exception &) {
                    }
                }
        }
    }
}

// A component of the class in the viewport, named after its index.
fmx::TComponent &AddItem(const fmx::TMetaClass &meta, fmx::TComponent &viewport, int index) {
    fmx::TComponent *c = meta.CreateComponent(&viewport);
    c->SetName("Item" + std::to_string(index));
    // Passes register in the viewport's context under their id: each its own.
    if (const fmx::TPropertyInfo *id = meta.FindProperty("Id"); id && id->Kind() == fmx::TTypeKind::String)
        id->SetString(c, "Pass" + std::to_string(index));
    if (auto *o = dynamic_cast<fmx::TFmxObject *>(c))
        o->SetParent(static_cast<fmx::TFmxObject *>(&viewport));
    return *c;
}

// One component of every registered class in a viewport, the viewport and each of them filled as asked.
Owned MakeScene(TFill fill, fmx::TComponent &holder) {
    std::mt19937 random(61);
    Owned viewport(new TVelmoraViewport(&holder));
    viewport->SetName("Scene");
    int made = 0;
    for (const fmx::TMetaClass *meta : fmx::RegisteredClasses()) {
        if (!meta->InheritsFrom(fmx::TComponent::StaticClass()) || !meta->CanCreate() ||
            meta->InheritsFrom(TVelmoraViewport::StaticClass()) ||
            meta->UnitName().rfind("Velmora.UI", 0) == 0)
            continue;
        Fill(AddItem(*meta, *viewport, made++), fill, random);
    }
    // The root too: a viewport starts with values of its own (fog from 100 to 500, say), which a reader
    // gets by making one, so a zero among them must travel.
    // Its size stays: a viewport of no size cannot make the passes' targets.
    auto &root = static_cast<TVelmoraViewport &>(*viewport);
    const float width = root.Width(), height = root.Height();
    Fill(root, fill, random);
    root.SetSize(width, height);
    if (fill == TFill::Random)
        Link(*viewport);
    return viewport;
}

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The values another run of this program reads from `text`; "!" and the message when it cannot.
TValues ReadInNewProcess(const std::string &text, const std::string &stem) {
    const fs::path dir = fs::temp_directory_path() / ("velmora_forms_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / (stem + ".txt"), out = dir / (stem + ".values");
    std::ofstream(in, std::ios::binary) << text;
    const int status = velmora::test::RunChildHalf({{kReaderVariable, in.string() + " " + out.string()}},
                                                   "PublishedValuesTest.ReaderOfAnotherProcess");
    TValues values;
    std::istringstream lines(ReadFile(out));
    for (std::string line; std::getline(lines, line);)
        if (const auto tab = line.find('\t'); tab != std::string::npos)
            values[line.substr(0, tab)] = line.substr(tab + 1);
    if (status != 0 && !values.count("!"))
        values["!"] = "the reader ended with status " + std::to_string(status);
    fs::remove_all(dir);
    return values;
}

// The half of the test that runs in the new process: reads the scene and writes down its values.
VELMORA_CHILD_HALF_F(PublishedValuesTest, ReaderOfAnotherProcess) {
    const char *files = std::getenv(kReaderVariable);
    ASSERT_NE(files, nullptr);
    std::istringstream names(files);
    std::string in, out;
    names >> in >> out;
    std::ofstream values(out, std::ios::binary);
    fmx::TComponent owner(nullptr);
    try {
        Owned scene(fmx::ReadComponentFromText(ReadFile(in), &owner));
        for (const auto &[path, value] : ValuesOf(*scene))
            values << path << '\t' << value << '\n';
    } catch (const std::exception &e) {
        values << "!\t" << Escaped(e.what()) << '\n';
    }
}

TEST_F(PublishedValuesTest, EveryValueOfEveryClassReadsBackInANewProcess) {
    const struct {
        TFill Fill;
        const char *Name;
    } fills[] = {
        {TFill::Random, "random"}, {TFill::PlatformDefault, "platform-defaults"}, {TFill::Zero, "zeros"}};
    for (const auto &f : fills) {
        SCOPED_TRACE(f.Name);
        Owned scene = MakeScene(f.Fill, Holder);
        const TValues expected = ValuesOf(*scene);
        const std::string text = fmx::WriteComponentToText(*scene);
        const TValues read = ReadInNewProcess(text, f.Name);
        ASSERT_EQ(read.count("!"), 0u) << read.at("!") << "\n" << text;
        std::string lost;
        for (const auto &[path, value] : expected) {
            // A pass that does not keep a size of its own takes the viewport's, and one of scale 0 the
            // viewport's scale.
            const std::string item = path.substr(0, path.find('.'));
            const auto follows = expected.find(item + ".OverwriteViewportSize");
            if ((follows != expected.end() && follows->second == "False" &&
                 (path == item + ".ViewportWidth" || path == item + ".ViewportHeight")) ||
                (path == item + ".ViewportScale" && value == "0"))
                continue;
            const auto it = read.find(path);
            if (it == read.end())
                lost += path + " = " + value + ": missing\n";
            else if (it->second != value)
                lost += path + " = " + value + ", read back " + it->second + "\n";
        }
        EXPECT_TRUE(lost.empty()) << lost;
    }
}

// Several objects of each of a few classes, one as made and the others filled each way: the writer compares
// each with a fresh object of its class, and the text is the reviewed one, byte for byte.
TEST_F(PublishedValuesTest, ObjectsOfOneClassWriteTheReviewedText) {
    std::mt19937 random(7);
    Owned scene(new TVelmoraViewport(&Holder));
    scene->SetName("Scene");
    int made = 0;
    for (const char *name : {"TVelmoraCube", "TVelmoraDefaultMaterialSource", "TVelmoraLight",
                             "TVelmoraRenderPassSMStoreDepth"}) {
        const fmx::TMetaClass *meta = fmx::GetClass(name);
        ASSERT_NE(meta, nullptr) << name;
        for (const std::optional<TFill> fill :
             {std::optional<TFill>(), std::optional(TFill::Random), std::optional(TFill::PlatformDefault),
              std::optional(TFill::Zero), std::optional(TFill::Random)}) {
            fmx::TComponent &c = AddItem(*meta, *scene, made++);
            if (fill)
                Fill(c, *fill, random);
        }
    }
    const std::string text = fmx::WriteComponentToText(*scene);
    EXPECT_EQ(text, ReadFile(fs::path(VELMORA_TEST_DATA) / "forms" / "several-of-a-class.txt"));
}

// A cube map face has an edge of a power of two: the environment pass refuses a pass size that is none
// when it is set, so a stream never holds one that its reader cannot build; a map size set through the
// programming interface travels in the stream.
TEST_F(PublishedValuesTest, TheEnvironmentPassKeepsItsMapSizeAndRefusesFacesNoCubeMapHas) {
    Owned scene(new TVelmoraViewport(&Holder));
    scene->SetName("Scene");
    auto *pass = new TVelmoraRenderPassEnvironment(scene.get(), "Env");
    pass->SetName("Env");
    pass->SetViewport(static_cast<TVelmoraViewport *>(scene.get()));
    pass->SetMapSize(256);
    for (const char *side : {"ViewportWidth", "ViewportHeight"}) {
        const fmx::TPropertyInfo *p = pass->ClassType().FindProperty(side);
        ASSERT_NE(p, nullptr);
        for (const char *wrong : {"100", "0", "-64"}) {
            EXPECT_THROW(p->SetText(pass, wrong), sys::EArgumentOutOfRangeException) << side << " " << wrong;
            EXPECT_EQ(pass->GetMapSize(), 256);
        }
    }
    fmx::TComponent owner(nullptr);
    Owned back(fmx::ReadComponentFromText(fmx::WriteComponentToText(*scene), &owner));
    auto *read = dynamic_cast<TVelmoraRenderPassEnvironment *>(back->FindComponent("Env"));
    ASSERT_NE(read, nullptr);
    // The renderer, made for the first frame, builds the cube map from the map size.
    auto *copy = static_cast<TVelmoraViewport *>(back.get());
    copy->SetSize(64, 48);
    copy->RenderManual();
    EXPECT_EQ(read->GetMapSize(), 256);
    EXPECT_EQ(read->ViewportWidth(), 256);
    EXPECT_EQ(read->ViewportHeight(), 256);
}

// A material's shadow maps come from the passes it names: a scene read back names the same passes, so it
// draws its shadows again.
TEST_F(PublishedValuesTest, TheDefaultMaterialKeepsItsShadowMapPasses) {
    Owned scene(new TVelmoraViewport(&Holder));
    scene->SetName("Scene");
    auto *material = new TVelmoraDefaultMaterialSource(scene.get());
    material->SetName("Material");
    for (const char *name : {"Sun", "Lamp"}) {
        auto *pass = new TVelmoraRenderPassSMStoreDepth(scene.get(), name);
        pass->SetName(name);
        pass->SetViewport(static_cast<TVelmoraViewport *>(scene.get()));
    }
    material->SetShadowMapPass(0, scene->FindComponent("Lamp"));
    material->SetShadowMapPass(3, scene->FindComponent("Sun"));
    fmx::TComponent owner(nullptr);
    Owned back(fmx::ReadComponentFromText(fmx::WriteComponentToText(*scene), &owner));
    auto *read = dynamic_cast<TVelmoraDefaultMaterialSource *>(back->FindComponent("Material"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetShadowMapPass(0), back->FindComponent("Lamp"));
    EXPECT_EQ(read->GetShadowMapPass(3), back->FindComponent("Sun"));
    EXPECT_NE(read->GetShadowMapPass(0), nullptr);
    EXPECT_EQ(read->GetShadowMapPass(1), nullptr);
}

// A model component given a definition built in code reads back with that definition and the children it
// builds; a model given none still reads back empty.
TEST_F(PublishedValuesTest, AModelBuiltInCodeReadsBackWithItsDefinition) {
    Owned scene(new TVelmoraViewport(&Holder));
    scene->SetName("Scene");
    auto *built = new TVelmoraModel(scene.get());
    built->SetName("Built");
    built->SetParent(static_cast<fmx::TFmxObject *>(scene.get()));
    built->LoadFromDefinition(MakePanels().release());
    ASSERT_EQ(built->ChildrenCount(), 4);
    auto *empty = new TVelmoraModel(scene.get());
    empty->SetName("Empty");
    empty->SetParent(static_cast<fmx::TFmxObject *>(scene.get()));
    const TValues expected = ValuesOf(*scene);
    const TValues read = ReadInNewProcess(fmx::WriteComponentToText(*scene), "models");
    ASSERT_EQ(read.count("!"), 0u) << read.at("!");
    for (const char *value : {"Built.ChildrenCount", "Built.Definition", "Empty.ChildrenCount"}) {
        ASSERT_TRUE(read.count(value)) << value;
        EXPECT_EQ(read.at(value), expected.at(value)) << value;
    }
    EXPECT_EQ(read.count("Empty.Definition"), 0u);
}

// A runtime material source keeps its variables of every kind and supply and its textures.
TEST_F(PublishedValuesTest, ARuntimeSourceKeepsItsVariablesAndTextures) {
    namespace kind = fmx::shadervariablekind;
    using K = fmx::TContextShaderKind;
    using T = TInputVariableType;
    Owned scene(new TVelmoraViewport(&Holder));
    scene->SetName("Scene");
    auto *source = new TVelmoraRuntimeMaterialSource(scene.get());
    source->SetName("Designed");
    source->AddInputVariable("tint", kind::Float3, 2, 1, K::PixelShader, 0, T::ivtDefault,
                             sys::TValue::From(fmx::TPoint3D{0.25f, -3, 1000}));
    source->AddInputVariable("scale", kind::Float, 1, 1, K::VertexShader, 0, T::ivtDefault, sys::TValue(0.0f));
    source->AddInputVariable("ModelMatrix", kind::Matrix, 0, 4, K::VertexShader, 0, T::ivtInternal, {});
    source->AddInputVariable("light", kind::Vector, 3, 1, K::PixelShader, 0, T::ivtReference,
                             sys::TValue("Light1.Color"));
    source->AddInputVariable("count", kind::Integer, 4, 1, K::PixelShader, 0, T::ivtDefault,
                             sys::TValue(int32_t{-42}));
    source->AddInputVariable("steps", kind::IntegerArray, 5, 3, K::PixelShader, 0, T::ivtDefault,
                             sys::TValue(std::string("1 2 3")));
    TInputVariable off = source->GetInput("scale");
    off.Enabled = false;
    source->SetInput("scale", off);
    TTextureListEntry texture;
    texture.Create("texture0");
    texture.Filename = "/nowhere/stone.png";
    source->AddTexture(texture);
    auto *plain = new TVelmoraRuntimeMaterialSource(scene.get());
    plain->SetName("Plain");
    const TValues expected = ValuesOf(*scene);
    ASSERT_EQ(expected.at("Designed.InputCount"), "6");
    ASSERT_EQ(expected.at("Designed.TextureCount"), "1");
    const TValues read = ReadInNewProcess(fmx::WriteComponentToText(*scene), "runtime-sources");
    ASSERT_EQ(read.count("!"), 0u) << read.at("!");
    for (const auto &[path, value] : expected)
        if (path.rfind("Designed.", 0) == 0 || path.rfind("Plain.", 0) == 0) {
            ASSERT_TRUE(read.count(path)) << path;
            EXPECT_EQ(read.at(path), value) << path;
        }
}

// An 8 x 4 BGRA picture whose every byte differs from its neighbours: pixel i is blue 7i, green 255 - 5i,
// red 3i + 1 and alpha 200 + i.
std::vector<uint8_t> Picture() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 32; ++i)
        bytes.insert(bytes.end(), {static_cast<uint8_t>(7 * i), static_cast<uint8_t>(255 - 5 * i),
                                   static_cast<uint8_t>(3 * i + 1), static_cast<uint8_t>(200 + i)});
    return bytes;
}

// Picture() as a bitmap of the given platform pixel format holds it, worked out pixel by pixel: a grey
// channel is the luma 0.299 R + 0.587 G + 0.114 B rounded, a framework format keeps the BGRA bytes.
std::string PictureIn(int format) {
    const std::vector<uint8_t> bgra = Picture();
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bgra.size(); i += 4) {
        const int b = bgra[i], g = bgra[i + 1], r = bgra[i + 2], a = bgra[i + 3];
        const auto grey = static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
        switch (format) {
        case 1: out.insert(out.end(), {uint8_t(r), uint8_t(g), uint8_t(b)}); break;
        case 2: out.insert(out.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)}); break;
        case 3: out.insert(out.end(), {uint8_t(b), uint8_t(g), uint8_t(r)}); break;
        case 13: out.push_back(grey); break;
        case 14: out.insert(out.end(), {grey, uint8_t(a)}); break;
        case 17: out.push_back(uint8_t(a)); break;
        default: out.insert(out.end(), {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)}); break;
        }
    }
    fmx::TBitmap bitmap(8, 4, static_cast<fmx::TPixelFormat>(format));
    bitmap.Bits() = out;
    return PictureText(bitmap);
}

// A default material's Texture0 entry holding a picture keeps the formats it is given and the picture,
// converted to each new pixel format, in a new process; a setting it refuses leaves it as it was, and the
// scene still reads.
TEST_F(PublishedValuesTest, ABitmapEntryKeepsItsFormatsAndItsPicture) {
    const struct {
        const char *Property, *Value;
        bool Refused;
    } cases[] = {
        {"Format", "RGBA", false},         {"Format", "RGB", false},        {"Format", "BGR", false},
        {"Format", "L", false},            {"Format", "LA", false},         {"Format", "Alpha", false},
        {"Format", "R", false},            {"Format", "RGBAInteger", true}, {"InternalFormat", "RGB8", false},
        {"InternalFormat", "R8", false},   {"DataType", "Float", false},    {"DataType", "Byte", false},
        {"TextureKind", "Texture3D", false},
        // No bitmap holds these.
        {"Format", "RGBA16", true},        {"Format", "R32F", true},        {"DataType", "Double", true},
        {"InternalFormat", "Depth24Stencil8", true},
    };
    Owned scene(new TVelmoraViewport(&Holder));
    scene->SetName("Scene");
    std::map<std::string, std::string> pictures;
    int made = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Property) + " " + c.Value);
        auto *material = new TVelmoraDefaultMaterialSource(scene.get());
        const std::string name = "M" + std::to_string(made++);
        material->SetName(name);
        material->SetUseTexture0(true);
        TVelmoraBitmapPoolEntry *entry = material->FindBitmapEntryByName("Texture0");
        ASSERT_NE(entry, nullptr);
        entry->Bitmap()->SetSize(8, 4);
        entry->Bitmap()->Bits() = Picture();
        const fmx::TPropertyInfo *p = entry->ClassType().FindProperty(c.Property);
        ASSERT_NE(p, nullptr);
        const std::string before = p->GetText(entry);
        if (c.Refused) {
            EXPECT_THROW(p->SetText(entry, c.Value), std::exception);
            EXPECT_EQ(p->GetText(entry), before);
        } else {
            try {
                p->SetText(entry, c.Value);
            } catch (const std::exception &e) {
                ADD_FAILURE() << "refused: " << e.what();
            }
        }
        // The picture is there in the same process, in the bitmap's pixel format now.
        const int format = static_cast<int>(entry->Bitmap()->PixelFormat());
        EXPECT_EQ(PictureText(*entry->Bitmap()), PictureIn(format));
        pictures[name] = PictureIn(format);
    }
    const TValues expected = ValuesOf(*scene);
    const TValues read = ReadInNewProcess(fmx::WriteComponentToText(*scene), "bitmap-entries");
    ASSERT_EQ(read.count("!"), 0u) << read.at("!");
    for (int i = 0; i < made; ++i) {
        const std::string name = "M" + std::to_string(i);
        SCOPED_TRACE(name + ": " + cases[i].Property + " " + cases[i].Value);
        const std::string entry = name + ".Bitmaps[0].";
        ASSERT_EQ(expected.at(entry + "Name"), "Texture0");
        for (const char *value : {"Format", "InternalFormat", "DataType", "TextureKind", "Picture"}) {
            ASSERT_TRUE(read.count(entry + value)) << value;
            EXPECT_EQ(read.at(entry + value), expected.at(entry + value)) << value;
        }
        EXPECT_EQ(read.at(entry + "Picture"), pictures[name]);
    }
}

} // namespace
} // namespace velmora::test
