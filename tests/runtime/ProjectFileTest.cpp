// The shader project file: its exact text, a full round trip (markup characters, "]]>" in code, names that
// look like numbers or Booleans), the reading rules for hand-edited files, broken files that change
// nothing, saves that never leave a half-written file, and texture images loaded by file name.
#include "lib/materials/runtime/Velmora.Material.Runtime.h"

#include "platform/fmx/math/MathValues.h"
#include "platform/sys/Files.h"
#include "platform/sysio/TempFolder.h"

#include "support/ChildHalf.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace velmora {
namespace {

namespace kind = fmx::shadervariablekind;
using K = fmx::TContextShaderKind;
using T = TInputVariableType;
using S = TVelmoraRuntimeMaterialSource;
using velmora::test::TempFolder;

// Returns the exact bytes of one save into a fresh stream. The tests compare two such strings to
// show that a source's stored state did or did not change.
std::string Save(S &source) {
    sys::TStringStream stream;
    source.SaveToStream(stream);
    return stream.DataString();
}

// Errors of the reader pass through to the caller, which the tests of broken files rely on to
// catch them.
void Load(S &source, const std::string &text) {
    sys::TStringStream stream(text);
    source.LoadFromStream(stream);
}

// Binary mode keeps CR LF pairs as they are on disk. A file that cannot be opened gives an empty
// string instead of an error, so a later comparison with real project text fails.
std::string ReadFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates and rewrites an existing file in place, so its permissions and inode stay. The
// temporary stream closes at the end of the statement, so the bytes can be read back from the next
// line on.
void WriteFile(const std::string &name, const std::string &text) {
    std::ofstream(name, std::ios::binary) << text;
}

// Passes text through a string list to give it the line ends that code gets when a source stores
// it: "a\nb" comes back as "a\r\nb\r\n". Expected code texts have to take the same way to compare
// equal.
std::string Code(const std::string &lines) {
    sys::TStringList list;
    list.SetText(lines);
    return list.Text();
}

// The test framework builds a new object for each test, so the source starts without inputs and
// the report list starts empty.
class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This handler is tied to FSource alone and checks the sender. Further sources made inside
        // a test report nothing here unless that test gives them a handler of their own.
        FSource.OnCompileError = [this](fmx::TPersistent *sender, const std::string &message) {
            EXPECT_EQ(sender, &FSource);
            FReports.push_back(message);
        };
    }
    S FSource{nullptr};
    // Messages in the order they arrived. Tests compare the whole list or check its size, so an
    // extra, missing or reordered report fails them.
    std::vector<std::string> FReports;
};

// Pins the format byte for byte, so a change in indentation, line ends, element order or number
// form shows here, even one that the reader would accept.
TEST_F(ProjectFileTest, NewProjectText) {
    sys::TStringList vs, ps;
    vs.SetText("void main(){}");
    ps.SetText("a\nb");
    FSource.SetVertexShaderCode(vs);
    FSource.SetPixelShaderCode(ps);
    // The two numbers after the kind are index and size, and the one after the shader kind is the
    // texture unit, as the expected text shows: index 0, size 4, texture-unit 0.
    FSource.AddInputVariable("ModelViewProjMatrix", kind::Matrix, 0, 4, K::VertexShader, 0, T::ivtInternal,
                             {});
    // The name was not set, so "test" is what a new source carries. Enumerations are written as
    // numbers: internal is 1, Matrix is 4, the vertex shader is 0. An internal variable gets no
    // value element, and an empty texture list becomes one self-closing element.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                 "<shader id=\"test\">\r\n"
                                 "\t<inputs>\r\n"
                                 "\t\t<var>\r\n"
                                 "\t\t\t<p id=\"name\">ModelViewProjMatrix</p>\r\n"
                                 "\t\t\t<p id=\"enabled\">True</p>\r\n"
                                 "\t\t\t<p id=\"type\">1</p>\r\n"
                                 "\t\t\t<p id=\"kind\">4</p>\r\n"
                                 "\t\t\t<p id=\"index\">0</p>\r\n"
                                 "\t\t\t<p id=\"size\">4</p>\r\n"
                                 "\t\t\t<p id=\"shader\">0</p>\r\n"
                                 "\t\t\t<p id=\"texture-unit\">0</p>\r\n"
                                 "\t\t</var>\r\n"
                                 "\t</inputs>\r\n"
                                 "\t<textures />\r\n"
                                 "\t<code>\r\n"
                                 "\t\t<vertex>\r\n"
                                 "\t\t\t<![CDATA[void main(){}\r\n]]>\r\n"
                                 "\t\t</vertex>\r\n"
                                 "\t\t<pixel>\r\n"
                                 "\t\t\t<![CDATA[a\r\nb\r\n]]>\r\n"
                                 "\t\t</pixel>\r\n"
                                 "\t</code>\r\n"
                                 "</shader>\r\n";
    EXPECT_EQ(Save(FSource), expected);
}

// Fills a source with inputs of eight kinds and of the three variable types, saves it, loads the
// text into a second source and compares the two. A second save then shows that reading lost
// nothing the first comparison missed.
TEST_F(ProjectFileTest, EverythingSurvivesASaveAndALoad) {
    // Sixteen different elements make a transposed, dropped or repeated one visible. The last has
    // a fraction, so a reading as whole numbers would fail too.
    const fmx::TMatrix3D m{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5f};
    FSource.SetShaderName("a<b>&\"c\"");
    FSource.AddInputVariable("f", kind::Float, 1, 1, K::PixelShader, 0, T::ivtDefault, sys::TValue(0.5f));
    // A float without a value is saved as "(empty)" and read back as the number 0. It is therefore
    // left out of the value comparison in the loop and handled separately after it.
    FSource.AddInputVariable("fe", kind::Float, 0, 1, K::PixelShader, 0, T::ivtDefault, {});
    FSource.AddInputVariable("f2", kind::Float2, 2, 1, K::PixelShader, 0, T::ivtDefault,
                             sys::TValue::From(fmx::TPointF{1.25f, -2}));
    FSource.AddInputVariable("f3", kind::Float3, 3, 1, K::VertexShader, 0, T::ivtDefault,
                             sys::TValue::From(fmx::TPoint3D{1000, 0.5f, -3}));
    FSource.AddInputVariable("v", kind::Vector, 4, 1, K::VertexShader, 0, T::ivtDefault,
                             sys::TValue::From(fmx::TVector3D{1, 2, 3, 4}));
    FSource.AddInputVariable("m", kind::Matrix, 5, 4, K::VertexShader, 0, T::ivtDefault,
                             sys::TValue::From(m));
    FSource.AddInputVariable("tex", kind::Texture, 6, 0, K::PixelShader, 3, T::ivtDefault, {});
    FSource.AddInputVariable("i", kind::Integer, 7, 1, K::PixelShader, 0, T::ivtDefault, sys::TValue(int32_t{-42}));
    FSource.AddInputVariable("ia", kind::IntegerArray, 8, 3, K::PixelShader, 0, T::ivtDefault,
                             sys::TValue(std::string("1 2 3")));
    FSource.AddInputVariable("ModelMatrix", kind::Matrix, 0, 4, K::VertexShader, 0, T::ivtInternal, {});
    FSource.AddInputVariable("light", kind::Float3, 0, 1, K::PixelShader, 0, T::ivtReference,
                             sys::TValue("Light1.Color"));
    // Names a typed reading would change, and names with markup characters.
    for (const char *name : {"007", "true", "0x1F", "1.50", "a<b>&\"c\""})
        FSource.AddInputVariable(name, kind::Float, 0, 1, K::VertexShader, 0, T::ivtReference,
                                 sys::TValue(std::string("Object.") + name));
    // This is a copy of the stored input, so the changed flag reaches the source only through
    // SetInput under the same key.
    TInputVariable off = FSource.GetInput("f");
    off.Enabled = false;
    FSource.SetInput("f", off);
    TTextureListEntry texture;
    texture.Create("k&<\">");
    texture.Enabled = false;
    // No such image exists, so the load has to keep the entry and its path, leave the image null
    // and report the failure. The markup characters in the path test escaping in both the file and
    // the message.
    texture.Filename = "/nowhere/x&y<z>.png";
    FSource.AddTexture(texture);
    sys::TStringList vs, ps;
    // A CDATA section ends at the first "]]>", so this code cannot go into a single section
    // unchanged. It holds the sequence inside an expression, twice in a row, and as a lone "]]" on
    // the last line.
    vs.SetText("if (v[idx[0]]>0.5) x = 1;\n]]>]]>\nend ]]");
    // Nothing is decoded inside CDATA, so "&amp;" has to come back as the same five characters and
    // not as "&". The two bytes of the accented letter test that UTF-8 passes through whole.
    ps.SetText("void main(){}\n// caf\xC3\xA9 &amp; <b>");
    FSource.SetVertexShaderCode(vs);
    FSource.SetPixelShaderCode(ps);

    const std::string text = Save(FSource);
    EXPECT_NE(text.find("<shader id=\"a&lt;b&gt;&amp;&quot;c&quot;\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<p id=\"name\">k&amp;&lt;&quot;&gt;</p>"), std::string::npos);

    S back(nullptr);
    // The fixture's handler expects FSource as the sender, so this second source gets its own,
    // which adds to the same report list.
    back.OnCompileError = [&](fmx::TPersistent *, const std::string &message) {
        FReports.push_back(message);
    };
    Load(back, text);
    EXPECT_EQ(back.GetShaderName(), FSource.GetShaderName());
    EXPECT_EQ(back.VertexShaderCode().Text(), FSource.VertexShaderCode().Text());
    EXPECT_EQ(back.PixelShaderCode().Text(), FSource.PixelShaderCode().Text());
    ASSERT_EQ(back.GetInputs().Count(), FSource.GetInputs().Count());
    // The second iterator walks in step with the loop over the first source, which checks order as
    // well as content. The count assertion above keeps it from running past the end.
    auto it = back.GetInputs().begin();
    for (const auto &[key, input] : FSource.GetInputs()) {
        const auto &[backKey, read] = *it++;
        EXPECT_EQ(backKey, key) << "the order and the names stay";
        EXPECT_EQ(read.Enabled, input.Enabled) << key;
        EXPECT_EQ(read._Type, input._Type) << key;
        EXPECT_EQ(read.Variable.Name, input.Variable.Name);
        EXPECT_EQ(read.Variable.Kind, input.Variable.Kind) << key;
        EXPECT_EQ(read.Variable.Index, input.Variable.Index) << key;
        EXPECT_EQ(read.Variable.Size, input.Variable.Size) << key;
        EXPECT_EQ(read.Variable.ShaderKind, input.Variable.ShaderKind) << key;
        EXPECT_EQ(read.Variable.TextureUnit, input.Variable.TextureUnit) << key;
        // Values are compared as the text their kind gives them, because they hold different
        // types. For "fe" the two sides differ by design: no value before the save, a number after
        // the load.
        if (key != "fe") {
            EXPECT_EQ(S::ContextShaderVariableKindToString(read.Variable.Kind, read.Value),
                      S::ContextShaderVariableKindToString(input.Variable.Kind, input.Value))
                << key;
        }
    }
    EXPECT_EQ(back.GetInput("f").Value.AsSingle(), 0.5f);
    EXPECT_EQ(back.GetInput("fe").Value.AsSingle(), 0.0f) << "(empty) reads back as 0.0";
    EXPECT_EQ(back.GetInput("m").Value.AsType<fmx::TMatrix3D>(), m);
    EXPECT_EQ(back.GetInput("i").Value.AsInteger(), -42);
    EXPECT_EQ(back.GetInput("ia").Value.ToString(), "1 2 3");
    EXPECT_EQ(back.GetInput("light").Value.AsString(), "Light1.Color");
    EXPECT_EQ(back.GetInput("0x1F").Value.AsString(), "Object.0x1F");
    ASSERT_EQ(back.GetTextures().Count(), 1);
    const TTextureListEntry &t = back.GetTextures()["k&<\">"];
    EXPECT_FALSE(t.Enabled);
    EXPECT_EQ(t.Filename, texture.Filename);
    EXPECT_EQ(t.Image, nullptr);
    // The texture entry is disabled and is reported all the same, so a load tries the image
    // whatever the enabled flag says.
    EXPECT_EQ(FReports, std::vector<std::string>{"failed to load texture: /nowhere/x&y<z>.png"});
    // A second save writes the same bytes, except that the empty float now is the number it was read as.
    std::string again = text;
    // The search takes the first "(empty)" in the text. Inputs keep their order and "f" before it
    // has a value, so the element found belongs to "fe".
    const std::string empty = "<p id=\"value\">(empty)</p>";
    again.replace(again.find(empty), empty.size(), "<p id=\"value\">0</p>");
    EXPECT_EQ(Save(back), again);
}

// The source starts with vertex code and an input "gone", to show what a load keeps and what it
// drops: code without an element in the file stays, while the old inputs are replaced as a whole.
TEST_F(ProjectFileTest, ReadingRulesOfHandEditedFiles) {
    sys::TStringList old;
    old.SetText("kept vertex");
    FSource.SetVertexShaderCode(old);
    FSource.AddInputVariable("gone", kind::Float, 0, 1, K::VertexShader, 0, T::ivtDefault, {});
    // The text holds two shader elements, read one after the other into the same project. The
    // later name wins, and the inputs of both are gathered: "a", the unnamed one and "b" make the
    // three counted below.
    Load(FSource,
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<shader id=\"first\">\r\n"
         "<inputs>\r\n"
         "<var><p id=\"name\">a</p><p id=\"type\">1</p><p id=\"value\">1 2</p><p id=\"kind\">4</p>"
         "<p id=\"kind\">3</p></var>\r\n"
         "<var></var>\r\n"
         "<var><other id=\"kind\">2</other><p id=\"value\">4 5 6</p><p id=\"unknown\">x</p></var>\r\n"
         "<var><p id=\"name\">b</p><p id=\"value\">1</p></var>\r\n"
         "</inputs>\r\n"
         "<code><pixel>plain text</pixel></code>\r\n"
         "</shader>\r\n"
         "<shader id=\"second\">\r\n"
         "<inputs><var><p id=\"name\">b</p><p id=\"value\">2,5</p></var></inputs>\r\n"
         "<textures><texture /><texture><p id=\"name\">t</p></texture></textures>\r\n"
         "</shader>\r\n");
    EXPECT_EQ(FSource.GetShaderName(), "second");
    EXPECT_EQ(FSource.VertexShaderCode().Text(), Code("kept vertex")) << "no vertex element keeps the text";
    EXPECT_EQ(FSource.PixelShaderCode().Count(), 0) << "plain text instead of CDATA";
    ASSERT_EQ(FSource.GetInputs().Count(), 3);
    const TInputVariable a = FSource.GetInput("a");
    EXPECT_EQ(a._Type, T::ivtInternal);
    EXPECT_EQ(a.Variable.Kind, kind::Vector) << "the last duplicate wins";
    EXPECT_TRUE(a.Value.IsEmpty()) << "an internal variable drops a written value";
    // A variable without a name is kept under the empty key. Two of the var elements have no name,
    // and as they share that key they can make no more than one entry.
    const TInputVariable unnamed = FSource.GetInput("");
    EXPECT_TRUE(unnamed.Enabled);
    EXPECT_EQ(unnamed.Variable.Kind, kind::Float3) << "children are matched by id, whatever their name";
    EXPECT_EQ(unnamed.Value.AsType<fmx::TPoint3D>(), (fmx::TPoint3D{4, 5, 6}));
    // The value is written as "2,5", so a comma is read as a decimal separator. The kind is not
    // given and the result is a float, which makes Float the default kind.
    EXPECT_FLOAT_EQ(FSource.GetInput("b").Value.AsSingle(), 2.5f) << "the second shader element replaces b";
    // Of the two texture elements only the one with a name became an entry; the empty one is
    // skipped. A missing enabled field reads as true.
    ASSERT_EQ(FSource.GetTextures().Count(), 1);
    EXPECT_TRUE(FSource.GetTextures()["t"].Enabled);
    EXPECT_TRUE(FReports.empty());
}

// A load has to read the whole file before it touches the project. Each case therefore checks
// three things: an error is raised, the saved text is the same as before, and the image object is
// still the same one.
TEST_F(ProjectFileTest, BrokenFilesRaiseAndChangeNothing) {
    const std::string head = "<?xml version=\"1.0\"?><shader id=\"x\"><inputs>";
    const std::string tail = "</inputs></shader>";
    // Builds a complete document around one variable "v", so the given field is the sole fault and
    // the expected message can name "v" and the field's text.
    auto var = [&](const std::string &fields) {
        return head + "<var><p id=\"name\">v</p>" + fields + "</var>" + tail;
    };
    // Enumerations are checked at both ends, as kind -1 and kind 8 both raise. In the last case a
    // valid variable comes before the faulty one; "ok" must not show up in the project, although
    // it had already been read.
    const struct {
        const char *Label;
        std::string Text;
        std::string Message; // a part of the error text; empty to only require an error
    } cases[] = {
        {"not xml", "garbage", ""},
        {"empty", "", ""},
        {"truncated", head + "<var><p id=\"name\">v</p>", ""},
        {"no shader element", "<?xml version=\"1.0\"?><other />", "no \"shader\" element"},
        {"type out of range", var("<p id=\"type\">3</p>"), "failed to convert variable value v - \"3\""},
        {"negative kind", var("<p id=\"kind\">-1</p>"), "failed to convert variable value v - \"-1\""},
        {"kind out of range", var("<p id=\"kind\">8</p>"), "failed to convert variable value v - \"8\""},
        {"shader out of range", var("<p id=\"shader\">2</p>"), "failed to convert variable value v - \"2\""},
        {"index as text", var("<p id=\"index\">one</p>"), "failed to convert variable value v - \"one\""},
        {"size as float", var("<p id=\"size\">1.5</p>"), "failed to convert variable value v - \"1.5\""},
        {"enabled as text", var("<p id=\"enabled\">maybe</p>"),
         "failed to convert variable value v - \"maybe\""},
        {"after a good variable",
         head + "<var><p id=\"name\">ok</p></var><var><p id=\"name\">bad</p><p id=\"type\">9</p></var>" +
             tail,
         "bad - \"9\""},
    };
    FSource.SetShaderName("before");
    FSource.AddInputVariable("keep", kind::Float, 0, 1, K::VertexShader, 0, T::ivtDefault, sys::TValue(1.0f));
    TTextureListEntry texture;
    texture.Create("tex");
    // This image exists in memory alone, without a file name, so comparing saved texts could not
    // reveal its loss. The pointer comparison in the loop below does.
    texture.Image = std::make_shared<TVelmoraTextureBitmap>(1, 1);
    FSource.AddTexture(texture);
    const std::string before = Save(FSource);
    for (const auto &c : cases) {
        try {
            Load(FSource, c.Text);
            ADD_FAILURE() << c.Label << ": no error";
        } catch (const sys::Exception &e) {
            // An empty expected message is found at position 0 of any text, so those cases pass
            // with whatever wording the error has.
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos)
                << c.Label << ": " << e.what();
        }
        EXPECT_EQ(Save(FSource), before) << c.Label;
        EXPECT_EQ(FSource.GetTextures()["tex"].Image, texture.Image) << c.Label;
    }
    EXPECT_TRUE(FReports.empty());
}

// A save that fails halfway must leave the target as it was, whether that is a file or a stream.
// The source is first saved in good order, then given a value that cannot be written.
TEST_F(ProjectFileTest, SavesReplaceTheFileOnlyWhenComplete) {
    TempFolder dir;
    const std::string name = dir / "project.v3ds";
    FSource.AddInputVariable("p", kind::Float2, 0, 1, K::VertexShader, 0, T::ivtDefault,
                             sys::TValue::From(fmx::TPointF{1, 2}));
    FSource.SaveToFile(name);
    const std::string good = ReadFile(name);
    // Saving to a file and saving to a stream give the same bytes, which lets later tests compare
    // a file with Save().
    EXPECT_EQ(good, Save(FSource));

    // A value of the wrong record type cannot be written: the save fails and the old file stays whole.
    FSource.AddInputVariable("bad", kind::Float2, 0, 1, K::VertexShader, 0, T::ivtDefault,
                             sys::TValue::From(fmx::TPoint3D{1, 2, 3}));
    // The faulty input comes after the good "p", so the error arises when part of the text has
    // already been produced. None of that part may reach the file.
    EXPECT_THROW(FSource.SaveToFile(name), sys::EInvalidCast);
    EXPECT_EQ(ReadFile(name), good);
    sys::TStringStream stream("previous content that is longer than nothing");
    EXPECT_THROW(FSource.SaveToStream(stream), sys::EInvalidCast);
    EXPECT_EQ(stream.DataString(), "previous content that is longer than nothing") << "nothing half-written";
    // The one file counted is the project itself. A helper file left beside it by the failed save
    // would make two.
    EXPECT_EQ(sys::TDirectory::GetFiles(dir.Path()).size(), 1u) << "no temporary file is left behind";

    // A read-only project opens.
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    // Mode 0444 denies an ordinary user write access, so this load works only if the file is
    // opened for reading alone.
    S back(nullptr);
    back.LoadFromFile(name);
    EXPECT_EQ(back.GetInput("p").Value.AsType<fmx::TPointF>().Y, 2.0f);
    EXPECT_THROW(back.LoadFromFile(dir / "missing.v3ds"), sys::EFOpenError);
}

TEST_F(ProjectFileTest, TextureImagesLoadByFileName) {
    TempFolder dir;
    const unsigned char rgba[] = {10, 20, 30, 255};
    // The last argument is the length of a row in bytes, here one pixel of four channels. The
    // function returns 0 on failure, so the assertion stops the test before it blames the reader
    // for a missing image.
    ASSERT_NE(stbi_write_png((dir / "one.png").c_str(), 1, 1, 4, rgba, 4), 0);
    Load(FSource, "<?xml version=\"1.0\"?><shader id=\"x\"><textures>"
                  "<texture><p id=\"name\">present</p><p id=\"filename\">" +
                      (dir / "one.png") +
                      "</p></texture>"
                      "<texture><p id=\"name\">moved</p><p id=\"filename\">" +
                      (dir / "moved.png") + "</p></texture></textures></shader>");
    ASSERT_TRUE(FSource.GetTextures().ContainsKey("present"));
    const TTextureListEntry &present = FSource.GetTextures()["present"];
    ASSERT_NE(present.Image, nullptr);
    // The pixel is alpha, red, green, blue from the highest byte down: 255, 10, 20 and 30 are FF,
    // 0A, 14 and 1E.
    EXPECT_EQ(present.Image->Pixel(0, 0), 0xFF0A141Eu);
    // The second path was not created. Its entry stays in the list without an image, and the first
    // image loads regardless.
    EXPECT_EQ(FSource.GetTextures()["moved"].Image, nullptr);
    EXPECT_EQ(FReports, std::vector<std::string>{"failed to load texture: " + (dir / "moved.png")});
}

TEST_F(ProjectFileTest, ASaveReplacesWhatTheStreamHeld) {
    // Saving into a stream that held a longer project left that project's tail after the new text.
    sys::TStringList code;
    // Four thousand characters make the first project far longer than the second, so any remainder
    // of it would follow the end of the shorter text.
    code.SetText(std::string(4000, 'x'));
    FSource.SetVertexShaderCode(code);
    sys::TStringStream stream;
    FSource.SaveToStream(stream);
    S small(nullptr);
    small.SetShaderName("small");
    small.SaveToStream(stream);
    EXPECT_EQ(stream.DataString(), Save(small));
    S back(nullptr);
    // The load reads from the current position, so the stream is rewound first, wherever the save
    // left it.
    stream.SetPosition(0);
    back.LoadFromStream(stream);
    EXPECT_EQ(back.GetShaderName(), "small");
    EXPECT_EQ(back.VertexShaderCode().Text(), small.VertexShaderCode().Text());
}

TEST_F(ProjectFileTest, FloatsBeyondASingleReadAsZero) {
    // Such a value was kept as infinity and written as "INF", which reads as nothing: the next load changed
    // it. Like a vector component it now reads as 0; the largest single, written with 15 digits, which is a
    // little more than it, still reads back.
    const struct {
        const char *Text;
        float Value;
    } cases[] = {
        {"1e39", 0.0f},
        {"-1e39", 0.0f},
        {"1e300", 0.0f},
        {"3.40282346638529E38", std::numeric_limits<float>::max()},
        {"-3,40282346638529E38", -std::numeric_limits<float>::max()},
        {"1e-50", 0.0f},
    };
    for (const auto &c : cases) {
        Load(FSource, std::string("<?xml version=\"1.0\"?><shader id=\"x\"><inputs><var><p id=\"name\">f</p>"
                                  "<p id=\"value\">") +
                          c.Text + "</p></var></inputs></shader>");
        // The comparison is exact on purpose: the largest single must come back as itself and not
        // as a neighbour or as infinity.
        EXPECT_EQ(FSource.GetInput("f").Value.AsSingle(), c.Value) << c.Text;
        const std::string text = Save(FSource);
        S back(nullptr);
        Load(back, text);
        EXPECT_EQ(back.GetInput("f").Value.AsSingle(), c.Value) << c.Text;
        // Loading and saving again must give the same text; otherwise a project would change each
        // time it is opened.
        EXPECT_EQ(Save(back), text) << c.Text;
    }
    // The converter itself answers with an empty value for such a text, while the load above turns
    // it into 0. Validating a double of that size gives 0 as well.
    EXPECT_TRUE(S::StringToContextShaderVariableKind(kind::Float, "1e39").IsEmpty()) << "as typed by a user";
    EXPECT_EQ(S::ValidateContextShaderVariable(kind::Float, sys::TValue(1e39)).AsSingle(), 0.0f);
}

TEST_F(ProjectFileTest, OnlyRegularFilesAreReadAsTextures) {
    // A device could block the reader or feed it without end; it is reported like a missing file, and the
    // rest of the project loads.
    Load(FSource, "<?xml version=\"1.0\"?><shader id=\"x\"><textures>"
                  "<texture><p id=\"name\">zero</p><p id=\"filename\">/dev/zero</p></texture>"
                  "<texture><p id=\"name\">null</p><p id=\"filename\">/dev/null</p></texture>"
                  "</textures></shader>");
    // Both entries stay with their paths although neither has an image, so saving the project
    // again does not lose them. The two devices differ in kind: one yields data without end, the
    // other ends at once.
    ASSERT_EQ(FSource.GetTextures().Count(), 2);
    EXPECT_EQ(FSource.GetTextures()["zero"].Image, nullptr);
    EXPECT_EQ(FSource.GetTextures()["null"].Filename, "/dev/null");
    EXPECT_EQ(FReports, (std::vector<std::string>{"failed to load texture: /dev/zero",
                                                  "failed to load texture: /dev/null"}));
}

// A project saves what it holds even when that cannot be stored as it stands: bytes that are not UTF-8, a NUL
// or U+FFFF (which end the text on reading) are saved as U+FFFD, and the file opens with all the rest.
TEST_F(ProjectFileTest, TextThatCannotBeStoredIsSavedAsReplacementCharacters) {
    // The literals are split because a hexadecimal escape takes every hex digit that follows:
    // "\xE9b" would be one escape. The NUL is added as a character, since a literal turned into a
    // string would end at it.
    const std::string bad = std::string("a\xE9"
                                        "b") +
                            '\0' +
                            "c\xEF\xBF\xBF"
                            "d";
    // Each of the three faults becomes one replacement character, the bytes EF BF BD, and the
    // letters between them stay.
    const std::string saved = "a\xEF\xBF\xBD"
                              "b\xEF\xBF\xBD"
                              "c\xEF\xBF\xBD"
                              "d";
    FSource.SetShaderName(bad);
    FSource.AddInputVariable(bad, kind::Float, 0, 1, K::VertexShader, 0, T::ivtReference, sys::TValue(bad));
    // This input follows the faulty one, so it survives only if the reader gets past the place
    // where a raw NUL would have ended the text.
    FSource.AddInputVariable("next", kind::Float, 1, 1, K::VertexShader, 0, T::ivtReference,
                             sys::TValue("x"));
    sys::TStringList vs;
    vs.SetText(bad + "\nvoid main() {}");
    FSource.SetVertexShaderCode(vs);

    S back(nullptr);
    Load(back, Save(FSource));
    EXPECT_EQ(back.GetShaderName(), saved);
    EXPECT_EQ(back.VertexShaderCode().Text(), Code(saved + "\nvoid main() {}"));
    ASSERT_EQ(back.GetInputs().Count(), 2);
    // The key is changed in the same way as the value, so the input has to be looked up by its
    // replaced name after the load.
    EXPECT_EQ(back.GetInput(saved).Value.AsString(), saved);
    EXPECT_EQ(back.GetInput("next").Value.AsString(), "x");
}

// Faults of one part of a project do not keep the rest from opening: a damaged image or one of another
// format is reported as a missing one is, and a value that does not read as its kind loads as the
// converter gives it, with its variable and text named.
TEST_F(ProjectFileTest, AProjectOpensPastADamagedImageOrAnUnreadableValue) {
    TempFolder dir;
    WriteFile(dir / "junk.png", "not an image");
    WriteFile(dir / "picture.bmp", "BM not one of the formats");
    const unsigned char rgba[] = {10, 20, 30, 255};
    ASSERT_NE(stbi_write_png((dir / "good.png").c_str(), 1, 1, 4, rgba, 4), 0);
    auto var = [](const char *name, int kind, const char *value) {
        return std::string("<var><p id=\"name\">") + name + "</p><p id=\"kind\">" + std::to_string(kind) +
               "</p><p id=\"value\">" + value + "</p></var>";
    };
    auto texture = [](const std::string &name, const std::string &file) {
        return "<texture><p id=\"name\">" + name + "</p><p id=\"filename\">" + file + "</p></texture>";
    };
    // Five parts are faulty and three are fine. Reports come for the variables first and then for
    // the textures, each in file order; "(empty)" is a valid text for a float and gives no report.
    Load(FSource, "<?xml version=\"1.0\"?><shader id=\"x\"><inputs>" +
                      var("offset", kind::Float2, "abc def") + var("gain", kind::Float, "abc") +
                      var("short", kind::Vector, "1 2") + var("empty", kind::Float, "(empty)") +
                      var("fine", kind::Float3, "1 2 3") + "</inputs><textures>" +
                      texture("junk", dir / "junk.png") + texture("bmp", dir / "picture.bmp") +
                      texture("good", dir / "good.png") + "</textures></shader>");
    ASSERT_EQ(FSource.GetInputs().Count(), 5);
    // Both components of "abc def" are unreadable and become 0. The message quotes that result as
    // the converter would write it.
    EXPECT_EQ(FSource.GetInput("offset").Value.AsType<fmx::TPointF>(), (fmx::TPointF{0, 0}));
    EXPECT_EQ(FSource.GetInput("fine").Value.AsType<fmx::TPoint3D>(), (fmx::TPoint3D{1, 2, 3}));
    ASSERT_EQ(FSource.GetTextures().Count(), 3);
    EXPECT_EQ(FSource.GetTextures()["junk"].Image, nullptr);
    EXPECT_EQ(FSource.GetTextures()["bmp"].Filename, dir / "picture.bmp");
    EXPECT_NE(FSource.GetTextures()["good"].Image, nullptr);
    ASSERT_EQ(FReports.size(), 5u);
    EXPECT_EQ(FReports[0], "variable offset: the value \"abc def\" is not a Vector2f value; it reads as "
                           "\"0.0000000 0.0000000\"");
    EXPECT_EQ(FReports[1], "variable gain: the value \"abc\" is not a Float value; it reads as \"0\"");
    // A reverse search that may start only at position 0 tests for a beginning. The rest of the
    // message is left open here, as it is for the two image errors, whose reason comes after the
    // dash.
    EXPECT_EQ(FReports[2].rfind("variable short: the value \"1 2\" is not a Vector4f value", 0), 0u)
        << FReports[2];
    EXPECT_EQ(FReports[3].rfind("failed to load texture: " + (dir / "junk.png") + " - ", 0), 0u)
        << FReports[3];
    EXPECT_EQ(FReports[4].rfind("failed to load texture: " + (dir / "picture.bmp") + " - ", 0), 0u)
        << FReports[4];
}

// Texts keep their blanks and control characters at either end through a save and a load (the reader
// trims element texts), and files without them are written as before.
TEST_F(ProjectFileTest, BlanksAroundNamesKeysAndPathsSurvive) {
    const std::string name = " padded\t", key = "  key ", path = " /tmp/with blank.png ";
    FSource.AddInputVariable(name, kind::Float, 0, 1, K::VertexShader, 0, T::ivtReference,
                             sys::TValue(" Object.Width "));
    TTextureListEntry entry;
    // Create returns the entry it fills, so the path can be set in the same statement.
    entry.Create(key).Filename = path;
    FSource.AddTexture(entry);
    FSource.SetShaderName(" shader ");
    const std::string text = Save(FSource);
    // Blanks at the ends are written as character references, because the reader trims literal
    // ones: the space becomes &#32; and the tab &#9;.
    EXPECT_NE(text.find("<p id=\"name\">&#32;padded&#9;</p>"), std::string::npos) << text;
    S back(nullptr);
    Load(back, text);
    EXPECT_EQ(back.GetShaderName(), " shader ");
    ASSERT_TRUE(back.GetInputs().ContainsKey(name));
    EXPECT_EQ(back.GetInput(name).Value.AsString(), " Object.Width ");
    ASSERT_TRUE(back.GetTextures().ContainsKey(key));
    EXPECT_EQ(back.GetTextures()[key].Filename, path);
    EXPECT_EQ(Save(back), text);
    // The reader trims every control character as a blank; those at either end are kept the same way.
    const std::string control = "\x01" "ctrl\x08\x1F";
    S controlled(nullptr);
    controlled.AddInputVariable(control, kind::Float, 0, 1, K::VertexShader, 0, T::ivtReference,
                                sys::TValue("\x0B" "ref"));
    // A name of one control character is both the start and the end of its text; trimming would
    // leave nothing of it.
    controlled.SetShaderName("\x02");
    const std::string controlText = Save(controlled);
    EXPECT_NE(controlText.find("<p id=\"name\">&#1;ctrl&#8;&#31;</p>"), std::string::npos) << controlText;
    Load(back, controlText);
    EXPECT_EQ(back.GetShaderName(), "\x02");
    ASSERT_TRUE(back.GetInputs().ContainsKey(control));
    EXPECT_EQ(back.GetInput(control).Value.AsString(), "\x0B" "ref");
    // Character references written by other tools read as their characters.
    Load(back, "<?xml version=\"1.0\"?><shader id=\"&#x41;&#66;\"><inputs /></shader>");
    EXPECT_EQ(back.GetShaderName(), "AB");
}

// Saving follows a symbolic link to its target and leaves the link a link; a read-only project is not
// replaced; a project name that is not a regular file is refused at once instead of blocking.
TEST_F(ProjectFileTest, SavingAndOpeningRespectLinksReadOnlyFilesAndFileKinds) {
    TempFolder dir;
    const std::string target = dir / "real.v3ds", link = dir / "link.v3ds";
    FSource.SetShaderName("first");
    FSource.SaveToFile(target);
    // The link holds a relative name, which is resolved in the link's own folder and not in the
    // working directory of the test.
    ASSERT_EQ(::symlink("real.v3ds", link.c_str()), 0);
    FSource.SetShaderName("second");
    FSource.SaveToFile(link);
    struct stat st {};
    // lstat describes the link itself. With stat the link would be followed, and a link replaced
    // by a plain file would go unnoticed.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link became a plain file";
    EXPECT_EQ(ReadFile(target), Save(FSource));

    // Renaming a new file over an old one needs write access to the folder only, so the old file's
    // mode does not stop it. A save has to look at the mode itself, and through the link it has to
    // look at the target's.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const std::string before = ReadFile(target);
    FSource.SetShaderName("third");
    for (const std::string &name : {target, link}) {
        try {
            FSource.SaveToFile(name);
            ADD_FAILURE() << "a read-only project was replaced through " << name;
        } catch (const sys::EFCreateError &e) {
            EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadFile(target), before);
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    // Opening a pipe for reading waits until some process opens it for writing, which none does
    // here. The load has to refuse it beforehand, and a folder likewise.
    const std::string fifo = dir / "pipe.v3ds";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : {fifo, dir.Path()})
        EXPECT_THROW(FSource.LoadFromFile(name), sys::EFOpenError) << name;
    // A refused load leaves the project untouched, so the name set before the refused saves is
    // still there.
    EXPECT_EQ(FSource.GetShaderName(), "third");
}


// The text of a refused save: it names the file and says why.
std::string RefusedSave(S &source, const std::string &name) {
    try {
        source.SaveToFile(name);
    } catch (const sys::EFCreateError &e) {
        return e.what();
    }
    // An empty text means that the save went through; both predicates below then answer false.
    // Errors of other types are not caught and fail the test.
    return "";
}

// Requires the file name in quotes as well as the reason, so a message about another file does not
// pass.
bool Says(const std::string &message, const std::string &name) {
    return message.find('"' + name + '"') != std::string::npos &&
           message.find("changed by another writer") != std::string::npos;
}

// Has its own wording to look for, which keeps a file being written at this moment apart from one
// that has changed since it was read.
bool SaysBusy(const std::string &message, const std::string &name) {
    return message.find('"' + name + '"') != std::string::npos &&
           message.find("another writer is writing") != std::string::npos;
}

// The halves another process runs on the project file the variable names: one saves it under the shader name
// "second", the other reads it back and finds the name "again".
constexpr const char *ProjectFileVariable = "VELMORA_PROJECT_FILE";

VELMORA_CHILD_HALF(ProjectFileOtherProcess, SavesItAsSecond) {
    // The path comes through the environment because this half runs in another process and shares
    // no variables with the test. Without the variable getenv gives null, and the assertion stops
    // the half.
    const char *name = std::getenv(ProjectFileVariable);
    ASSERT_NE(name, nullptr);
    S second(nullptr);
    second.LoadFromFile(name);
    second.SetShaderName("second");
    second.SaveToFile(name);
}

VELMORA_CHILD_HALF(ProjectFileOtherProcess, ReadsAgain) {
    const char *name = std::getenv(ProjectFileVariable);
    ASSERT_NE(name, nullptr);
    S back(nullptr);
    back.LoadFromFile(name);
    EXPECT_EQ(back.GetShaderName(), "again");
}

// Goes through the ways a file can change behind a source: another source in this process, another
// process, an outside edit of equal size, and a writer still holding the lock. In each the save is
// refused and the file keeps the other's bytes.
TEST_F(ProjectFileTest, ASaveNeverReplacesAnotherWritersWork) {
    TempFolder dir;
    const std::string name = dir / "shared.v3ds";
    FSource.SetShaderName("mine");
    FSource.SaveToFile(name);
    // A source's own earlier save does not count as a change by someone else, so saving twice in a
    // row is accepted.
    FSource.SaveToFile(name);
    S loaded(nullptr);
    loaded.LoadFromFile(name);
    loaded.SetShaderName("loaded");
    loaded.SaveToFile(name);
    loaded.SaveToFile(name);
    // FSource last knew the file as it had saved it itself. Since then "loaded" has replaced it
    // twice, so this save would discard work FSource has not seen.
    EXPECT_PRED2(Says, RefusedSave(FSource, name), name);
    EXPECT_EQ(ReadFile(name), Save(loaded));

    // Another process saves the file this one has loaded: this one's save is refused, the other's stays.
    S first(nullptr);
    first.LoadFromFile(name);
    // The other process has to load, save and end between this source's load and its save; a
    // result of 0 shows that its checks passed.
    ASSERT_EQ(test::RunChildHalf({{ProjectFileVariable, name}}, "ProjectFileOtherProcess.SavesItAsSecond"), 0);
    first.SetShaderName("first");
    EXPECT_PRED2(Says, RefusedSave(first, name), name);
    S back(nullptr);
    back.LoadFromFile(name);
    EXPECT_EQ(back.GetShaderName(), "second");

    // A file edited behind the loaded project, keeping its size, is not replaced either.
    std::string text = ReadFile(name);
    // "second" and "edited" both have six letters, so the size of the file gives no hint of the
    // edit.
    text.replace(text.find("second"), 6, "edited");
    ::usleep(20000);
    // The short wait before this write lets the file's time move on. The write goes into the same
    // file, so neither its size nor its inode tells that it changed.
    WriteFile(name, text);
    EXPECT_PRED2(Says, RefusedSave(back, name), name);
    EXPECT_EQ(ReadFile(name), text);
    // Saved under another name it is this source's own file from then on.
    back.SaveToFile(dir / "other.v3ds");
    back.SaveToFile(dir / "other.v3ds");

    // While another process writes the file, a save is refused by name; after it, a loaded project saves.
    int ready[2];
    // The pipe lets the child say when it holds the lock, so the parent need not guess how long
    // that takes.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int handle = ::open(name.c_str(), O_RDONLY);
        // An exclusive flock works on a handle opened for reading. It lasts while the child keeps
        // the handle open, and ends when the child is killed.
        char byte = ::flock(handle, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Waits until the child has tried for the lock. The byte tells the outcome, and the test goes
    // on only with "y", since a save without a lock in the way would prove nothing.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    S fresh(nullptr);
    // Loading succeeds while the lock is held; only saving is refused.
    fresh.LoadFromFile(name);
    EXPECT_PRED2(SaysBusy, RefusedSave(fresh, name), name);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(ReadFile(name), text);
    // The same source may save now: the lock is gone, and the file has not changed since this
    // source read it. The earlier refusal leaves no lasting mark on it.
    fresh.SaveToFile(name);
    EXPECT_EQ(ReadFile(name), Save(fresh));
}

// A project whose file was deleted after it was read makes the file anew when it saves; a new process
// reads it back.
TEST_F(ProjectFileTest, AFileDeletedSinceItWasReadIsMadeAnew) {
    TempFolder dir;
    const std::string name = dir / "gone.v3ds";
    FSource.SetShaderName("first");
    FSource.SaveToFile(name);
    S loaded(nullptr);
    loaded.LoadFromFile(name);
    loaded.SetShaderName("again");
    // The file vanishes between the load and the save. There is no other writer's work to protect
    // in that case, so the save has to succeed and not report a change.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    loaded.SaveToFile(name);
    // The check runs in a separate process, which knows nothing of the saves made here and sees
    // just what is on disk.
    EXPECT_EQ(test::RunChildHalf({{ProjectFileVariable, name}}, "ProjectFileOtherProcess.ReadsAgain"), 0);
}
} // namespace
} // namespace velmora
