// A model component built from a V3D file read through the loader registry, drawn by a viewport on the real
// Mesa context: each quad shows in its own material's colour where the camera puts it, lit by the model's
// own light, and goes dark when that light is off; the model's overlays draw wire lines and normals.
#include "ModelSupport.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/models/Velmora.Animation.h"
#include "lib/models/Velmora.Model.h"
#include "lib/scene/Velmora.Light.h"
#include "lib/scene/Velmora.Material.h"
#include "platform/fmx/core/AniThread.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/ScopeExit.h"
#include "rendering/gl/ViewportFixture.h"
#include "v3d/PythonSupport.h"
#include "support/TestPaths.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

// The viewport tests' viewport: 64 x 48 with a camera at (0, 0, -10).
class ModelDraw : public ViewportTest {
protected:
    // GoogleTest calls this once, ahead of the first test of the suite, so both initialisers have
    // run before a test builds a model or draws a frame.
    static void SetUpTestSuite() {
        InitializeMaterialDefault();
        InitializeMaterialFactory();
    }

    // Projects the scene point to a pixel and reads the bitmap the last render left, so a
    // RenderManual has to come first and its colour is out of date after the next one. The point
    // has to fall inside the 64 x 48 frame.
    fmx::TAlphaColor PixelAt(const fmx::TPoint3D &p) {
        const fmx::TPoint at = Project(p);
        return Viewport->Bitmap()->Pixel(at.X, at.Y);
    }
    // The colour is packed as 0xAARRGGBB: 0xFFC80A05 gives red 200, green 10 and blue 5. The
    // channels come back as int, so a sum of two of them can reach 510 without wrapping.
    static int Red(fmx::TAlphaColor c) { return static_cast<int>((c >> 16) & 0xFF); }
    static int Green(fmx::TAlphaColor c) { return static_cast<int>((c >> 8) & 0xFF); }
    static int Blue(fmx::TAlphaColor c) { return static_cast<int>(c & 0xFF); }

    // The panels written as a V3D file and read back through the registry into a model of the viewport.
    TVelmoraModel *LoadPanels() {
        // This definition is freed on return. The model is built from the file alone, so what the
        // tests draw has been through the writer and the loader.
        std::unique_ptr<TModelDef> panels = MakePanels();
        // Has to come before the save: a change made to the definition afterwards would not reach
        // the file.
        panels->CalcFaceNormals(true);
        // BSON and zipped here, while the package test saves the same kind of panels as plain
        // JSON, so the tests load both encodings.
        const sys::TBytes file = SaveV3D(*panels, TVelmoraV3DFormat::BSONFormat, {TVelmoraV3DOption::Zipped});
        const std::string name = (Folder / "panels.v3d").string();
        // The stream is a temporary that is flushed and closed at the end of this statement,
        // before the loader opens the file. Binary mode keeps newline bytes from being translated.
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
        // The null second argument is the package, so this model belongs to none. A null result
        // goes back to the caller, which asserts on it; a model that was loaded still has to be
        // added to the viewport to be in the scene.
        TVelmoraModel *model = TVelmoraModel::LoadNewModelFromFile(Viewport, nullptr, name, {});
        if (model)
            Viewport->AddObject(model);
        return model;
    }
    // How many pixels of the last frame pass the test.
    int CountPixels(const std::function<bool(fmx::TAlphaColor)> &test) {
        // Visits all 64 * 48 = 3072 pixels, so a count of 0 shows that a colour is nowhere in the
        // frame, which a probe at one point could not.
        int count = 0;
        const fmx::TBitmap &frame = *Viewport->Bitmap();
        for (int y = 0; y < frame.Height(); ++y)
            for (int x = 0; x < frame.Width(); ++x)
                count += test(frame.Pixel(x, y)) ? 1 : 0;
        return count;
    }

    fmx::LogCapture Log;
    // GoogleTest builds a new fixture object for every test, so the folder lives exactly as long
    // as the test that writes its files there.
    velmora::testing::TempFolder Folder{"velmora-model-draw-"};
};

// Draws two frames, with the lamp on and off, and compares the same points. The colours of the
// first frame are kept by value because the second render replaces what the bitmap holds.
TEST_F(ModelDraw, ItsMeshesShowTheirMaterialsUnderItsLight) {
    TVelmoraModel *model = LoadPanels();
    ASSERT_NE(model, nullptr);
    // Looked up by name among the model's own components: the light came out of the file with the
    // model and was not placed by the test.
    auto *lamp = dynamic_cast<TVelmoraLight *>(model->FindComponent("Lamp"));
    ASSERT_NE(lamp, nullptr);
    // The count has to be exactly one. A second light would keep the quads bright after the lamp
    // is switched off, and the dark checks below would fail for a reason unrelated to the model.
    ASSERT_EQ(Viewport->GetLightCount(), 1) << "the model's light lights the viewport";

    Viewport->RenderManual();
    // The quads have their middles at x = -1.25 and x = 1.25, so these probes stay clear of their
    // edges.
    const fmx::TAlphaColor left = PixelAt({-1.25f, 0, 0}), right = PixelAt({1.25f, 0, 0});
    const fmx::TAlphaColor between = PixelAt({0, 0, 0});
    // Bounds stand in for exact values because the shade depends on the light and the rasteriser.
    // A pixel of 0xFFC80A05 passes: red 200 is over 100, and green 10 plus blue 5 is under 20.
    EXPECT_GT(Red(left), 100) << std::hex << left;
    EXPECT_LT(Green(left) + Blue(left), 20) << std::hex << left;
    EXPECT_GT(Blue(right), 100) << std::hex << right;
    EXPECT_LT(Red(right) + Green(right), 20) << std::hex << right;
    // Red and blue are the colours the two quads could spill into the gap, so their sum is what
    // gets checked.
    EXPECT_LT(Red(between) + Blue(between), 40) << "nothing between the quads " << std::hex << between;

    lamp->SetEnabled(false);
    Viewport->RenderManual();
    // The bound follows the lit frame: a red of 180 has to fall below 90. Comparing with half
    // leaves room for light that does not come from the lamp.
    EXPECT_LT(Red(PixelAt({-1.25f, 0, 0})), Red(left) / 2) << "without its light the model is dark";
    EXPECT_LT(Blue(PixelAt({1.25f, 0, 0})), Blue(right) / 2);
}

// The panels with an animation that moves the left quad, so the model has an animation manager with work.
std::unique_ptr<TModelDef> MakeWavingPanels() {
    // The definitions are built from the outside in and joined from the inside out. Every child
    // gets a raw pointer to its parent when it is constructed; those pointers stay good because
    // moving a unique_ptr moves the ownership and leaves the object where it is.
    std::unique_ptr<TModelDef> model = MakePanels();
    auto wave = std::make_unique<TAnimationDef>(model.get());
    wave->SetId("Wave");
    auto stage = std::make_unique<TAnimationStageDef>(wave.get());
    stage->SetId("WaveStage");
    // Ties the stage to the left quad's mesh definition, so the right quad stays where it is while
    // Wave plays.
    stage->SetReference(model->FindMeshById("Left"));
    auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    track->SetId("WaveTrack");
    // The two keys give a linear rise of 0.25 in y over one second: at 0.8 s the offset is 0.8 *
    // 0.25 = 0.2.
    track->AddKey(0.0f, {0, 0, 0}, fmx::TInterpolationType::Linear);
    track->AddKey(1.0f, {0, 0.25f, 0}, fmx::TInterpolationType::Linear);
    // The local pointer is empty after this move, so the track's id and keys have to be set before
    // it; the same goes for the stage and the animation below.
    stage->AddInterpolator(std::move(track));
    wave->AddStage(std::move(stage));
    model->AddAnimation(std::move(wave));
    return model;
}

// The names of the public methods a class declares in its header, read from the class's body: comments,
// function bodies and nested braces left out, constructors, destructors, operators, deleted functions and
// using-declarations not counted. A name that is overloaded is one name.
std::set<std::string> PublicMethods(const std::filesystem::path &header, const std::string &className) {
    // Works in three steps: copy the text without comments and literal contents, find the class's
    // opening brace, then walk its body and cut it into statements. A header that can't be opened
    // gives empty text and so an empty set, which the caller's minimum size turns into a failure.
    std::ifstream in(header);
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    std::string code;
    // Comments and literals go first because the walk below splits on braces, semicolons and
    // colons; one of these inside a string or a remark would cut a declaration in the wrong place.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            // Leaves i on the newline, which the loop's own increment passes. With no newline
            // left, the comment runs to the end of the file and there is nothing more to copy.
            i = text.find('\n', i);
            if (i == std::string::npos)
                break;
            // The newline is put back so that the words before and after the comment don't run
            // together.
            code += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i);
            if (i == std::string::npos)
                break;
            // The search stopped at the star; this steps to the slash, and the loop's increment
            // steps past it.
            ++i;
        } else if (text[i] == '"' || text[i] == '\'') {
            // Keeps the two quotes and drops what is between them, so "a;b" becomes "". A
            // backslash skips the character after it, so an escaped quote doesn't end the literal
            // early.
            const char quote = text[i];
            code += quote;
            for (++i; i < text.size() && text[i] != quote; ++i)
                if (text[i] == '\\')
                    ++i;
            code += quote;
        } else {
            code += text[i];
        }
    }
    // The class macro opens the public part.
    code = std::regex_replace(code, std::regex(R"(VELMORA_CLASS\([^)]*\))"), "public:");
    std::smatch head;
    // Needs the opening brace, with at most a base list before it, so a forward declaration such
    // as "class TVelmoraMesh;" doesn't match. The end of the match is where the walk through the
    // body starts.
    if (!std::regex_search(code, head, std::regex("\\bclass\\s+" + className + "\\s*(:[^{;]*)?\\{")))
        return {};
    // In "{ if (x) { y(); } }" the depth goes 1, 2, 1, 0 and the index of the last brace comes
    // back. With no closing brace the result is code.size(), which also ends the caller's loop.
    const auto skipBraces = [&](size_t i) { // i at '{': the index of its '}'
        for (int depth = 0; i < code.size(); ++i) {
            depth += code[i] == '{' ? 1 : code[i] == '}' ? -1 : 0;
            if (depth == 0)
                break;
        }
        return i;
    };
    // Takes its own copy of the text. A blank string comes out empty: the first erase removes
    // everything, and the second then sees npos + 1 = 0 and has nothing to remove.
    const auto trim = [](std::string t) {
        t.erase(0, t.find_first_not_of(" \t\n"));
        t.erase(t.find_last_not_of(" \t\n") + 1);
        return t;
    };
    std::set<std::string> names;
    bool isPublic = false; // a class starts private
    std::string statement;
    // Called at the end of a statement, either at its semicolon or after an inline body. It
    // decides whether the collected text declares a public method and, if so, records the name.
    const auto declare = [&] {
        // The text is taken and emptied before any of the early returns, so a skipped field or
        // private method can't leak into the next statement.
        const std::string d = trim(std::exchange(statement, {}));
        const size_t paren = d.find('(');
        // Text without a parenthesis is a field or a nested type. The word "operator" is looked
        // for only ahead of the parameter list, so a parameter whose name contains it doesn't hide
        // a method.
        if (!isPublic || paren == std::string::npos || d.starts_with("using ") || d.starts_with("friend ") ||
            d.ends_with("= delete") || d.substr(0, paren).find("operator") != std::string::npos)
            return;
        // Walks back from the parenthesis over the characters of a name: in "int InstanceCount()
        // const" the parenthesis is at 17 and the walk stops at 4, leaving InstanceCount. The
        // tilde counts as part of a name so that a destructor can be told apart below. The cast is
        // needed because isalnum is undefined for negative char values.
        size_t begin = paren;
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(d[begin - 1])) || d[begin - 1] == '_' ||
                             d[begin - 1] == '~'))
            --begin;
        const std::string name = trim(d.substr(begin, paren - begin));
        if (!name.empty() && name != className && name[0] != '~')
            names.insert(name);
    };
    // Starts just past the class's opening brace. Nested braces are skipped whole, so the first
    // closing brace this loop meets is the class's own.
    for (size_t i = static_cast<size_t>(head.position(0) + head.length(0)); i < code.size(); ++i) {
        const char c = code[i];
        if (c == '}')
            break; // the end of the class
        // A parenthesis before the brace means a function with an inline body, which has no
        // semicolon of its own and so is recorded here. Without one it is a nested type or an
        // initialiser: "int Count{0};" is gathered as "int Count" and dropped at its semicolon.
        if (c == '{') {
            const size_t close = skipBraces(i);
            const bool body = statement.find('(') != std::string::npos;
            i = close;
            if (body)
                declare();
        } else if (c == ';') {
            declare();
        } else if (c == ':' && code.compare(i, 2, "::") != 0 && (i == 0 || code[i - 1] != ':')) {
            // Looks at single colons only; both halves of "::" are turned away. If the text so far
            // is an access word, it switches isPublic and is thrown away. A colon of another kind,
            // as in a constructor's initialiser list, stays part of the statement.
            const std::string access = trim(statement);
            if (access == "public" || access == "protected" || access == "private") {
                isPublic = access == "public";
                statement.clear();
            } else {
                statement += c;
            }
        } else {
            statement += c;
        }
    }
    return names;
}

// One call of the table: the public methods it calls (an overloaded one by all its forms) and how.
template <class T> struct TCall {
    // Compared with the names read from the headers, so the spelling has to match the declaration.
    // The first one labels the failure trace, so the list can't be empty. A name containing "->"
    // stands for a call on some other object and need not be declared by the class.
    std::vector<std::string> Methods;
    // The tables' functions capture locals of the test by reference, so they can't be used after
    // the test body ends. A std::exception thrown from one is caught by the runner.
    std::function<void(T &)> Run;
};

// A package that goes while a model built from its model asset is in the scene: bound to it the documented
// way (assets manager, package name, source) or loaded from a file into it, the package removed by its id,
// all packages removed, its assets cleared, or the whole assets manager freed. Right after, with no frame
// between, every public method the model, its meshes (the model among them) and its animation manager
// declare is called (the sanitised build reports any read of a freed definition); the model then draws on
// from definitions that live while it holds them. Then the calls that rebuild or take apart what the model
// holds run, a frame is drawn, and the model frees what it holds as it goes (the leak check reports it
// otherwise). A model bound by name lets go of its definitions when its assets manager goes. The methods are
// read from the headers: one that the tables below do not call fails the test by its name.
TEST_F(ModelDraw, APackageThatGoesUnderAModelLeavesItNoFreedDefinition) {
    InitializeAnimationModule();
    // Runs on every way out, including the return hidden in a failed ASSERT. Being declared this
    // early, it is destroyed after the tables and definitions below.
    const auto finalize = sys::ScopeExit([] { FinalizeAnimationModule(); });
    std::unique_ptr<TModelDef> panels = MakeWavingPanels();
    // The bytes stay in memory as well as on disk: the stream loads below read from here and the
    // file loads from the path.
    const sys::TBytes file = SaveV3D(*panels, TVelmoraV3DFormat::JSONFormat, {});
    const std::string name = (Folder / "panels.v3d").string();
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    enum class TRoute { RemoveById, ClearPackages, ClearPackage, FreeManager };
    // Two ways of tying the model to the package times four ways of taking the package away give
    // the eight cases.
    const struct {
        const char *Name;
        bool Bound; // bound by name and source, else loaded from the file into the package
        TRoute Route;
    } cases[] = {
        {"bound, package removed by id", true, TRoute::RemoveById},
        {"bound, packages cleared", true, TRoute::ClearPackages},
        {"bound, package's assets cleared", true, TRoute::ClearPackage},
        {"bound, assets manager freed", true, TRoute::FreeManager},
        {"loaded, package removed by id", false, TRoute::RemoveById},
        {"loaded, packages cleared", false, TRoute::ClearPackages},
        {"loaded, package's assets cleared", false, TRoute::ClearPackage},
        {"loaded, assets manager freed", false, TRoute::FreeManager},
    };
    // Gives null when the control has no definition or one of another class. That happens for the
    // bound model once its assets manager is freed, so callers have to cope with it.
    const auto modelDef = [](TVelmoraControl &c) { return dynamic_cast<TModelDef *>(c.Def()); };
    // For models created with a null owner, which no other component would free. A load that gave
    // nothing is accepted too.
    const auto freeModel = [](fmx::TComponent *made) {
        if (made)
            made->Free();
    };
    // A controller whose skin makes the joint table of a mesh from the mesh's definition; it outlives every
    // mesh whose table refers to it.
    TControllerDef skinned;
    skinned.SetSkin(std::make_unique<TSkinDef>(&skinned));
    const fmx::TPoint left = Project({-1.25f, 0, 0});

    // Calls that leave the model showing what it showed.
    const std::vector<TCall<TVelmoraModel>> modelCalls = {
        {{"Viewport->ObjectAtPoint"},
         [&](TVelmoraModel &) {
             // Hit testing comes at the model from outside, through the viewport. The arrow in the
             // name tells the coverage check not to look for it in the model's header.
             Viewport->ObjectAtPoint({float(left.X), float(left.Y)});
         }},
        {{"IsModel", "GetCurrentAnimationFrame", "GetMeshOverlay"},
         [](TVelmoraModel &m) {
             // The frame is an output that starts as null. The cast gives null for a mesh whose
             // definition is missing or of another class, and the call is made all the same.
             TMeshBufferObject *frame = nullptr;
             m.IsModel();
             for (TVelmoraMesh *mesh : m.Meshes())
                 m.GetCurrentAnimationFrame(dynamic_cast<TMeshDef *>(mesh->Def()), frame);
             m.GetMeshOverlay();
         }},
        {{"Wireframe", "SetWireframe", "WireframeMaterial"},
         [](TVelmoraModel &m) {
             // Switched twice, so both values go through the setter and the model ends as it
             // began; the frame checked later must not show wire lines.
             m.SetWireframe(!m.Wireframe());
             m.SetWireframe(!m.Wireframe());
             m.WireframeMaterial();
         }},
        {{"ShowNormals", "SetShowNormals", "NormalsColor", "SetNormalsColor"},
         [](TVelmoraModel &m) {
             m.SetShowNormals(!m.ShowNormals());
             m.SetShowNormals(!m.ShowNormals());
             m.SetNormalsColor(m.NormalsColor());
         }},
        {{"ShowJoints", "SetShowJoints", "JointsColor", "SetJointsColor", "GetFirstHumanoid"},
         [](TVelmoraModel &m) {
             m.SetShowJoints(m.ShowJoints());
             m.SetJointsColor(m.JointsColor());
             m.GetFirstHumanoid();
         }},
        {{"Interpolators", "AnimationManager", "MetaData"},
         [](TVelmoraModel &m) {
             m.Interpolators();
             m.AnimationManager();
             m.MetaData();
         }},
        {{"GetAssetsManager", "GetPackage", "GetPackageName", "GetSource", "GetBinaryData", "TextureCache"},
         [](TVelmoraModel &m) {
             m.GetAssetsManager();
             m.GetPackage();
             m.GetPackageName();
             m.GetSource();
             m.GetBinaryData();
             m.TextureCache();
         }},
        {{"UpdateBinaryData"}, [](TVelmoraModel &m) { m.UpdateBinaryData(); }},
        {{"DefineProperties"}, [](TVelmoraModel &m) { fmx::WriteComponentToText(m); }},
        {{"DuplicateFields", "DoDuplicate"},
         [&](TVelmoraModel &m) {
             // The copy is owned by the local holder and goes with it when the call ends. A failed
             // ASSERT leaves just this function, so the rest of the table still runs.
             TVelmoraDuplicator duplicator;
             fmx::TComponent holder(nullptr);
             auto *copy = dynamic_cast<TVelmoraModel *>(duplicator.Duplicate(&m, &holder, {}));
             ASSERT_NE(copy, nullptr);
             // Compares pointers: the copy refers to the very same definition object as the model,
             // or both have none.
             EXPECT_EQ(copy->Def(), m.Def());
             EXPECT_EQ(copy->AnimationManager()->Animations().size(),
                       m.AnimationManager()->Animations().size());
         }},
        {{"CreateAnimationInstance"},
         [&](TVelmoraModel &m) {
             // Guards against three things in turn: no definition, no list of animations, and an
             // empty list, on which front() would be undefined.
             if (TModelDef *def = modelDef(m); def && def->Animations() && !def->Animations()->empty())
                 m.CreateAnimationInstance(def->Animations()->front().get());
         }},
        {{"AddAnimationFromFile", "AddAnimationFromStream"},
         [&](TVelmoraModel &m) {
             // Two sources without an animation in them: a stream of no bytes and a path the test
             // never writes.
             sys::TMemoryStream empty;
             m.AddAnimationFromStream(&empty, "more.v3d", {});
             m.AddAnimationFromFile((Folder / "missing.v3d").string(), {});
         }},
        {{"AddInterpolator", "FindInterpolator", "FindInterpolatorByDef"},
         [](TVelmoraModel &m) {
             // Adds the name only when it is not taken yet, so running the call again would not
             // add a second "probe".
             if (!m.FindInterpolator("probe"))
                 m.AddInterpolator("probe", nullptr);
             m.FindInterpolatorByDef(m.Def());
         }},
        {{"FindControlByDeepSearch", "FindControlByDefDeepSearch", "FindControlsByDeepSearch"},
         [](TVelmoraModel &m) {
             m.FindControlByDeepSearch("Left");
             m.FindControlByDefDeepSearch(m.Def());
             TVelmoraControlMatches matches;
             m.FindControlsByDeepSearch("Left", &matches);
         }},
        {{"DebugOut"},
         [](TVelmoraModel &m) {
             m.DebugOut(false);
             m.DebugOut(true);
         }},
        {{"LoadNewModelFromDef"},
         [&](TVelmoraModel &m) {
             // The owner is null, so the results have to be freed by hand. The definition passed
             // in may be null as well, after the manager of a bound model went.
             freeModel(TVelmoraModel::LoadNewModelFromDef(nullptr, modelDef(m), TAnimationCachingFlags{}));
             freeModel(
                 TVelmoraModel::LoadNewModelFromDef(nullptr, modelDef(m), TVelmoraLoadOptions::Create("")));
         }},
        {{"LoadNewModelFromFile", "LoadNewModelFromStream"},
         [&](TVelmoraModel &) {
             freeModel(TVelmoraModel::LoadNewModelFromFile(nullptr, nullptr, name, {}));
             freeModel(TVelmoraModel::LoadNewModelFromFile(nullptr, TVelmoraLoadOptions::Create(name)));
             sys::TBytesStream data(file);
             freeModel(TVelmoraModel::LoadNewModelFromStream(nullptr, nullptr, &data, name, {}));
             // The load before has read the stream, so it is wound back to let the next one start
             // at the first byte.
             data.SetPosition(0);
             freeModel(
                 TVelmoraModel::LoadNewModelFromStream(nullptr, &data, TVelmoraLoadOptions::Create(name)));
         }},
    };
    // Calls that rebuild the model or take apart what it holds, in this order, after its frame was checked.
    const std::vector<TCall<TVelmoraModel>> modelEndingCalls = {
        {{"LoadFromDefinition"}, [&](TVelmoraModel &m) { m.LoadFromDefinition(m.Def()); }},
        {{"LoadFromFile", "LoadFromStream"},
         [&](TVelmoraModel &m) {
             m.LoadFromFile(nullptr, name, {});
             m.LoadFromFile(TVelmoraLoadOptions::Create(name));
             sys::TBytesStream data(file);
             m.LoadFromStream(nullptr, &data, name, {});
             data.SetPosition(0);
             m.LoadFromStream(&data, TVelmoraLoadOptions::Create(name));
         }},
        {{"SetBinaryData", "DoLoadFromBinaryData"},
         [](TVelmoraModel &m) {
             // Run first so that GetBinaryData has been brought up to date; the check after it
             // covers a model that holds no data.
             m.UpdateBinaryData();
             if (m.GetBinaryData()) {
                 sys::TMemoryStream data;
                 // Goes through a separate stream, so the setter isn't handed the very buffer the
                 // model already holds.
                 data.CopyFrom(*m.GetBinaryData(), 0);
                 m.SetBinaryData(&data);
             }
             m.DoLoadFromBinaryData();
         }},
        {{"SetSource", "SetPackageName", "SetAssetsManager"},
         [](TVelmoraModel &m) {
             // Hands back the present values, in the reverse of the order in which the cases below
             // bind a model: source, package name, manager.
             m.SetSource(m.GetSource());
             m.SetPackageName(m.GetPackageName());
             m.SetAssetsManager(m.GetAssetsManager());
         }},
        {{"DestroyWireFrameMaterial", "CreateWireFrameMaterial", "UnsetWireframeMaterial"},
         [](TVelmoraModel &m) {
             // Both creates follow a call that left the model without a wire material, one by
             // destroying it and one by merely letting go of it, so the two ways of losing it are
             // covered.
             m.DestroyWireFrameMaterial();
             m.CreateWireFrameMaterial();
             m.UnsetWireframeMaterial(); // the material stays the model's own component
             m.CreateWireFrameMaterial();
         }},
        {{"UnsetInterpolators", "CreateInterpolators", "DestroyInterpolators"},
         [](TVelmoraModel &m) {
             // The last create leaves the model with interpolators again for the calls after it.
             m.UnsetInterpolators();
             m.CreateInterpolators();
             m.DestroyInterpolators();
             m.CreateInterpolators();
         }},
        {{"UnsetAnimationManager", "CreateAnimationManager", "DestroyAnimationManager", "DoPrepare"},
         [](TVelmoraModel &m) {
             // Order matters: the first manager is let go of, a second one is made and destroyed,
             // and DoPrepare then runs on a model that has just lost its manager.
             m.UnsetAnimationManager(); // the manager stays the model's own component
             m.CreateAnimationManager();
             m.DestroyAnimationManager();
             m.DoPrepare();
         }},
        {{"Clear"}, [](TVelmoraModel &m) { m.Clear(); }},
    };
    // Run for each mesh and for the model itself, which is a mesh too. The frame is checked
    // afterwards, so a call that changes what is drawn has to put it back.
    const std::vector<TCall<TVelmoraMesh>> meshCalls = {
        {{"GetMeshData", "GetModel", "Meshes", "ReferencedName", "SetReferencedName"},
         [](TVelmoraMesh &mesh) {
             mesh.GetMeshData();
             mesh.GetModel();
             mesh.Meshes();
             mesh.SetReferencedName(mesh.ReferencedName());
         }},
        {{"GetMaterialSource", "SetMaterialSource"},
         [](TVelmoraMesh &mesh) { mesh.SetMaterialSource(mesh.GetMaterialSource()); }},
        {{"WrapMode", "SetWrapMode"},
         [](TVelmoraMesh &mesh) {
             // Fit could change how the mesh is sized in the frame, so the mode found at the start
             // is restored.
             const fmx::TMeshWrapMode mode = mesh.WrapMode();
             mesh.SetWrapMode(fmx::TMeshWrapMode::Fit);
             mesh.SetWrapMode(mode);
         }},
        {{"GetIsStatic", "SetIsStatic"},
         [](TVelmoraMesh &mesh) {
             mesh.GetIsStatic();
             mesh.SetIsStatic(true);
             mesh.SetIsStatic(false);
         }},
        {{"DoApplyToMeshData"},
         [](TVelmoraMesh &mesh) {
             mesh.DoApplyToMeshData(dynamic_cast<TMeshDef *>(mesh.Def()), mesh.GetMeshData());
         }},
        {{"AcquireVertices"}, [](TVelmoraMesh &mesh) { mesh.AcquireVertices(); }},
        {{"GetMeshMatrix", "GetBoundingBox", "GetUnwrappedBoundingBox", "GetAbsoluteBoundingBox"},
         [](TVelmoraMesh &mesh) {
             mesh.GetMeshMatrix();
             mesh.GetBoundingBox();
             mesh.GetUnwrappedBoundingBox();
             mesh.GetAbsoluteBoundingBox();
         }},
        {{"TangentFrame", "ComputeTangentsAndBinormals", "ComputeAllNormalsAndTangents"},
         [](TVelmoraMesh &mesh) {
             // A plain triangle with known axes: from the first corner U grows along +X and V
             // along +Y. The function is static and takes its data from the arguments, not from
             // the mesh.
             TVelmoraMesh::TangentFrame({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {1, 0}, {0, 1});
             mesh.ComputeTangentsAndBinormals();
             mesh.ComputeAllNormalsAndTangents();
         }},
        {{"SetWidth", "SetHeight", "SetDepth"},
         [](TVelmoraMesh &mesh) {
             mesh.SetWidth(mesh.Width());
             mesh.SetHeight(mesh.Height());
             mesh.SetDepth(mesh.Depth());
         }},
        {{"SetTwoSide", "SetOpacityValue", "SetVisibility", "SetHitTestValue", "SetFrustumCullingCheck"},
         [](TVelmoraMesh &mesh) {
             mesh.SetTwoSide(mesh.TwoSide());
             mesh.SetOpacityValue(2.0f); // opaque
             mesh.SetVisibility(true);
             mesh.SetHitTestValue(mesh.HitTest());
             mesh.SetFrustumCullingCheck(mesh.FrustumCullingCheck());
         }},
        {{"InstanceCount", "AddInstance", "GetInstance", "SetInstance", "DeleteInstance"},
         [](TVelmoraMesh &mesh) {
             // The extra instance sits 100 along z, far behind the quads, and is deleted by the
             // highest index before the call ends, so the frame checked later is drawn without it.
             const int added = mesh.AddInstance(fmx::TMatrix3D::CreateTranslation({0, 0, 100}));
             mesh.SetInstance(added, mesh.GetInstance(added));
             mesh.DeleteInstance(mesh.InstanceCount() - 1);
         }},
        {{"RemoveFromParentMesh", "AddToParentMesh", "Loaded"},
         [](TVelmoraMesh &mesh) {
             // Taken out and put straight back: left out of its parent, the quad would be missing
             // from the frame that follows.
             mesh.RemoveFromParentMesh();
             mesh.AddToParentMesh();
             mesh.Loaded();
         }},
        {{"DuplicateFields", "DoDuplicate"},
         [](TVelmoraMesh &mesh) {
             TVelmoraDuplicator duplicator;
             // A null owner means nobody else frees the copy; no copy at all is accepted.
             if (fmx::TComponent *copy = duplicator.Duplicate(&mesh, nullptr, {}))
                 copy->Free();
         }},
        {{"RayCastIntersect"},
         [](TVelmoraMesh &mesh) {
             fmx::TPoint3D hit, normal;
             // The ray starts at the camera's place and runs along +Z. Hit and normal are thrown
             // away, since what matters is that the call reads live data.
             mesh.RayCastIntersect({0, 0, -10}, {0, 0, 1}, hit, normal);
         }},
        {{"GetCoordinates", "SetCoordinates", "GetVertices"},
         [](TVelmoraMesh &mesh) {
             mesh.SetCoordinates(mesh.GetCoordinates());
             mesh.GetVertices();
         }},
        {{"VertexJointsExist", "VertexJoints", "GenerateVertexJoints", "ClearVertexJoints"},
         [&](TVelmoraMesh &mesh) {
             // The table has to be generated before it can be read, and is cleared again so that
             // it doesn't refer to the skin's controller in the frames drawn later.
             mesh.GenerateVertexJoints(&skinned, fmx::TMatrix3D::Identity);
             mesh.VertexJointsExist();
             mesh.VertexJoints();
             mesh.ClearVertexJoints();
         }},
        {{"IsModel", "GetCurrentAnimationFrame", "GetMeshOverlay"},
         [](TVelmoraMesh &mesh) {
             TMeshBufferObject *frame = nullptr;
             mesh.IsModel();
             mesh.GetCurrentAnimationFrame(dynamic_cast<TMeshDef *>(mesh.Def()), frame);
             mesh.GetMeshOverlay();
         }},
    };
    const std::vector<TCall<TVelmoraMesh>> meshEndingCalls = {
        {{"SetVertices", "VertexPositionsChanged"},
         [](TVelmoraMesh &mesh) {
             // Rewrites vertex 0 at its own position but with the other fields at their defaults,
             // which is why this belongs to the ending calls. The check for an empty mesh matters
             // because front() on an empty vector is undefined.
             const std::vector<fmx::TPoint3D> at = mesh.GetCoordinates();
             if (!at.empty()) {
                 TVertexData first;
                 first.Position = at.front();
                 mesh.SetVertices({{0u, first}});
             }
             mesh.VertexPositionsChanged();
         }},
        {{"ApplyMaterialSource"},
         [](TVelmoraMesh &mesh) { mesh.ApplyMaterialSource(mesh.GetMaterialSource()); }},
        {{"LoadFromDefinition"}, [](TVelmoraMesh &mesh) { mesh.LoadFromDefinition(mesh.Def()); }},
    };
    using TManager = TVelmoraAnimationManager;
    // Like the mesh calls, these leave Wave in the manager, since later entries and the frame
    // checks rely on it.
    const std::vector<TCall<TManager>> managerCalls = {
        {{"Mesh", "Animations", "GetAnimation", "GetFirstAnimation", "GetLastAnimation"},
         [](TManager &a) {
             a.Mesh();
             a.Animations();
             // Uses both forms of the lookup: by name first, then by the definition of the
             // animation just found.
             if (TVelmoraAnimation *wave = a.GetAnimation("Wave"))
                 a.GetAnimation(wave->Def());
             a.GetFirstAnimation();
             a.GetLastAnimation();
         }},
        {{"GetCurrentAnimation", "GetCurrentAnimationName", "SetCurrentAnimation",
          "SetCurrentAnimationDirectly"},
         [](TManager &a) {
             a.GetCurrentAnimationName();
             a.SetCurrentAnimation(a.GetCurrentAnimation());
             a.SetCurrentAnimationDirectly(a.GetCurrentAnimation());
         }},
        {{"PlayAnimation", "SetCurrentAnimationName", "PlayNextAnimation", "PlayPreviousAnimation"},
         [](TManager &a) {
             // Next and previous may move to another animation, so the calls that name Wave come
             // last and leave it as the one asked for.
             a.PlayNextAnimation();
             a.PlayPreviousAnimation();
             a.PlayAnimation(a.GetAnimation("Wave"));
             a.SetCurrentAnimationName("Wave");
             a.PlayAnimation("Wave");
         }},
        {{"ExtractAnimation", "AddAnimation", "AddOrSetAnimation"},
         [](TManager &a) {
             // Extracting takes Wave out of the manager. Without the add that follows, the later
             // entries that look it up would find nothing. The second call then sets the same
             // animation under a name already in use.
             if (TVelmoraAnimation *wave = a.ExtractAnimation("Wave")) {
                 a.AddAnimation("Wave", wave);
                 a.AddOrSetAnimation("Wave", wave);
             }
         }},
        {{"GetCurrentAnimationFrame"},
         [](TManager &a) {
             TMeshBufferObject *frame = nullptr;
             // A manager without a mesh gives an empty list, and the loop does nothing.
             for (TVelmoraMesh *mesh : a.Mesh() ? a.Mesh()->Meshes() : std::vector<TVelmoraMesh *>{})
                 a.GetCurrentAnimationFrame(dynamic_cast<TMeshDef *>(mesh->Def()), frame);
         }},
        {{"ForceStep", "LastTickTime"},
         [](TManager &) {
             // Both are static and serve every manager, which is why the parameter has no name.
             TManager::ForceStep(0.0);
             TManager::LastTickTime();
         }},
        {{"FindComponentDeepSearch", "FindComponentDeepSearchByClass", "FindAllComponentsByClass",
          "LogComponentHierarchy"},
         [](TManager &a) {
             a.FindComponentDeepSearch("Wave");
             a.FindComponentDeepSearchByClass(TVelmoraAnimation::StaticClass());
             std::vector<fmx::TComponent *> found;
             a.FindAllComponentsByClass(TVelmoraAnimation::StaticClass(), found);
             a.LogComponentHierarchy("");
         }},
        {{"DoDuplicate"}, [](TManager &a) { a.DoDuplicate(&a, nullptr); }},
        {{"CheckDuplicable"},
         [](TManager &a) {
             const TVelmoraDuplicator duplicator;
             a.CheckDuplicable(duplicator);
         }},
    };
    // Clearing empties the manager, so this has to wait until the frames have been checked. The
    // runner takes the manager's table first, before the model's ending calls destroy the manager
    // itself.
    const std::vector<TCall<TManager>> managerEndingCalls = {
        {{"Clear"}, [](TManager &a) { a.Clear(); }},
    };

    // Every public method of the headers has its call; none is called that they do not declare. Each
    // class publishes its properties once, for its meta class: that is no call on an instance.
    const std::filesystem::path source =
        std::filesystem::path(VELMORA_TEST_DATA) / ".." / ".." / "source" / "lib";
    const std::set<std::string> notOnAnInstance = {"PublishProperties"};
    // Takes any number of tables for one class, gathers the names they claim to call and compares
    // them with the header in both directions.
    const auto covers = [&](const std::string &cls, const std::filesystem::path &header,
                            const auto &...tables) {
        const std::set<std::string> declared = PublicMethods(source / header, cls);
        // Guards the loop below: if the class were not found, the set would be empty and the check
        // would pass with nothing looked at.
        EXPECT_GT(declared.size(), 10u) << cls << " read from " << header;
        std::set<std::string> called;
        (
            [&](const auto &table) {
                for (const auto &call : table)
                    for (const std::string &method : call.Methods)
                        called.insert(method);
            }(tables),
            ...);
        // Catches a public method that was added to a header but to no table.
        for (const std::string &method : declared)
            EXPECT_TRUE(called.contains(method) || notOnAnInstance.contains(method))
                << cls << "::" << method << " is public and has no call after a package went";
        // The other direction catches a misspelt name, or one that was renamed or made private in
        // the header.
        for (const std::string &method : called)
            EXPECT_TRUE(declared.contains(method) || method.find("->") != std::string::npos)
                << cls << "::" << method << " is called but not declared public";
    };
    // Only what a class declares in its own body is compared, so a method that the mesh declares
    // and the model overrides has to appear in the tables of both.
    covers("TVelmoraModel", "models/Velmora.Model.h", modelCalls, modelEndingCalls);
    covers("TVelmoraMesh", "scene/Velmora.Mesh.h", meshCalls, meshEndingCalls);
    covers("TVelmoraAnimationManager", "models/Velmora.Animation.h", managerCalls, managerEndingCalls);
    // The comparisons above are EXPECTs and don't stop the test. With tables that don't match the
    // headers, the eight cases would prove less than they claim, so they are not run.
    if (HasFailure())
        return;

    // A call may refuse with a clear error (an animation file of no known format is not read); none may read
    // what went.
    const auto attempt = [](const std::vector<std::string> &methods, const std::function<void()> &run) {
        // Puts the entry's first method name into the message of any check that fails while it
        // runs.
        SCOPED_TRACE(methods.front());
        try {
            run();
        } catch (const std::exception &) {
        }
    };
    // The order is manager, meshes, model. The model's table comes last because its ending calls
    // destroy the manager and clear the model, while the pointers taken here are still in use by
    // the loops before it.
    const auto runAll = [&](TVelmoraModel &model, const auto &ofModel, const auto &ofMesh,
                            const auto &ofManager) {
        if (TManager *manager = model.AnimationManager())
            for (const auto &call : ofManager)
                attempt(call.Methods, [&] { call.Run(*manager); });
        // The model is one of the meshes.
        std::vector<TVelmoraMesh *> meshes = model.Meshes();
        // The list is a copy, so adding the model doesn't touch the model's own list, and calls
        // that take a mesh out of its parent and put it back can't upset the loop.
        meshes.push_back(&model);
        for (TVelmoraMesh *mesh : meshes)
            for (const auto &call : ofMesh)
                attempt(call.Methods, [&] { call.Run(*mesh); });
        for (const auto &call : ofModel)
            attempt(call.Methods, [&] { call.Run(model); });
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Has no owner, so the case frees it: either in the route that deletes the manager or at
        // the end of the loop.
        auto *assets = new TVelmoraAssetsManager(nullptr);
        TVelmoraAssetsPackage *package = assets->AddEmptyPackage("pkg");
        package->SetFilename((Folder / ("pkg" + std::to_string(n++) + ".zip")).string());
        TVelmoraModel *model = nullptr;
        if (c.Bound) {
            sys::TBytesStream data(file);
            // The asset has to be in the package under this name before the model is told its
            // source.
            ASSERT_NE(package->GetAssetFromStream(0, "panels.v3d", &data), nullptr);
            model = new TVelmoraModel(Viewport);
            Viewport->AddObject(model);
            // The manager and the package name are set first, so the place to look is known by the
            // time the source names the asset.
            model->SetAssetsManager(assets);
            model->SetPackageName("pkg");
            model->SetSource("panels.v3d");
        } else {
            // On this route the package is passed to the loader, and the model is never given a
            // manager, a package name or a source.
            model = TVelmoraModel::LoadNewModelFromFile(Viewport, package, name, {});
            ASSERT_NE(model, nullptr);
            Viewport->AddObject(model);
        }
        auto *def = dynamic_cast<TModelDef *>(model->Def());
        ASSERT_NE(def, nullptr);
        // The starting point of the case: unless the definition belongs to the package, taking the
        // package away would put nothing at risk.
        ASSERT_EQ(def->Package(), package);
        ASSERT_EQ(model->GetPackage(), package);
        TVelmoraAnimationManager *manager = model->AnimationManager();
        ASSERT_NE(manager->GetAnimation("Wave"), nullptr);
        // Makes Wave current, so the manager has an animation in hand at the moment the package
        // goes.
        manager->SetCurrentAnimationDirectly(manager->GetAnimation("Wave"));
        // The red measured here is the baseline; without it, red in a later frame would not show
        // that the model kept drawing.
        Viewport->RenderManual();
        EXPECT_GT(Red(PixelAt({-1.25f, 0, 0})), 100) << "the model is drawn";
        // From here on the package pointer may be used only on the route that clears its assets;
        // on the others the package is gone.
        switch (c.Route) {
        case TRoute::RemoveById:
            assets->RemovePackage(package->GUID());
            break;
        case TRoute::ClearPackages:
            assets->ClearPackages();
            break;
        case TRoute::ClearPackage:
            package->Clear(false);
            break;
        case TRoute::FreeManager:
            // The exchange leaves the pointer null, so the delete at the end of the loop does
            // nothing on this route.
            delete std::exchange(assets, nullptr);
            break;
        }
        // No frame between: every call comes straight after the package went.
        runAll(*model, modelCalls, meshCalls, managerCalls);
        // True for one case of the eight. A model loaded from a file keeps its definition even
        // when the manager is freed, as does a bound one on the other three routes.
        const bool letGo = c.Bound && c.Route == TRoute::FreeManager;
        EXPECT_EQ(model->Def() == nullptr, letGo);
        // Clearing the assets leaves the package itself in place, so a model bound to it by name
        // is exempt; the other seven cases must report no package.
        if (c.Route != TRoute::ClearPackage || !c.Bound) {
            EXPECT_EQ(model->GetPackage(), nullptr);
        }
        // Skipped for the one case in which the model has let go of its definition.
        if (auto *shown = dynamic_cast<TModelDef *>(model->Def())) {
            EXPECT_EQ(shown->Package(), nullptr) << "the definition forgets the package that let go of it";
            EXPECT_EQ(shown->Asset(), nullptr);
        }
        // The pixel is read after the second of two frames, so the model has to last through more
        // than one draw.
        Viewport->RenderManual();
        Viewport->RenderManual();
        // Red is expected in the seven cases that keep their definition and has to be absent in
        // the one that let go.
        EXPECT_EQ(Red(PixelAt({-1.25f, 0, 0})) > 100, !letGo) << "the model draws on from what it holds";
        runAll(*model, modelEndingCalls, meshEndingCalls, managerEndingCalls);
        // Draws what the ending calls left of the model, which by now has been cleared. The frame
        // after Free then shows that the viewport no longer reaches for it.
        Viewport->RenderManual();
        model->Free();
        Viewport->RenderManual();
        delete assets;
    }
}

// A model playing its animation, copied into the viewport on a clock the test moves: with the original freed,
// the copy shows both quads in their colours, plays the same animation, and its left quad rises by the
// track's 0.25 a second: 0.8 s on, its top edge stands at 1.2, over the point (-1.25, 1.1) where nothing
// was drawn before.
TEST_F(ModelDraw, ACopyOfAPlayingModelDrawsAndPlaysOnAfterTheOriginalGoes) {
    InitializeAnimationModule();
    // Starts 1000 seconds past the last tick, so time doesn't run backwards for the animation
    // module whatever ran before this test.
    double now = TVelmoraAnimationManager::LastTickTime() + 1000.0;
    // The source reads the local variable by reference, so the test moves time just by changing
    // it. The source that was in place is kept for the way out.
    const fmx::TAniTickSource clock = fmx::TAnimationTimer::SetTickSource([&now] { return now; });
    // Runs before the local clock variable is destroyed, as it was declared later. The timer is
    // taken down and the old source put back first; otherwise the timer would keep a reference to
    // a variable that no longer exists.
    const auto finalize = sys::ScopeExit([&] {
        fmx::TAnimationTimer::Destroy();
        fmx::TAnimationTimer::SetTickSource(clock);
        FinalizeAnimationModule();
    });
    // The definition is released to the model: if the unique_ptr kept it, it would be freed at the
    // end of this statement.
    TVelmoraModel *model =
        TVelmoraModel::LoadNewModelFromDef(Viewport, MakeWavingPanels().release(), TAnimationCachingFlags{});
    ASSERT_NE(model, nullptr);
    Viewport->AddObject(model);
    ASSERT_NE(model->AnimationManager()->PlayAnimation("Wave"), nullptr);
    // The clock has not moved since the animation was started, so this step leaves the track at
    // its beginning and the copy is taken with the quad at rest.
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));

    TVelmoraDuplicator duplicator;
    // The viewport owns the copy. Owned by the original, it would be freed along with it below.
    auto *copy = dynamic_cast<TVelmoraModel *>(duplicator.Duplicate(model, Viewport, {}));
    ASSERT_NE(copy, nullptr);
    Viewport->AddObject(copy);
    // Freed before the first frame, so whatever is drawn from here on comes from the copy alone.
    model->Free();
    Viewport->RenderManual();
    EXPECT_GT(Red(PixelAt({-1.25f, 0, 0})), 100) << std::hex << PixelAt({-1.25f, 0, 0});
    EXPECT_GT(Blue(PixelAt({1.25f, 0, 0})), 100) << std::hex << PixelAt({1.25f, 0, 0});
    // At rest the top edge is at y = 1.0, so 1.1 is just above it. This is the baseline for the
    // same point after the rise.
    EXPECT_LT(Red(PixelAt({-1.25f, 1.1f, 0})), 40) << "above the quad at rest";
    // PlayAnimation was never called on the copy: the current animation and its running state came
    // with the duplication.
    EXPECT_EQ(copy->AnimationManager()->GetCurrentAnimationName(), "Wave");
    ASSERT_NE(copy->AnimationManager()->GetAnimation("Wave"), nullptr);
    EXPECT_TRUE(copy->AnimationManager()->GetAnimation("Wave")->IsRunning());

    // Only the clock changes here; the step below applies it. The rise is 0.8 * 0.25 = 0.2, which
    // takes the quad from -1.0 to 1.0 up to -0.8 to 1.2.
    now += 0.8;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    Viewport->RenderManual();
    EXPECT_GT(Red(PixelAt({-1.25f, 1.1f, 0})), 100)
        << "the raised quad " << std::hex << PixelAt({-1.25f, 1.1f, 0});
    // The bottom edge is now at -1.0 + 0.2 = -0.8, so -0.9 lies below the quad. Together with the
    // check above, this shows that it moved and did not merely grow.
    EXPECT_LT(Red(PixelAt({-1.25f, -0.9f, 0})), 40) << "its bottom edge rose past -0.9";
}

// Wire lines in the model's wireframe material cross the quads (the diagonal of each passes its middle);
// turned sideways the quads vanish and their normals remain as short lines in the normals colour.
TEST_F(ModelDraw, TheOverlaysDrawWireLinesAndNormals) {
    TVelmoraModel *model = LoadPanels();
    ASSERT_NE(model, nullptr);
    // Pure yellow, 0xFFFFFF00, passes with 255, 255 and 0. The quads' red and blue both lack green
    // and can't be taken for it.
    auto yellow = [](fmx::TAlphaColor c) { return Red(c) > 200 && Green(c) > 200 && Blue(c) < 60; };
    Viewport->RenderManual();
    // With no yellow before the wireframe is on, any found later has to come from the wire lines.
    EXPECT_EQ(CountPixels(yellow), 0);
    model->SetWireframe(true);
    Viewport->RenderManual();
    // Counts yellow in a 3 x 3 block around the middle of each quad, 18 pixels in all, because a
    // thin diagonal may be rasterised a pixel beside the projected middle.
    int crossing = 0;
    for (const fmx::TPoint3D middle : {fmx::TPoint3D{-1.25f, 0, 0}, fmx::TPoint3D{1.25f, 0, 0}}) {
        const fmx::TPoint at = Project(middle);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                crossing += yellow(Viewport->Bitmap()->Pixel(at.X + dx, at.Y + dy)) ? 1 : 0;
    }
    EXPECT_GE(crossing, 2) << "the diagonals in yellow";

    // The yellow lines are switched off before the second half, which looks for green alone.
    model->SetWireframe(false);
    // A quarter turn about Y sets the quads edge-on to the camera, while their normals, which
    // pointed along the view, now run across it and can be seen as lines.
    model->RotationAngle().SetY(90);
    // Set while the normals are still hidden, so the count of 0 that follows shows that the colour
    // alone draws nothing.
    model->SetNormalsColor(0xFF00FF00);
    auto green = [](fmx::TAlphaColor c) { return Green(c) > 200 && Red(c) < 60 && Blue(c) < 60; };
    Viewport->RenderManual();
    EXPECT_EQ(CountPixels(green), 0);
    model->SetShowNormals(true);
    Viewport->RenderManual();
    // After the turn the corners stand behind one another as the camera sees them, so the lines of
    // several can share pixels; hence a bound below eight.
    EXPECT_GE(CountPixels(green), 4) << "a line at each of the eight corners";
}

} // namespace
} // namespace velmora::test
