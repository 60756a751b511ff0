// The document: loading from every source and encoding, the parser's dialect (trimmed text, no entities,
// namespaces in scope), every parse-error message with its position, and saves that never half-write.
#include "lib/xml/Velmora.Xml.Document.h"

#include "platform/sys/Files.h"
#include "platform/sys/Paths.h"
#include "support/FileSizeLimit.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

std::string Message(const std::string &text, const std::function<void(TMz_XmlDocument &)> &prepare = {}) {
    TMz_XmlDocument doc;
    if (prepare)
        prepare(doc);
    try {
        doc.loadFromString(text);
    } catch (const EMz_XmlParseError &e) {
        EXPECT_EQ(doc.root(), nullptr) << "a failed load keeps no partial tree";
        return e.what();
    }
    return "(loaded)";
}

TMz_XmlElement *Root(TMz_XmlDocument &doc) {
    return doc.root() ? doc.root()->asElement() : nullptr;
}

class TempFile {
public:
    TempFile()
        : FName(sys::TPath::GetTempPath() + "velmora-xml-" + sys::TPath::GetRandomFileName() + ".v3ds") {}
    ~TempFile() { std::remove(FName.c_str()); }
    const std::string &Name() const { return FName; }
    std::string Read() const {
        std::ifstream in(FName, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string &text) const { std::ofstream(FName, std::ios::binary) << text; }

private:
    std::string FName;
};

// What Debian's Python prints for the script, given one argument (standard error included).
std::string Python(const std::string &script, const std::string &argument) {
    TempFile file;
    file.Write(script);
    const std::string command = "/usr/bin/python3 '" + file.Name() + "' '" + argument + "' 2>&1";
    std::string output;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

const char *const Project = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                            "<shader id=\"3\" xmlns:v=\"urn:velmora\">\r\n"
                            "\t<inputs>\r\n"
                            "\t\t<v:var v:name=\"time\" a=\"x &amp; 'y'\">\r\n"
                            "\t\t\t<p>1.5</p>\r\n"
                            "\t\t\t<p />\r\n"
                            "\t\t</v:var>\r\n"
                            "\t</inputs>\r\n"
                            "\t<code>\r\n"
                            "\t\t<vertex>\r\n"
                            "\t\t\t<![CDATA[void main()\r\n{\r\n\tgl_Position = a < b ? x : y;\r\n}]]>\r\n"
                            "\t\t</vertex>\r\n"
                            "\t\t<!-- caf\xC3\xA9 \xF0\x9F\x98\x80 -->\r\n"
                            "\t</code>\r\n"
                            "</shader>\r\n";

} // namespace

TEST(XmlDocument, IndentedDocumentReadsBackByteIdentical) {
    TMz_XmlDocument doc;
    doc.loadFromString(Project);
    TMz_XmlElement *root = Root(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind(), mzDocument);
    EXPECT_EQ(root->getAttributeRaw("standalone"), "yes");
    TMz_XmlElement *shader = root->find("shader");
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->getAttribute("id"), "3");
    TMz_XmlElement *var = shader->find("inputs")->find("var");
    EXPECT_EQ(var->namespacePrefix(), "v");
    EXPECT_EQ(var->getAttributeRaw("v:name"), "time");
    EXPECT_EQ(var->getAttributeRaw("a"), "x &amp; 'y'"); // no entity decoding
    EXPECT_EQ(var->find("p")->getRawValue(), "1.5");
    TMz_XmlElement *cdata = shader->find("code")->find("vertex")->find("CDATA");
    EXPECT_EQ(cdata->kind(), mzData);
    EXPECT_EQ(cdata->getRawValue(), "void main()\r\n{\r\n\tgl_Position = a < b ? x : y;\r\n}");
    EXPECT_EQ(shader->find("code")->find("COMMENT")->getRawValue(), " caf\xC3\xA9 \xF0\x9F\x98\x80 ");

    EXPECT_EQ(doc.saveToString(true), Project);
    const sys::TBytes bytes = doc.saveToBytes(true);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Project); // exactly the text, no padding

    TMz_XmlDocument again;
    again.loadFromBytes(bytes);
    EXPECT_EQ(again.saveToString(true), Project);
}

TEST(XmlDocument, LoadsUtf16AndUtf8WithAndWithoutMarks) {
    const std::string text = "<?xml version=\"1.0\"?><a t=\"\xC3\xA9\xF0\x9F\x98\x80\">\xE2\x82\xAC</a>";
    auto with = [](std::initializer_list<uint8_t> mark, const sys::TBytes &body) {
        sys::TBytes out(mark);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    const sys::TBytes forms[] = {
        sys::TEncoding::UTF8().GetBytes(text),
        with({0xEF, 0xBB, 0xBF}, sys::TEncoding::UTF8().GetBytes(text)),
        with({0xFF, 0xFE}, sys::TEncoding::Unicode().GetBytes(text)),
        with({0xFE, 0xFF}, sys::TEncoding::BigEndianUnicode().GetBytes(text)),
    };
    for (const sys::TBytes &bytes : forms) {
        TMz_XmlDocument doc;
        doc.loadFromBytes(bytes);
        TMz_XmlElement *a = Root(doc)->find("a");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->getAttributeRaw("t"), "\xC3\xA9\xF0\x9F\x98\x80");
        EXPECT_EQ(a->getRawValue(), "\xE2\x82\xAC");
    }
    // UTF-16 without its mark is told by the "<?" of the declaration it begins with, in either byte order.
    for (const sys::TEncoding *encoding : {&sys::TEncoding::Unicode(), &sys::TEncoding::BigEndianUnicode()}) {
        SCOPED_TRACE(encoding->EncodingName());
        TMz_XmlDocument doc;
        doc.loadFromBytes(encoding->GetBytes(text));
        TMz_XmlElement *a = Root(doc) ? Root(doc)->find("a") : nullptr;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->getAttributeRaw("t"), "\xC3\xA9\xF0\x9F\x98\x80");
        EXPECT_EQ(a->getRawValue(), "\xE2\x82\xAC");
    }
}

// Bytes the reader cannot take for text are refused with the reason, never read as something else: a text
// cut at a NUL, replacement characters, or an empty document. Byte positions are counted by hand.
TEST(XmlDocument, TextThatCannotBeDecodedIsRefused) {
    auto bytes = [](std::initializer_list<std::string> parts) {
        std::string out;
        for (const std::string &part : parts)
            out += part;
        return sys::TBytes(out.begin(), out.end());
    };
    auto utf16 = [](const char *text, bool bigEndian) {
        const sys::TBytes b =
            (bigEndian ? sys::TEncoding::BigEndianUnicode() : sys::TEncoding::Unicode()).GetBytes(text);
        return std::string(b.begin(), b.end());
    };
    using namespace std::string_literals;
    const std::string utf32Body = "<\0\0\0r\0\0\0/\0\0\0>\0\0\0"s;
    struct Case {
        const char *name;
        sys::TBytes data;
        std::string message;
    };
    const Case cases[] = {
        {"UTF-32LE mark", bytes({"\xFF\xFE\0\0"s, utf32Body}), "UTF-32 text is not supported [\"\" at 0]"},
        {"UTF-32BE mark", bytes({"\0\0\xFE\xFF\0\0\0<\0\0\0r\0\0\0>"s}),
         "UTF-32 text is not supported [\"\" at 0]"},
        {"UTF-32LE without mark", bytes({utf32Body}), "UTF-32 text is not supported [\"\" at 0]"},
        {"NUL before more markup", bytes({"<r/>\0<unclosed>"s}),
         "a NUL character before the end of the document [\"\" at 4]"},
        {"NUL after the declaration", bytes({"<?xml version=\"1.0\"?>\0\0<r/>"s}),
         "a NUL character before the end of the document [\"\" at 21]"},
        {"U+FFFF before more markup", bytes({"<r/>\xEF\xBF\xBF<unclosed>"s}),
         "a U+FFFF character before the end of the document [\"\" at 4]"},
        {"NUL in UTF-16", bytes({"\xFF\xFE"s, utf16("<r/>", false), "\0\0"s, utf16("<s>", false)}),
         "a NUL character before the end of the document [\"\" at 4]"},
        {"Shift_JIS", bytes({"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x82\xA0</r>"s}),
         "encoding Shift_JIS is not supported [\"\" at 0]"},
        {"ISO-2022-JP", bytes({"<?xml version='1.0' encoding='ISO-2022-JP'?><r>\x1B$B$\"\x1B(B</r>"s}),
         "encoding ISO-2022-JP is not supported [\"\" at 0]"},
        {"UTF-7", bytes({"<?xml version=\"1.0\" encoding=\"UTF-7\"?><r>+AOk-</r>"s}),
         "encoding UTF-7 is not supported [\"\" at 0]"},
        {"control characters in the encoding's name",
         bytes({"<?xml version=\"1.0\" encoding=\"UTF\0-8\x1B\"?><r/>"s}),
         "encoding UTF\\x00-8\\x1B is not supported [\"\" at 0]"},
        {"undefined windows-1252 byte",
         bytes({"<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80\x81</r>"s}),
         "byte 0x81 at byte 49 is not defined in windows-1252 [\"\" at 0]"},
        {"lone high surrogate", bytes({"\xFF\xFE"s, utf16("<r>", false), "\x00\xD8"s, utf16("</r>", false)}),
         "invalid UTF-16: a surrogate without its pair at byte 8 [\"\" at 0]"},
        {"lone low surrogate", bytes({"\xFE\xFF"s, utf16("<r>", true), "\xDC\x00"s, utf16("</r>", true)}),
         "invalid UTF-16: a surrogate without its pair at byte 8 [\"\" at 0]"},
        {"odd trailing byte", bytes({"\xFF\xFE"s, utf16("<r/>", false), " "s}),
         "invalid UTF-16: an odd number of bytes, the last at byte 10 [\"\" at 0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TMz_XmlDocument doc;
        try {
            doc.loadFromBytes(c.data);
            ADD_FAILURE() << "loaded";
        } catch (const EMz_XmlParseError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(doc.root(), nullptr);
    }
    // NUL padding after the end stays what it always was: nothing.
    TMz_XmlDocument padded;
    padded.loadFromBytes(bytes({"<r/>\0\0\0"s}));
    EXPECT_NE(Root(padded)->find("r"), nullptr);
    // ISO-8859-11 has the no-break space that TIS-620 lacks (as Python's codecs read them).
    TMz_XmlDocument thai;
    thai.loadFromBytes(bytes({"<?xml version=\"1.0\" encoding=\"iso-8859-11\"?><r>\xA0\xA1</r>"s}));
    EXPECT_EQ(Root(thai)->find("r")->getRawValue(), "\xC2\xA0\xE0\xB8\x81");
    TMz_XmlDocument tis;
    EXPECT_THROW(tis.loadFromBytes(bytes({"<?xml version=\"1.0\" encoding=\"TIS-620\"?><r>\xA0</r>"s})),
                 EMz_XmlParseError);
}

// A file whose name takes all 255 bytes a folder entry holds saves (through a temporary file beside it)
// and loads again.
TEST(XmlDocument, AFileNameOfTheLongestLengthSavesAndLoads) {
    const std::string folder =
        sys::TPath::GetTempPath() + "velmora-xml-" + sys::TPath::GetRandomFileName() + "/";
    ASSERT_TRUE(sys::ForceDirectories(folder));
    // 84 three-byte characters and a three-byte extension: 255 bytes.
    std::string name;
    for (int i = 0; i < 84; ++i)
        name += "\xE6\xBC\xA2";
    name += ".xx";
    ASSERT_EQ(name.size(), 255u);
    TMz_XmlDocument doc;
    doc.loadFromString(Project);
    doc.saveToFile(folder + name, true);
    TMz_XmlDocument again;
    again.loadFromFile(folder + name);
    EXPECT_EQ(again.saveToString(true), Project);
    EXPECT_EQ(sys::TDirectory::GetFiles(folder), std::vector<std::string>{folder + name});
    sys::TDirectory::Delete(folder, true);
}

// Text is narrowed sixteen units at a time: every kind of character, in runs shorter, as long as and longer
// than that, after ASCII or alone, in text, attributes, comments and CDATA, must come back as it went in.
TEST(XmlDocument, RunsOfNonAsciiCharactersSurviveLoadingAndSaving) {
    const std::string characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xEB\xA2\xB8", "\xEF\xBF\xBD",
                                      "\xF0\x9F\x98\x80"};
    for (const std::string &c : characters)
        for (const size_t run : {1, 15, 16, 17, 40, 100}) {
            std::string text;
            for (size_t i = 0; i < run; ++i)
                text += c;
            for (const std::string &value : {text, "abcdefghijklmnopq" + text + "z"}) {
                const std::string xml = "<?xml version=\"1.0\"?><a t=\"" + value + "\">" + value + "<!--" +
                                        value + "--><![CDATA[" + value + "]]></a>";
                TMz_XmlDocument doc;
                doc.loadFromString(xml);
                TMz_XmlElement *a = Root(doc)->find("a");
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->getAttributeRaw("t"), value) << run;
                EXPECT_EQ(a->getRawValue(), value) << run;
                EXPECT_EQ(a->find("COMMENT")->getRawValue(), value) << run;
                EXPECT_EQ(a->find("CDATA")->getRawValue(), value) << run;
                const sys::TBytes saved = doc.saveToBytes(false);
                TMz_XmlDocument again;
                again.loadFromBytes(saved);
                EXPECT_EQ(again.saveToBytes(false), saved) << run;
            }
        }
}

TEST(XmlDocument, InvalidUtf8IsAParseError) {
    // Inside a run of other characters the bad byte itself is named, not where the run starts (positions
    // as Python's decoder gives them).
    for (const size_t run : {1000, 50000}) {
        std::string characters;
        for (size_t i = 0; i < run; ++i)
            characters += "\xC3\xA9";
        const std::string bytes = "<?xml version=\"1.0\"?><a>" + characters + "\xFF</a>";
        EXPECT_EQ(Message(bytes).substr(0, Message(bytes).find(" [")),
                  "invalid UTF-8 byte sequence at byte " + std::to_string(24 + 2 * run));
    }
    std::string text = "<?xml version=\"1.0\"?><a>" + std::string(6000, 'x') + "\xC3(</a>";
    EXPECT_EQ(Message(text), "invalid UTF-8 byte sequence at byte 6024 [\"\" at 24]");
    // After a run of blanks that reaches past the first block of 4096 bytes, the error is raised while the
    // last character of that block is read.
    std::string blanks;
    for (int i = 0; blanks.size() < 6000; ++i)
        blanks += i % 7 == 0 ? "\r\n" : i % 3 ? "\t" : " ";
    text = "<?xml version=\"1.0\"?><a>" + blanks + "\xC3(</a>";
    EXPECT_EQ(Message(text), "invalid UTF-8 byte sequence at byte " + std::to_string(24 + blanks.size()) +
                                 " [\"\" at 4095]");
}

TEST(XmlDocument, ParserDialect) {
    TMz_XmlDocument doc;
    doc.loadFromString("\xEF\xBB\xBF  <?xml version='1.0'?>top\r\n"
                       "<a q='say \"hi\"' r=\"it's <b>\" dup=\"1\" dup=\"2\">\n\t\tabc\n\t\t</a>"
                       "<b>a<c/>b</b><d>   </d><e f/><x:g xmlns:x=\"u\"/>< h />"
                       "<!DOCTYPE html><!doctype svg><!x tail"
                       "</xml>ignored <<<");
    TMz_XmlElement *root = Root(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getRawValue(), "topx tail"); // "<!" before another character starts no markup
    TMz_XmlElement *a = root->find("a");
    EXPECT_EQ(a->getRawValue(), "abc");
    EXPECT_EQ(a->getAttributeRaw("q"), "say \"hi\"");
    EXPECT_EQ(a->getAttributeRaw("r"), "it's <b>");
    EXPECT_EQ(a->getAttributeRaw("dup"), "2");
    EXPECT_EQ(root->find("b")->getRawValue(), "ab");
    EXPECT_EQ(root->find("d")->getRawValue(), "");
    EXPECT_NE(root->find("e")->findAttribute("f"), nullptr);
    EXPECT_NE(root->find("g"), nullptr);
    EXPECT_NE(root->find("h"), nullptr);
    TMz_XmlElement *doctype = root->find("DOCTYPE");
    EXPECT_EQ(doctype->kind(), mzDocType);
    EXPECT_EQ(doctype->getRawValue(), " html");
    EXPECT_EQ((*root->nodes())[root->nodes()->Count() - 1]->getRawValue(), " svg");
    EXPECT_TRUE(root->closed());
}

TEST(XmlDocument, TopLevelTextAndMarkupWithoutDeclaration) {
    // The declaration is optional: without one the document reads as if it began with an empty one.
    struct Case {
        const char *text;
        const char *saved; // nullptr: no root
    };
    const Case cases[] = {
        {"", nullptr},
        {" \r\n", nullptr},
        {"<a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a />"},
        {"<a><b>t</b></a><!-- c -->",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a><b>t</b></a><!-- c -->"},
        {"<a>ok</a> hello", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a>ok</a>"},
        {"<?xml?>", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"},
        {"<?xml version=\"1.0\"?>x<a/>y",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a />"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TMz_XmlDocument doc;
        EXPECT_NO_THROW(doc.loadFromString(c.text));
        ASSERT_EQ(doc.root() != nullptr, c.saved != nullptr);
        if (c.saved) {
            EXPECT_EQ(doc.root()->kind(), mzDocument);
            EXPECT_EQ(doc.saveToString(false).substr(0, std::string(c.saved).size()), c.saved);
        }
    }
    TMz_XmlDocument doc;
    doc.loadFromString("<?xml?>x<a/>y");
    EXPECT_EQ(doc.root()->getRawValue(), "xy");
    TMz_XmlDocument without;
    without.loadFromString("<a>ok</a> hello");
    EXPECT_EQ(without.root()->getRawValue(), "hello");

    // What would need a second root fails as a second declaration does, and the tree stays.
    TMz_XmlNode *root = without.root();
    EXPECT_THROW(without.loadFromString("<b/>"), EMz_XmlParseError);
    EXPECT_EQ(without.root(), root);
    // A declaration after the first markup is a second one.
    EXPECT_EQ(Message("<a/><?xml version=\"1.0\"?>"), "xml header already exist [\"\" at 9]");
}

// Files as other programs write them: a MIME database entry with xml:lang on every translation and a
// default namespace, and a generated schema list that starts with a comment and has no declaration.
TEST(XmlDocument, RealFilesWithTheXmlPrefixAndWithoutDeclaration) {
    TMz_XmlDocument mime;
    mime.loadFromFile(std::string(VELMORA_TEST_DATA) + "/xml/mime-blank-bd.xml");
    TMz_XmlElement *type = Root(mime)->find("mime-type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getAttributeRaw("type"), "x-content/blank-bd");
    int translations = 0;
    for (TMz_XmlElement *comment : *type->nodes())
        if (comment->name() == "comment" && !comment->getAttributeRaw("xml:lang").empty())
            ++translations;
    EXPECT_EQ(translations, 47);
    EXPECT_EQ(type->find("comment")->getRawValue(), "blank Blu-ray disc");
    const std::string saved = mime.saveToString(true);
    TMz_XmlDocument again;
    again.loadFromString(saved);
    EXPECT_EQ(again.saveToString(true), saved);

    TMz_XmlDocument enums;
    enums.loadFromFile(std::string(VELMORA_TEST_DATA) + "/xml/gnome-enums-no-declaration.xml");
    ASSERT_NE(Root(enums), nullptr);
    EXPECT_EQ((*Root(enums)->nodes())[0]->kind(), mzComment);
    TMz_XmlElement *list = Root(enums)->find("schemalist");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->nodes()->Count(), 2u);
    EXPECT_EQ((*list->nodes())[1]->getAttributeRaw("id"), "org.gnome.desktop.GDesktopToolbarStyle");
    EXPECT_EQ((*(*list->nodes())[1]->nodes())[3]->getAttributeRaw("nick"), "text");

    // The prefix is bound in element names and nested elements too, and may not be mistaken for another.
    TMz_XmlDocument nested;
    nested.loadFromString("<?xml?><a xml:space=\"preserve\"><xml:b><c xml:lang=\"de\"/></xml:b></a>");
    EXPECT_EQ(Root(nested)->find("a")->find("b")->find("c")->getAttributeRaw("xml:lang"), "de");
    EXPECT_EQ(Message("<?xml?><a xmlx:b=\"1\"/>"),
              "namespace \"xmlx\" not defined for attribute \"b\" [\"\" at 20]");
}

// What the library saves it reads back as it was: quotation marks in attribute values, and a namespace
// declaration beside an attribute of the same name; a document read from UTF-16 is saved as the UTF-8
// its declaration then names.
TEST(XmlDocument, SavedDocumentsReloadAsTheyWere) {
    TMz_XmlDocument doc;
    doc.loadFromString("<?xml version=\"1.0\"?><a xmlns:p=\"urn:p\" p=\"plain\" q='say \"hi\"' "
                       "r=\"it's\"><p:b p:c=\"1\"/></a>");
    TMz_XmlElement *a = Root(doc)->find("a");
    a->setAttributeRaw("both", "\"it's\"");
    EXPECT_EQ(a->getAttributeRaw("p"), "plain");
    EXPECT_EQ(a->getNamespace("p")->getRawValue(), "urn:p");
    const std::string saved = doc.saveToString(false);
    EXPECT_NE(saved.find(" q='say \"hi\"'"), std::string::npos) << saved;
    EXPECT_NE(saved.find(" r=\"it's\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(" both=\"&quot;it's&quot;\""), std::string::npos) << saved;
    TMz_XmlDocument again;
    again.loadFromString(saved);
    TMz_XmlElement *back = Root(again)->find("a");
    EXPECT_EQ(back->getAttributeRaw("p"), "plain");
    EXPECT_EQ(back->getNamespace("p")->getRawValue(), "urn:p");
    EXPECT_EQ(back->getAttributeRaw("q"), "say \"hi\"");
    EXPECT_EQ(back->getAttributeRaw("r"), "it's");
    EXPECT_EQ(back->getAttributeRaw("both"), "&quot;it's&quot;"); // entities stay as they are read
    EXPECT_EQ(again.saveToString(false), saved);
    // Another parser reads the values we meant.
    TempFile file;
    file.Write(saved);
    EXPECT_EQ(Python("import sys, xml.etree.ElementTree as T\n"
                     "a = T.parse(sys.argv[1]).getroot()\n"
                     "print(sorted(a.attrib.items()), a[0].tag)\n",
                     file.Name()),
              "[('both', '\"it\\'s\"'), ('p', 'plain'), ('q', 'say \"hi\"'), ('r', \"it's\")] {urn:p}b\n");

    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a t=\"\xC3\xA9\"/>";
    sys::TBytes utf16{0xFF, 0xFE};
    const sys::TBytes body = sys::TEncoding::Unicode().GetBytes(text);
    utf16.insert(utf16.end(), body.begin(), body.end());
    TMz_XmlDocument wide;
    wide.loadFromBytes(utf16);
    EXPECT_EQ(Root(wide)->getAttributeRaw("encoding"), "UTF-16"); // the tree keeps what was read
    const std::string utf8 = wide.saveToString(false);
    EXPECT_EQ(utf8, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a t=\"\xC3\xA9\" />");
    TMz_XmlDocument latin;
    latin.loadFromString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>");
    EXPECT_EQ(latin.saveToString(false).substr(0, 36), "<?xml version=\"1.0\" encoding=\"UTF-8\"");
    TMz_XmlDocument lower;
    lower.loadFromString("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>");
    EXPECT_EQ(lower.saveToString(false).substr(0, 36), "<?xml version=\"1.0\" encoding=\"utf-8\"");
}

TEST(XmlDocument, EveryParseErrorNamesItsCauseAndPosition) {
    struct Case {
        std::string text;
        const char *message;
    };
    const Case cases[] = {
        {"<?xml?><a b=1/>", "invalid character [\"\" at 13]"},
        {"<?xml?><a =\"1\"/>", "invalid character for token [\"\" at 11]"},
        {std::string("<?xml?><a b=\"1\" \0/>", 19), "unexpected end of data (#0) [\"\" at 17]"},
        {"<?xml?><a b=\"1\" \xEF\xBF\xBF/>", "unexpected end of data (#$FFFF) [\"\" at 17]"},
        {std::string("<?xml?><a b \0", 13), "unexpected end of data (#0) [\"\" at 13]"},
        {"<?xml?><a b c=\"1\"/>", "invalid character while parsing attribute \"b\" [\"\" at 13]"},
        {"<?xml?><a xmlns:x c=\"1\"/>", "invalid character while parsing namespace \"x\" [\"\" at 19]"},
        {"<?xml version=\"1.0\"?x", "invalid charater - \">\" expected behind \"?\" [\"\" at 21]"},
        {"<?xml?><a ?>", "invalid charater \"?\" - only allowed for xml header tag [\"\" at 11]"},
        {"<?xml?><a /x", "\">\" expected behind \"/\" [\"\" at 12]"},
        {"<?xml?><a x:y=\"1\" xmlns:x=\"u\"/>",
         "namespace \"x\" not defined for attribute \"y\" [\"\" at 17]"},
        {"<?xml?><a x:", "incomplete namespace declaration \"x\" for attribute name [\"\" at 12]"},
        {"<?xml:x?>", "namespace declaration not allowed for xml core node [\"\" at 5]"},
        {"<?xml?><?xml?>", "xml header already exist [\"\" at 12]"},
        {"<?xsl?>", "xml header expected [\"\" at 5]"},
        {"<?xml?><![CDATA[abc]]x", "invalid character found - \"]\" expected [\"\" at 23]"},
        {"<?xml?><![CDATA[abc", "invalid character found - \"]\" expected [\"\" at 20]"},
        {"<?xml?><![CDATA(abc]]>", "invalid character - \"[\" expected behind \"<![CDATA\" [\"\" at 16]"},
        {"<?xml?><![CDAT[abc]]>", "invalid character - \"CDATA[\" expected behind \"<![\" [\"\" at 14]"},
        {"<?xml?><!-- abc", "invalid character found - \"-\" expected [\"\" at 16]"},
        {"<?xml?><!-x-->", "\"<!--\" expected for valid comment, but \"<!-\" found [\"\" at 11]"},
        {"<?xml?><!DOCTYPEhtml>",
         "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found [\"\" at 20]"},
        {"<?xml?><!DOCTYPE html", "invalid character found - \">\" expected [\"\" at 22]"},
        {"<?xml?><a></b>", "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 13]"},
        {"<?xml?><a></a >", "invalid character in closing tag a [\"\" at 14]"},
        {"</a>", "parent node is not a xml element [\"\" at 2]"},
        {"<?xml?><x:a/>", "namespace \"x\" not defined for tag \"a\" [\"\" at 13]"},
        {"<?xml?><a><x:b></x:b></a>", "namespace \"x\" not defined for tag \"b\" [\"\" at 21]"},
        {"<?xml?><a>", "tag \"a\" not closed [\"\" at 11]"},
        {"<?xml?><x:a xmlns:x=\"u\">", "tag \"x:a\" not closed [\"\" at 25]"},
        {"<?xml?><x:", "incomplete namespace declaration \"x\" for tag name [\"\" at 10]"},
        {"<?xml?>< ", "invalid char in tag name [\"\" at 9]"},
        {"<?xml?><a>b>c</a>", "invalid character \">\" found [\"\" at 12]"},
        {"hello", "text outside of any element before the xml header [\"\" at 1]"},
        // Positions count UTF-16 units after any byte-order mark: two for a character beyond the basic
        // plane, one for one whose first unit alone was read.
        {"<?xml?><a>\xF0\x9F\x98\x80</b>",
         "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 15]"},
        {"<?xml?><a b=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"/x",
         "\">\" expected behind \"/\" [\"\" at 20]"},
        {"<?xml?><a/\xF0\x9F\x98\x80", "\">\" expected behind \"/\" [\"\" at 11]"},
        {"<?xml?><a b=\xF0\x9F\x98\x80/>", "invalid character [\"\" at 13]"},
        {"<?xml?><a>caf\xC3\xA9>x</a>", "invalid character \">\" found [\"\" at 15]"},
        {"\xEF\xBB\xBF<?xml?><a>", "tag \"a\" not closed [\"\" at 11]"},
        {"<?xml?><a \xEF\xBF\xBF", "unexpected end of data (#$FFFF) [\"\" at 11]"},
    };
    // UTF-8 is parsed from its bytes; a load with a creation hook (here one that creates nothing) reads
    // through the character reader. Both must report the same cause at the same position.
    const auto throughReader = [](TMz_XmlDocument &doc) {
        doc.setOnCreateNode([](TMz_XmlDocument &, TMz_StreamReader &, TMz_XmlNode *, std::string_view,
                               std::string_view, TMz_XmlNodeKind, TMz_XmlNode *&) {});
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Message(c.text), c.message);
        EXPECT_EQ(Message(c.text, throughReader), c.message);
    }
}

TEST(XmlDocument, ErrorPositionsFarIntoLongTextsCountEveryCharacter) {
    // Long texts of characters of every width, starting at every alignment, the error behind them. A run of
    // one kind of character puts the same kind of byte in the same place of every sixteen.
    struct Piece {
        std::string bytes;
        size_t units; // UTF-16 units
    };
    const Piece pieces[] = {
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
         "a",
         5},                             // 2 + 3 + 4 + 1 bytes
        {"\xC3\xA9", 1},                 // two bytes
        {"\xF0\x9F\x98\x80", 2},         // beyond the basic plane
        {"\xE2\x82\xAC\xE2\x82\xAC", 2}, // three bytes
    };
    const auto throughReader = [](TMz_XmlDocument &doc) {
        doc.setOnCreateNode([](TMz_XmlDocument &, TMz_StreamReader &, TMz_XmlNode *, std::string_view,
                               std::string_view, TMz_XmlNodeKind, TMz_XmlNode *&) {});
    };
    for (const Piece &piece : pieces)
        for (const size_t pad : {0, 1, 3, 6, 15})
            for (const size_t count : {1, 2, 409, 4100}) {
                std::string text = "<?xml?><a>" + std::string(pad, 'x');
                for (size_t n = 0; n < count; ++n)
                    text += piece.bytes;
                text += "</b>";
                // "<?xml?><a>" is ten units, "</b" three more up to the error.
                const std::string expected =
                    "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at " +
                    std::to_string(10 + pad + piece.units * count + 3) + "]";
                SCOPED_TRACE(testing::Message()
                             << piece.units << " units a piece, pad " << pad << ", " << count);
                EXPECT_EQ(Message(text), expected);
                EXPECT_EQ(Message(text, throughReader), expected);
            }
}

TEST(XmlDocument, ErrorsThatNeedANodeFromTheHook) {
    // The hook may hand the parser nodes of its own; these messages guard what such nodes may hold.
    auto asAttribute = [](TMz_XmlDocument &doc) {
        doc.setOnCreateNode([](TMz_XmlDocument &d, TMz_StreamReader &, TMz_XmlNode *parent,
                               std::string_view prefix, std::string_view name, TMz_XmlNodeKind kind,
                               TMz_XmlNode *&node) {
            if (kind == mzDefault && name == "a")
                node = new TMz_XmlAttribute(&d, parent, prefix, name);
        });
    };
    auto closedElement = [](TMz_XmlDocument &doc) {
        doc.setOnCreateNode([](TMz_XmlDocument &d, TMz_StreamReader &, TMz_XmlNode *parent,
                               std::string_view prefix, std::string_view name, TMz_XmlNodeKind kind,
                               TMz_XmlNode *&node) {
            if (kind == mzDefault) {
                node = new TMz_XmlElement(&d, parent, prefix, name);
                node->setClosed(true);
            }
        });
    };
    EXPECT_EQ(Message("<?xml?><a xmlns:x=\"u\"/>", asAttribute),
              "failed to define namespace in none element node \"a\" [\"\" at 17]");
    EXPECT_EQ(Message("<?xml?><a>t</a>", asAttribute),
              "node values only allowed for element nodes [\"\" at 11]");
    EXPECT_EQ(Message("<?xml?><a>t</a>", closedElement), "invalid character found [\"\" at 11]");
}

TEST(XmlDocument, HookSuppliesNodesAndAttributesGetNoValue) {
    TMz_XmlDocument doc;
    std::vector<std::string> seen;
    doc.setOnCreateNode([&seen](TMz_XmlDocument &d, TMz_StreamReader &, TMz_XmlNode *parent, std::string_view,
                                std::string_view name, TMz_XmlNodeKind kind, TMz_XmlNode *&node) {
        seen.push_back(std::string(name) + "/" + std::to_string(kind));
        if (kind == mzAttribute && name == "own") {
            node = new TMz_XmlAttribute(&d, parent, "", "own");
            node->setRawValue("hooked");
        }
    });
    // The cursor stays behind a hooked attribute's name, so its "=" reads as the next attribute's start.
    EXPECT_THROW(doc.loadFromString("<?xml?><a own=\"1\"/>"), EMz_XmlParseError);
    seen.clear();
    TMz_XmlDocument ok;
    ok.setOnCreateNode(doc.onCreateNode());
    ok.loadFromString("<?xml?><a x=\"1\" own/><!-- c -->");
    EXPECT_EQ(Root(ok)->find("a")->getAttributeRaw("own"), "hooked");
    EXPECT_EQ(seen, (std::vector<std::string>{"xml/1", "a/0", "x/6", "own/6", "COMMENT/5"}));
}

TEST(XmlDocument, LoadingAgainKeepsTheTreeAndCountsOn) {
    TMz_XmlDocument doc;
    doc.loadFromString("<?xml?><a/><b></b>");
    EXPECT_EQ(doc.node_count(), 4);
    TMz_XmlNode *root = doc.root();
    try {
        doc.loadFromString("<?xml?><c/>");
        FAIL();
    } catch (const EMz_XmlParseError &e) {
        EXPECT_STREQ(e.what(), "xml header already exist [\"\" at 5]");
    }
    EXPECT_EQ(doc.root(), root);
    EXPECT_EQ(doc.node_count(), 5);

    EXPECT_THROW(doc.setTokenBufferSize(0), sys::EArgumentOutOfRangeException);
    EXPECT_EQ(doc.token_buffer_size(), 16);
}

TEST(XmlDocument, ParsedNodesMayOutliveTheirDocument) {
    // Parsed nodes share their document's memory; whatever a caller takes out of the tree stays valid
    // after the document is gone, and deleting nodes before or after it is fine.
    std::unique_ptr<TMz_XmlAttribute> attribute;
    std::unique_ptr<TMz_XmlElement> element;
    TMz_XmlElement other(nullptr, nullptr, "", "other");
    {
        TMz_XmlDocument doc;
        doc.loadFromString("<?xml version=\"1.0\"?><a k=\"v\"><b>text</b><c/><d/></a>");
        TMz_XmlElement *a = Root(doc)->find("a");
        ASSERT_NE(a, nullptr);
        attribute = a->removeAttribute(a->findAttribute("k"));
        other.add(a->find("c"));
        TMz_XmlElement *b = a->find("b");
        a->remove(b);
        delete a->find("d");
        element.reset(new TMz_XmlElement(&doc, nullptr, "", "loose"));
    }
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->name(), "k");
    EXPECT_EQ(attribute->getRawValue(), "v");
    ASSERT_EQ(other.nodes()->Count(), 1u);
    EXPECT_EQ((*other.nodes())[0]->name(), "c");
    EXPECT_EQ(element->name(), "loose");
}

TEST(XmlDocument, ChangingOneParsedNodeLeavesTheOthersAsLoaded) {
    // A load keeps each name once for all the nodes that bear it, and their texts in the document's
    // memory: a change to one node, or its removal, must not reach another, and a node taken out keeps its
    // texts, and can still change them, once the document has gone.
    std::unique_ptr<TMz_XmlAttribute> taken;
    TMz_XmlElement outside(nullptr, nullptr, "", "outside");
    {
        TMz_XmlDocument doc;
        doc.loadFromString("<?xml version=\"1.0\"?><r><e k=\"same\" j=\"x\">one<!--c-->two</e>"
                           "<e k=\"same\">three</e><e k=\"other\"/></r>");
        TMz_XmlElement *r = Root(doc)->find("r");
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->nodes()->Count(), 3u);
        TMz_XmlElement *first = (*r->nodes())[0], *second = (*r->nodes())[1], *third = (*r->nodes())[2];
        EXPECT_EQ(first->getRawValue(), "onetwo");
        first->findAttribute("k")->setRawValue("changed");
        second->setRawValue(std::string(second->getRawValue()) + " and more");
        delete third;
        taken = second->removeAttribute(second->findAttribute("k"));
        outside.add(first);
        EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                           "<r><e>three and more</e></r>");
    }
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->name(), "k");
    EXPECT_EQ(taken->getRawValue(), "same");
    ASSERT_EQ(outside.nodes()->Count(), 1u);
    TMz_XmlElement *first = (*outside.nodes())[0];
    EXPECT_EQ(first->name(), "e");
    EXPECT_EQ(first->getAttributeRaw("k"), "changed");
    EXPECT_EQ(first->getAttributeRaw("j"), "x");
    EXPECT_EQ(first->find("COMMENT")->getRawValue(), "c");
    EXPECT_EQ(first->getRawValue(), "onetwo");
    first->setRawValue("2.5");
    first->findAttribute("j")->setRawValue("y");
    EXPECT_EQ(first->getRawValue(), "2.5");
    EXPECT_EQ(first->getAttributeRaw("j"), "y");
    EXPECT_EQ(taken->getRawValue(), "same");
}

TEST(XmlDocument, NodesThatLeaveADocumentNeverReadItAgain) {
    // A node taken out of a document types its texts as en-US; one moved into another document (with all
    // it holds) types them as that document does. Neither may read the first document once it is gone:
    // it reads with a decimal comma, so a node still pointing at it would type "1.5" as text and write
    // 2.5 as "2,5" (and the sanitizer build sees the freed read).
    const std::string text = "<?xml version=\"1.0\"?><a xmlns:p=\"urn:p\" p:k=\"1.5\" j=\"0.25\">"
                             "<b n=\"7.5\">1.5<c>3.5</c></b></a>";
    struct Way {
        const char *name;
        // Takes a node out of `a` (into `taken`, or into `target` of the other document) and returns it.
        std::function<TMz_XmlNode *(TMz_XmlElement &a, TMz_XmlElement &target,
                                    std::unique_ptr<TMz_XmlNode> &taken)>
            out;
        bool joins;
        const char *qualified, *raw;
        // The other document's element once the node has joined it, 2.5 written as "#" with its separator.
        const char *saved;
    };
    const Way ways[] = {
        {"removeAttribute",
         [](TMz_XmlElement &a, TMz_XmlElement &, std::unique_ptr<TMz_XmlNode> &taken) -> TMz_XmlNode * {
             taken = a.removeAttribute(a.findAttribute("p:k"));
             return taken.get();
         },
         false, "p:k", "1.5", "<t p:k=\"2.5\" />"},
        {"removeNamespace",
         [](TMz_XmlElement &a, TMz_XmlElement &, std::unique_ptr<TMz_XmlNode> &taken) -> TMz_XmlNode * {
             TMz_XmlNamespace *ns = a.getNamespace("p");
             EXPECT_EQ(a.removeAttribute(ns), nullptr); // still a declaration in force
             taken = a.removeNamespace(ns);
             return taken.get();
         },
         false, "p", "urn:p", "<t xmlns:p=\"2.5\" />"},
        {"add",
         [](TMz_XmlElement &a, TMz_XmlElement &target, std::unique_ptr<TMz_XmlNode> &) -> TMz_XmlNode * {
             TMz_XmlElement *b = a.find("b");
             target.add(b);
             return b;
         },
         true, "b", "1.5", "<t><b n=\"#\">#<c>#</c></b></t>"},
        {"addAttribute",
         [](TMz_XmlElement &a, TMz_XmlElement &target, std::unique_ptr<TMz_XmlNode> &) -> TMz_XmlNode * {
             TMz_XmlAttribute *k = a.findAttribute("p:k");
             target.addAttribute(k);
             return k;
         },
         true, "p:k", "1.5", "<t p:k=\"#\" />"},
        {"addNamespace",
         [](TMz_XmlElement &a, TMz_XmlElement &target, std::unique_ptr<TMz_XmlNode> &) -> TMz_XmlNode * {
             TMz_XmlNamespace *ns = a.getNamespace("p");
             target.addNamespace(ns);
             target.addAttribute(ns);
             return ns;
         },
         true, "p", "urn:p", "<t xmlns:p=\"#\" />"},
    };
    for (const Way &way : ways)
        for (const char separator : {'.', ','}) {
            SCOPED_TRACE(std::string(way.name) + " into a document with '" + separator + "'");
            TMz_XmlDocument other;
            other.setFormat({separator});
            other.loadFromString("<?xml version=\"1.0\"?><t/>");
            TMz_XmlElement &target = *Root(other)->find("t");
            std::unique_ptr<TMz_XmlNode> taken;
            TMz_XmlNode *node = nullptr;
            {
                TMz_XmlDocument first;
                first.setFormat({','});
                first.loadFromString(text);
                node = way.out(*Root(first)->find("a"), target, taken);
                ASSERT_NE(node, nullptr);
            }
            EXPECT_EQ(node->document(), way.joins ? &other : nullptr);
            EXPECT_EQ(node->parent(), way.joins ? &target : nullptr);
            EXPECT_EQ(node->getQualifiedName(), way.qualified);
            EXPECT_EQ(node->getRawValue(), way.raw);
            const bool comma = way.joins && separator == ',';
            // "1.5" is a number with a decimal point, text with a decimal comma.
            if (way.raw == std::string("1.5")) {
                const sys::TValue value = node->getValue();
                EXPECT_EQ(value.Kind(), comma ? sys::TValueKind::String : sys::TValueKind::Double);
                if (!comma) {
                    EXPECT_EQ(value.AsDouble(), 1.5);
                }
            }
            node->setValue(sys::TValue(2.5));
            EXPECT_EQ(node->getRawValue(), comma ? "2,5" : "2.5");
            if (TMz_XmlElement *b = node->asElement()) {
                // What the moved element holds moved with it.
                TMz_XmlAttribute *n = b->findAttribute("n");
                TMz_XmlElement *c = b->find("c");
                ASSERT_TRUE(n && c);
                EXPECT_EQ(n->document(), &other);
                EXPECT_EQ(c->document(), &other);
                EXPECT_EQ(c->parent(), b);
                EXPECT_EQ(c->getValue().Kind(), comma ? sys::TValueKind::String : sys::TValueKind::Double);
                n->setValue(sys::TValue(2.5));
                c->setValue(sys::TValue(2.5));
            }
            if (taken) {
                auto *attribute = static_cast<TMz_XmlAttribute *>(taken.release());
                target.addAttribute(attribute);
                if (attribute->kind() == mzNamespace)
                    target.addNamespace(static_cast<TMz_XmlNamespace *>(attribute));
                EXPECT_EQ(attribute->document(), &other);
            }
            std::string saved = way.saved;
            for (size_t at; (at = saved.find('#')) != std::string::npos;)
                saved.replace(at, 1, comma ? "2,5" : "2.5");
            EXPECT_EQ(other.saveToString(false),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + saved);
        }
}

TEST(XmlDocument, EveryChangeAfterLoadingKeepsTakenAndAddedNodesSound) {
    // Long texts, prefixes, declarations, a hashed attribute map and a repeated attribute: all of it must
    // be freed with an untouched tree, and any one change must leave taken nodes valid and added nodes
    // freed (the sanitizer build checks both).
    const std::string text =
        "<?xml version=\"1.0\"?><a xmlns:ns=\"urn:a-rather-long-namespace-text\" "
        "ns:k=\"a value longer than any string keeps in place\" x=\"1\" x=\"2\" "
        "a1=\"1\" a2=\"2\" a3=\"3\" a4=\"4\" a5=\"5\" a6=\"6\" a7=\"7\" a8=\"8\" a9=\"9\">"
        "<an-element-name-longer-than-fifteen>text</an-element-name-longer-than-fifteen>"
        "<!-- a comment longer than fifteen characters --><b/></a>";
    std::unique_ptr<TMz_XmlNode> kept;
    TMz_XmlElement outside(nullptr, nullptr, "", "outside");
    const std::function<void(TMz_XmlElement &)> changes[] = {
        [](TMz_XmlElement &) {},
        [&](TMz_XmlElement &a) { kept = a.removeAttribute(a.findAttribute("a9")); },
        [&](TMz_XmlElement &a) { kept = a.removeNamespace(a.getNamespace("ns")); },
        [&](TMz_XmlElement &a) { outside.add(a.find("b")); },
        [&](TMz_XmlElement &a) { a.add(new TMz_XmlElement(nullptr, nullptr, "", "added")); },
        [&](TMz_XmlElement &a) { a.addAttribute(new TMz_XmlAttribute(nullptr, nullptr, "", "added")); },
        [](TMz_XmlElement &a) { a.find("b")->setRawValue(std::string(100, 'v')); },
        [](TMz_XmlElement &a) { a.find("b")->setValue(sys::TValue(std::string(100, 'v'))); },
        [](TMz_XmlElement &a) { delete a.find("b"); },
    };
    for (const auto &change : changes) {
        {
            TMz_XmlDocument doc;
            doc.loadFromString(text);
            change(*Root(doc)->find("a"));
        }
        if (kept) {
            EXPECT_FALSE(kept->name().empty());
        }
        kept.reset();
    }
    ASSERT_EQ(outside.nodes()->Count(), 1u);
    EXPECT_EQ((*outside.nodes())[0]->name(), "b");
    TMz_XmlDocument doc;
    doc.loadFromString(text);
    doc.setRoot(std::make_unique<TMz_XmlElement>(nullptr, nullptr, "", "replaced"));
}

TEST(XmlDocument, LargeDocumentsLoadAlikeFromEverySource) {
    // Far larger than the decoding blocks and than the text a string load keeps behind the parser: a
    // caller's stream, read with the whole text kept, must give the same tree and the same error position.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<shader>\r\n";
    for (int i = 0; text.size() < 400000; ++i) {
        const std::string n = std::to_string(i);
        text += "\t<var name=\"v" + n + "\" note=\"caf\xC3\xA9 " + n + "\">\r\n\t\t<p>" + n + "</p>\r\n" +
                "\t\t<!-- comment " + n + " -->\r\n\t\t<![CDATA[a < b && c > " + n + "]]>\r\n\t</var>\r\n";
    }
    text += "</shader>\r\n";
    TMz_XmlDocument fromString;
    fromString.loadFromString(text);
    EXPECT_EQ(fromString.saveToString(true), text);
    sys::TStringStream stream(text);
    TMz_XmlDocument fromStream;
    fromStream.loadFromStream(stream);
    EXPECT_EQ(fromStream.saveToString(true), text);

    std::string broken = text;
    broken.insert(broken.rfind("</shader>"), "<x y=1/>");
    const std::string message = Message(broken);
    EXPECT_NE(message, "(loaded)");
    // Cut short, it fails and leaves the document free to load again.
    TMz_XmlDocument cut;
    EXPECT_THROW(cut.loadFromString(text.substr(0, text.size() - 20)), EMz_XmlParseError);
    EXPECT_EQ(cut.root(), nullptr);
    cut.loadFromString(text);
    EXPECT_EQ(cut.saveToString(true), text);
    sys::TStringStream brokenStream(broken);
    TMz_XmlDocument general;
    EXPECT_THROW(
        try { general.loadFromStream(brokenStream); } catch (const EMz_XmlParseError &e) {
            EXPECT_EQ(e.what(), message);
            throw;
        },
        EMz_XmlParseError);
}

TEST(XmlDocument, ABadByteFoundWhileATextIsReadLeavesNothingBehind) {
    // A byte that is not UTF-8, far enough into a comment, CDATA section or DOCTYPE, is only decoded while
    // that text is read: the load fails, leaves no tree (and, under the sanitizer, nothing behind), and the
    // document then loads a good text.
    const std::string filler(200000, 'x');
    const std::string texts[] = {
        "<?xml version=\"1.0\"?><a><!--" + filler + "-->\xB8</a>",
        "<?xml version=\"1.0\"?><a><![CDATA[" + filler + "]]>\xB8</a>",
        "<?xml version=\"1.0\"?><!DOCTYPE d " + filler + ">\xB8<a/>",
        "<?xml version=\"1.0\"?><a>" + filler + "\xB8</a>",
    };
    for (const std::string &text : texts) {
        TMz_XmlDocument doc;
        EXPECT_THROW(doc.loadFromString(text), EMz_XmlParseError) << text.substr(0, 40);
        EXPECT_EQ(doc.root(), nullptr);
        doc.loadFromString("<?xml version=\"1.0\"?><a>b</a>");
        EXPECT_EQ(Root(doc)->find("a")->getRawValue(), "b");
    }
}

TEST(XmlDocument, FailedLoadsDropTreesHoldingMemoryOutsideTheNodes) {
    // Texts too long to keep in place, prefixes, declarations and a tag with enough attributes to be
    // indexed: each broken document fails as a caller's stream reads it, leaves no tree (and, under the
    // sanitizer, nothing behind), and the same document then loads a good text.
    const std::string longText(300, 'x');
    std::string many = "<many";
    for (char c = 'a'; c <= 'n'; ++c)
        many += std::string(" ") + c + "=\"" + longText + c + "\"";
    many += ">";
    const std::string head = "<?xml version=\"1.0\"?><root xmlns:p=\"urn:" + longText + "\"><p:first v=\"" +
                             longText + "\">" + longText + "</p:first>" + many;
    const std::string good = head + "<!--" + longText + "--></many></root>";
    const std::vector<std::string> broken = {
        head + "<open a=\"" + longText,                                   // inside a value
        head + "<!--" + longText,                                         // inside a comment
        head + "<inner q:x=\"1\"/>",                                      // an undeclared prefix
        head + "<a><b>" + longText + "</a>",                              // a wrong closing tag, deep down
        head + "</many></root><!--" + longText + "-- x",                  // a comment after the root element
        "<?xml?><a b=\"" + longText + "\" b=\"" + longText + "\"></a><x", // a repeated attribute, then cut
    };
    for (const std::string &text : broken) {
        sys::TStringStream stream(text);
        TMz_XmlDocument general;
        std::string expected;
        try {
            general.loadFromStream(stream);
        } catch (const EMz_XmlParseError &e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty()) << text;
        TMz_XmlDocument doc;
        try {
            doc.loadFromString(text);
            ADD_FAILURE() << text;
        } catch (const EMz_XmlParseError &e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(doc.root(), nullptr);
        EXPECT_EQ(general.root(), nullptr);
        doc.loadFromString(good);
        TMz_XmlDocument reference;
        reference.loadFromString(good);
        EXPECT_EQ(doc.saveToString(false), reference.saveToString(false));
        const TMz_XmlElement *first = Root(doc)->find("root")->find("first");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->namespacePrefix(), "p");
        EXPECT_EQ(first->getRawValue(), longText);
    }
}

TEST(XmlDocument, TokenBufferSizeDoesNotChangeTheResult) {
    for (int size : {1, 2, 7, 4096}) {
        TMz_XmlDocument doc;
        doc.setTokenBufferSize(size);
        doc.loadFromString(Project);
        EXPECT_EQ(doc.saveToString(true), Project);
    }
}

TEST(XmlDocument, LoadsFromStreamsBytesAndFiles) {
    TempFile file;
    file.Write(Project);
    TMz_XmlDocument fromFile;
    fromFile.loadFromFile(file.Name());
    EXPECT_EQ(fromFile.filename(), file.Name());
    EXPECT_EQ(fromFile.saveToString(true), Project);

    sys::TStringStream stream(Project);
    stream.SetPosition(17); // loading starts from the beginning anyway
    TMz_XmlDocument fromStream;
    fromStream.loadFromStream(stream);
    EXPECT_EQ(fromStream.saveToString(true), Project);

    // Older saves padded the bytes with NULs; they still load.
    sys::TBytes padded = fromStream.saveToBytes(false);
    padded.resize(8192, 0);
    TMz_XmlDocument fromBytes;
    fromBytes.loadFromBytes(padded);
    EXPECT_EQ(fromBytes.saveToString(true), Project);

    TMz_XmlDocument missing;
    EXPECT_THROW(missing.loadFromFile(file.Name() + ".none"), sys::EFOpenError);
    EXPECT_EQ(missing.filename(), "");

    TempFile broken;
    broken.Write("<?xml?>\n<a>\n<b>\n</a>");
    TMz_XmlDocument bad;
    try {
        bad.loadFromFile(broken.Name());
        FAIL();
    } catch (const EMz_XmlParseError &e) {
        EXPECT_EQ(std::string(e.what()), "failed to close tag \"b\" - closing tag \"a\" found instead [\"" +
                                             broken.Name() + "\" at 19]");
    }
}

TEST(XmlDocument, SaveToFileWritesWholeFilesOnly) {
    TempFile file;
    TMz_XmlDocument doc;
    doc.loadFromString(Project);
    doc.saveToFile(file.Name(), true);
    EXPECT_EQ(file.Read(), Project);
    EXPECT_EQ(doc.filename(), file.Name());

    // A tree that cannot be stored leaves the previous file untouched.
    new TMz_XmlElement(&doc, doc.root(), "", "x");
    Root(doc)->find("x")->setKind(mzDocType);
    try {
        doc.saveToFile(file.Name(), true);
        FAIL();
    } catch (const EMz_XmlStoringError &e) {
        EXPECT_EQ(std::string(e.what()), "invalid node kind [\"" + file.Name() + "\" at 0]");
    }
    EXPECT_EQ(file.Read(), Project);
}

// A save that the disk cannot take names the file and the reason, and leaves the previous file whole.
TEST(XmlDocument, AFailedWriteNamesTheFileAndTheReason) {
    TempFile file;
    TMz_XmlDocument doc;
    doc.loadFromString(Project);
    doc.saveToFile(file.Name(), true);
    new TMz_XmlElement(&doc, doc.root(), "", std::string(10000, 'x'));
    {
        velmora::test::FileSizeLimit limit(4096);
        try {
            doc.saveToFile(file.Name(), true);
            FAIL();
        } catch (const sys::EWriteError &e) {
            EXPECT_EQ(e.Message(), "Cannot write file \"" + file.Name() + "\". File too large");
        }
    }
    EXPECT_EQ(file.Read(), Project);
}

// A save under a new name that fails, whatever stops it, leaves the document naming the file it came from,
// so a later save by that name writes the old file and not the one that could not be written; the old file
// keeps its bytes until then, and the new name gets no file.
TEST(XmlDocument, AFailedSaveUnderANewNameKeepsTheOldName) {
    std::string other = Project;
    other.replace(other.find("id=\"3\""), 6, "id=\"4\"");
    struct Case {
        const char *name;
        // The new name, made from a fresh file's name; `setUp` prepares the failure.
        std::function<std::string(const std::string &)> target;
        std::function<void(TMz_XmlDocument &)> setUp;
    };
    const Case cases[] = {
        {"folder missing", [](const std::string &f) { return f + ".none/new.v3ds"; }, {}},
        {"folder is a file", [](const std::string &f) { return f + "/new.v3ds"; }, {}},
        {"name is a folder",
         [](const std::string &f) {
             sys::ForceDirectories(f + ".dir/new.v3ds");
             return f + ".dir/new.v3ds";
         },
         {}},
        {"tree cannot be stored", [](const std::string &f) { return f + ".new"; },
         [](TMz_XmlDocument &doc) {
             new TMz_XmlElement(&doc, doc.root(), "", "x");
             Root(doc)->find("x")->setKind(mzDocType);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        file.Write(Project);
        TMz_XmlDocument doc;
        doc.loadFromFile(file.Name());
        const std::string target = c.target(file.Name());
        if (c.setUp)
            c.setUp(doc);
        try {
            doc.saveToFile(target, true);
            ADD_FAILURE() << "saved to " << target;
        } catch (const sys::Exception &e) {
            EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
        }
        EXPECT_EQ(doc.filename(), file.Name());
        EXPECT_EQ(file.Read(), Project);
        EXPECT_FALSE(sys::FileExists(target));
        // The plain save that follows goes to the document's own file.
        doc.setRoot(nullptr);
        doc.loadFromString(other);
        doc.saveToFile(doc.filename(), true);
        EXPECT_EQ(file.Read(), other);
        EXPECT_EQ(doc.filename(), file.Name());
        std::error_code ignored;
        std::filesystem::remove_all(file.Name() + ".dir", ignored);
    }
    // Once a save succeeds, the document names the new file.
    TempFile file, renamed;
    file.Write(Project);
    TMz_XmlDocument doc;
    doc.loadFromFile(file.Name());
    doc.saveToFile(renamed.Name(), true);
    EXPECT_EQ(doc.filename(), renamed.Name());
    EXPECT_EQ(renamed.Read(), Project);
}

TEST(XmlDocument, DeepNestingFailsCleanly) {
    std::string ok = "<?xml?>", deep = "<?xml?>";
    for (int i = 0; i < TMz_XmlDocument::MaxDepth; ++i)
        ok += "<a>";
    for (int i = 0; i < TMz_XmlDocument::MaxDepth; ++i)
        ok += "</a>";
    TMz_XmlDocument doc;
    EXPECT_NO_THROW(doc.loadFromString(ok));
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_EQ(Message(deep), "elements nested deeper than 256 levels [\"\" at 776]");
}

// A declaration may name an 8-bit encoding: the text is decoded with it, kept as UTF-8 and saved as UTF-8
// with a declaration saying so. The bytes are the code pages' own (as Python's codecs give them); a
// byte-order mark wins over the declaration, and UTF-8, UTF-16 and US-ASCII leave the text to UTF-8.
TEST(XmlDocument, DeclaredEightBitEncodingsAreDecoded) {
    struct Case {
        const char *encoding;
        std::string bytes; // the text in that encoding
        const char *utf8;
    };
    const Case cases[] = {
        {"ISO-8859-1",
         "Gr\xFC\xDF"
         "e \xA9",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xC2\xA9"},
        {"latin1", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        {"windows-1252", "\x80 \x93q\x94 \xFC", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC3\xBC"},
        {"Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"iso-8859-5", "\xBF\xE0\xD8\xD2\xD5\xE2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"ISO-8859-7", "\xE1\xE2\xE3", "\xCE\xB1\xCE\xB2\xCE\xB3"},
    };
    for (const Case &c : cases) {
        for (const char quote : {'"', '\''}) {
            SCOPED_TRACE(std::string(c.encoding) + quote);
            const std::string q(1, quote);
            const std::string text = "<?xml version=" + q + "1.0" + q + " encoding=" + q + c.encoding + q +
                                     "?>\n<a t=\"" + c.bytes + "\">" + c.bytes + "<b/>" + c.bytes + "</a>";
            TMz_XmlDocument doc;
            doc.loadFromString(text);
            TMz_XmlElement *a = Root(doc)->find("a");
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->getAttributeRaw("t"), c.utf8);
            EXPECT_EQ(a->getRawValue(), std::string(c.utf8) + c.utf8);
            EXPECT_EQ(Root(doc)->getAttributeRaw("encoding"), c.encoding); // the tree keeps what was read
            const std::string saved = doc.saveToString(false);
            const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
            EXPECT_EQ(saved.substr(0, declaration.size()), declaration);
            TMz_XmlDocument again;
            again.loadFromString(saved);
            EXPECT_EQ(Root(again)->find("a")->getAttributeRaw("t"), c.utf8);
        }
    }
    // Past the first block of the reader, and from a file.
    std::string big = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>";
    for (int i = 0; i < 3000; ++i)
        big += "<b t=\"\xE9\">\xFC</b>";
    big += "</a>";
    TempFile file;
    file.Write(big);
    TMz_XmlDocument latin;
    latin.loadFromFile(file.Name());
    TMz_XmlElement *a = Root(latin)->find("a");
    ASSERT_EQ(a->nodes()->Count(), 3000u);
    EXPECT_EQ((*a->nodes())[2999]->getAttributeRaw("t"), "\xC3\xA9");
    EXPECT_EQ((*a->nodes())[2999]->getRawValue(), "\xC3\xBC");

    // A UTF-8 mark wins over the declaration; UTF-8, UTF-16 without a mark and US-ASCII read as UTF-8, and so
    // does a declaration that only holds the word in another pseudo-attribute's value.
    for (const char *text : {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
                             "<?xml version=\"1.0\" note=\" encoding='latin1'\"?><a>\xC3\xA9</a>",
                             "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>",
                             "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA9</a>",
                             "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xC3\xA9</a>"}) {
        SCOPED_TRACE(text);
        TMz_XmlDocument doc;
        doc.loadFromString(text);
        EXPECT_EQ(Root(doc)->find("a")->getRawValue(), "\xC3\xA9");
    }
}

// The whole declaration is read for its encoding, however far into the file its name comes: past the first
// block of blanks the name is still found, taken or refused; a declaration without its "?>" within the
// longest one read is refused by name, unless its encoding came first. The Latin-1 bytes and their UTF-8
// are Python's codecs' ("Grüße, café ©").
TEST(XmlDocument, AnEncodingNamedFarIntoTheDeclarationIsRead) {
    const std::string latin1 = "Gr\xFC\xDF" "e, caf\xE9 \xA9", utf8 = "Gr\xC3\xBC\xC3\x9F" "e, caf\xC3\xA9 \xC2\xA9";
    const std::string blanks(1000, ' '), far(70000, ' '), longName(500, 'Q');
    const std::string limit = std::to_string(TMz_XmlDocument::MaxDeclarationSize);
    struct Case {
        const char *name;
        std::string text;
        const char *value;   // the element's text as UTF-8, when the text loads
        std::string message; // the error, when it does not (the file it names follows)
    };
    const Case cases[] = {
        {"ISO-8859-1 after blanks", "<?xml version=\"1.0\"" + blanks + "encoding=\"ISO-8859-1\"?><r>" + latin1 + "</r>",
         utf8.c_str(), ""},
        {"ISO-8859-1, blanks before ?>", "<?xml version=\"1.0\" encoding='latin1'" + far + "?><r>" + latin1 + "</r>",
         utf8.c_str(), ""},
        {"ISO-2022-JP after blanks",
         "<?xml version='1.0'" + blanks + "encoding='ISO-2022-JP'?><r>\x1B$B$\"\x1B(B</r>", nullptr,
         "encoding ISO-2022-JP is not supported"},
        {"unknown long name after blanks", "<?xml version=\"1.0\"" + blanks + "encoding=\"" + longName + "\"?><r/>",
         nullptr, "encoding " + longName + " is not supported"},
        {"declaration without end", "<?xml version=\"1.0\"" + far + "encoding=\"ISO-8859-1\"?><r>" + latin1 + "</r>",
         nullptr, "the xml declaration runs past " + limit + " bytes without its \"?>\""},
        {"unclosed name past the limit", "<?xml version=\"1.0\" encoding=\"" + far + "\"?><r/>", nullptr,
         "the xml declaration runs past " + limit + " bytes without its \"?>\""},
    };
    for (const Case &c : cases) {
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromFile ? " (file)" : " (string)"));
            TMz_XmlDocument doc;
            TempFile file;
            file.Write(c.text);
            try {
                if (fromFile)
                    doc.loadFromFile(file.Name());
                else
                    doc.loadFromString(c.text);
                if (!c.value) {
                    ADD_FAILURE() << "loaded";
                    continue;
                }
                EXPECT_EQ(Root(doc)->find("r")->getRawValue(), c.value);
                // Saved as UTF-8, the text is what was read.
                const std::string saved = doc.saveToString(false);
                EXPECT_NE(saved.find("<r>" + std::string(c.value) + "</r>"), saved.npos) << saved;
            } catch (const EMz_XmlParseError &e) {
                EXPECT_EQ(c.value, nullptr) << e.what();
                EXPECT_EQ(std::string(e.what()), c.message + " [\"" + (fromFile ? file.Name() : "") + "\" at 0]");
                EXPECT_EQ(doc.root(), nullptr);
            }
        }
    }
}

// A DOCTYPE declaration with an internal subset keeps the subset in its value: the ">" of the markup
// declarations, quoted literals, comments and processing instructions in it do not end it.
TEST(XmlDocument, DoctypeWithAnInternalSubset) {
    const std::string subset = "[\n<!ENTITY gt2 \">>\">\n<!-- a comment's \"> -->\n<?pi ]> ?>\n"
                               "<!ATTLIST r a CDATA '>'>\n<!ELEMENT r ANY>\n]";
    for (const std::string &before : {std::string("<?xml version=\"1.0\"?>"), std::string()}) {
        SCOPED_TRACE(before);
        TMz_XmlDocument doc;
        doc.loadFromString(before + "<!DOCTYPE r SYSTEM \"r>.dtd\" " + subset + " >\n<r a=\"1\"><s/></r>");
        TMz_XmlElement *doctype = Root(doc)->find("DOCTYPE");
        ASSERT_NE(doctype, nullptr);
        EXPECT_EQ(doctype->getRawValue(), " r SYSTEM \"r>.dtd\" " + subset + " ");
        TMz_XmlElement *r = Root(doc)->find("r");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->getAttributeRaw("a"), "1");
        EXPECT_NE(r->find("s"), nullptr);
    }
    // Cut inside the subset, it fails as an unclosed declaration does.
    EXPECT_EQ(Message("<?xml?><!DOCTYPE r [<!ELEMENT r ANY>"),
              "invalid character found - \">\" expected [\"\" at 37]");
}

// Names of elements and attributes may hold letters of any script; they are kept and saved as UTF-8.
TEST(XmlDocument, NamesBeyondAscii) {
    const std::string text =
        "<?xml version=\"1.0\"?><gr\xC3\xB6\xC3\x9F"
        "e ma\xC3\x9F=\"1\" "
        "xmlns:\xC3\xA9=\"u\"><\xC3\xA9:\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF \xC3\xA9:x=\"2\"/>"
        "</gr\xC3\xB6\xC3\x9F"
        "e>";
    TMz_XmlDocument doc;
    doc.loadFromString(text);
    TMz_XmlElement *top = Root(doc)->find("gr\xC3\xB6\xC3\x9F"
                                          "e");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->getAttributeRaw("ma\xC3\x9F"), "1");
    TMz_XmlElement *data = top->find("\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getQualifiedName(), "\xC3\xA9:\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF");
    EXPECT_EQ(data->getAttributeRaw("\xC3\xA9:x"), "2");
    const std::string saved = doc.saveToString(false);
    TMz_XmlDocument again;
    again.loadFromString(saved);
    EXPECT_EQ(again.saveToString(false), saved);
    // Another parser reads the same names.
    TempFile file;
    file.Write(saved);
    EXPECT_EQ(Python("import sys, xml.etree.ElementTree as T\n"
                     "a = T.parse(sys.argv[1]).getroot()\n"
                     "print(a.tag, sorted(a.attrib.items()), a[0].tag, sorted(a[0].attrib.items()))\n",
                     file.Name()),
              "gr\xC3\xB6\xC3\x9F"
              "e [('ma\xC3\x9F', '1')] {u}\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF [('{u}x', '2')]\n");
}

// Names of every length up to past the parser's short buffer, with and without a prefix, some running on
// beyond ASCII, at every alignment to the reader's decoding blocks: each reads whole and saves as it was.
TEST(XmlDocument, TextsAndValuesOfEveryLengthReadWhole) {
    // Around sixteen units, with blanks and control characters at the ends (units up to 0x20 are trimmed
    // from texts) and characters beyond ASCII at either end; each in the middle of a document and last in
    // one, where less than a block of the text follows it.
    struct Case {
        std::string text, expectedText, value, expectedValue;
    };
    const std::vector<Case> cases = {
        {"a", "a", "", ""},
        {"seven!!", "seven!!", "seven!!", "seven!!"},
        {"eight!!!", "eight!!!", "eight!!!", "eight!!!"},
        {" \tsix ch\n", "six ch", "seven 7", "seven 7"},
        {" \t0.25\r\n ", "0.25", "v", "v"},
        {"fifteen chars!!", "fifteen chars!!", "fifteen chars!!", "fifteen chars!!"},
        {"sixteen chars!!!", "sixteen chars!!!", "sixteen chars!!!", "sixteen chars!!!"},
        {"seventeen chars!!", "seventeen chars!!", "seventeen  chars!", "seventeen  chars!"},
        {"\x01x y\x1F", "x y", "it's", "it's"},
        {"caf\xC3\xA9 1", "caf\xC3\xA9 1", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"fourteen chars\xE2\x82\xAC", "fourteen chars\xE2\x82\xAC", "fourteen chars\xE2\x82\xAC",
         "fourteen chars\xE2\x82\xAC"},
        {"  x\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t", "x", " 1 ", " 1 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char quote = c.value.find('\'') == std::string::npos ? '\'' : '"';
        const std::string element = std::string("<t v=") + quote + c.value + quote + ">" + c.text + "</t>";
        for (const std::string &text :
             {"<?xml?><r>" + element + "<z a=\"0123456789abcdef\"/></r>", "<?xml?>" + element}) {
            TMz_XmlDocument doc;
            doc.loadFromString(text);
            TMz_XmlElement *t = Root(doc)->find("r") ? Root(doc)->find("r")->find("t") : Root(doc)->find("t");
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->getRawValue(), c.expectedText);
            EXPECT_EQ(t->getAttributeRaw("v"), c.expectedValue);
        }
    }
}

TEST(XmlDocument, NamesOfEveryLengthReadWhole) {
    const std::string pieces = "q9_.-Zk";
    auto name = [&](int length, int seed) {
        std::string s(1, "nmK_"[seed % 4]);
        for (int i = 1; i < length; ++i)
            s += pieces[static_cast<size_t>((i * 3 + seed) % 7)];
        return s;
    };
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r xmlns:p=\"u\">";
    std::vector<std::pair<std::string, std::string>> expected; // qualified element name, attribute name
    for (int i = 0; i < 900; ++i) {
        std::string element = name(1 + i % 41, i);
        if (i % 5 == 0)
            element += "\xC3\xA9" + name(1 + i % 3, i + 1); // runs on beyond ASCII
        if (i % 3 == 0)
            element = (i % 2 ? name(1 + i % 35, i + 2) : std::string("p")) + ":" + element;
        std::string attribute = name(1 + (i * 7) % 37, i + 3);
        if (i % 4 == 1)
            attribute = "p:" + attribute;
        if (element.find(':') != std::string::npos && element.compare(0, 2, "p:") != 0)
            text += "<" + element + " xmlns:" + element.substr(0, element.find(':')) + "=\"v\" " + attribute +
                    "=\"" + std::to_string(i) + "\" />";
        else
            text += "<" + element + " " + attribute + "=\"" + std::to_string(i) + "\" />";
        expected.emplace_back(element, attribute);
    }
    text += "</r>";
    ASSERT_GT(text.size(), 8u * 4096u); // across many decoding blocks

    TMz_XmlDocument doc;
    doc.loadFromString(text);
    const TMz_XmlNodes &items = *Root(doc)->find("r")->nodes();
    ASSERT_EQ(items.Count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->getQualifiedName(), expected[i].first);
        EXPECT_EQ(items[i]->getAttributeRaw(expected[i].second), std::to_string(i));
    }
    EXPECT_EQ(doc.saveToString(false), text);
    sys::TStringStream stream(text);
    TMz_XmlDocument fromStream;
    fromStream.loadFromStream(stream);
    EXPECT_EQ(fromStream.saveToString(false), text);
}

// A stylesheet instruction after the declaration is not a second declaration: it is a node of the document,
// read with its pseudo-attributes and written back where it stood, by either parser (a hook takes the
// character reader's). A second declaration is still refused, and an instruction must end with "?>".
TEST(XmlDocument, AStylesheetInstructionAfterTheDeclarationIsANode) {
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                             "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\r\n"
                             "<r>\r\n"
                             "\t<?xml-stylesheet href=\"inner.css\"?>\r\n"
                             "</r>\r\n";
    for (const bool hook : {false, true}) {
        SCOPED_TRACE(hook ? "character reader" : "bytes");
        auto prepare = [hook](TMz_XmlDocument &doc) {
            if (hook)
                doc.setOnCreateNode([](TMz_XmlDocument &, TMz_StreamReader &, TMz_XmlNode *, std::string_view,
                                       std::string_view, TMz_XmlNodeKind, TMz_XmlNode *&) {});
        };
        TMz_XmlDocument doc;
        prepare(doc);
        doc.loadFromString(text);
        TMz_XmlElement *root = Root(doc);
        ASSERT_EQ(root->nodes()->Count(), 2u);
        TMz_XmlElement *instruction = (*root->nodes())[0];
        EXPECT_EQ(instruction->kind(), mzStylesheet);
        EXPECT_EQ(instruction->name(), "xml-stylesheet");
        EXPECT_EQ(instruction->getAttributeRaw("href"), "s.xsl");
        EXPECT_EQ(instruction->getAttributeRaw("type"), "text/xsl");
        EXPECT_EQ(root->find("r")->find("xml-stylesheet")->getAttributeRaw("href"), "inner.css");
        EXPECT_EQ(doc.saveToString(true), text);

        EXPECT_EQ(Message("<?xml?><?xml-stylesheet href=\"a\"?><?xml?>", prepare),
                  "xml header already exist [\"\" at 39]");
        EXPECT_EQ(Message("<?xml?><r><?xml-stylesheet href=\"a\"></r>", prepare),
                  "processing instruction \"xml-stylesheet\" not closed by \"?>\" [\"\" at 36]");
    }
}

// Data that end inside the declaration are refused, naming it and where the data end, by either parser:
// what should have followed it may be missing. A declaration closed with nothing behind it still loads.
TEST(XmlDocument, DataEndingInsideTheDeclarationAreRefused) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"",
         "the data end inside the \"<?xml\" declaration, before its \"?>\" [\"\" at 19]"},
        {"<?xml", "the data end inside the \"<?xml\" declaration, before its \"?>\" [\"\" at 5]"},
        {"<?xml version='1.0' encoding='UTF-8' ",
         "the data end inside the \"<?xml\" declaration, before its \"?>\" [\"\" at 37]"},
        {"<?xml-stylesheet href=\"a.css\"",
         "the data end inside the \"<?xml-stylesheet\" declaration, before its \"?>\" [\"\" at 29]"},
        {"<?xml version=\"1.0\"?>", "(loaded)"},
    };
    for (const bool hook : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text + (hook ? " (character reader)" : " (bytes)"));
            EXPECT_EQ(Message(c.text,
                              [hook](TMz_XmlDocument &doc) {
                                  if (hook)
                                      doc.setOnCreateNode([](TMz_XmlDocument &, TMz_StreamReader &,
                                                             TMz_XmlNode *, std::string_view,
                                                             std::string_view, TMz_XmlNodeKind,
                                                             TMz_XmlNode *&) {});
                              }),
                      c.message);
        }
}

// A pipe or a device given as a document's file is refused at once: opening a pipe waits for a writer and a
// device may never end.
TEST(XmlDocument, PipesAndDevicesAreRefusedWithoutWaiting) {
    const std::string folder =
        sys::TPath::GetTempPath() + "velmora-xml-" + sys::TPath::GetRandomFileName() + "/";
    ASSERT_TRUE(sys::ForceDirectories(folder));
    const std::string pipe = folder + "pipe.xml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string &name : {pipe, std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        TMz_XmlDocument doc;
        auto done = std::async(std::launch::async, [&] { doc.loadFromFile(name); });
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "the load waits";
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
        }
        try {
            done.get();
            ADD_FAILURE() << "loaded";
        } catch (const sys::EFOpenError &e) {
            EXPECT_EQ(e.Message(), "Cannot open file \"" + name + "\". Not a regular file");
        }
        EXPECT_EQ(doc.root(), nullptr);
    }
    sys::TDirectory::Delete(folder, true);
}
