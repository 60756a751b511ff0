// Serialisation: the indented and the one-line layout, self-closing and empty nodes, the declaration's
// fixed pseudo-attributes, the storing error, and the flush that overwrites without truncating.
#include "lib/xml/Velmora.Xml.Document.h"

#include "platform/sys/Paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace velmora;

namespace {

// A small project-like tree under a declaration root.
struct Sample {
    // The constructor takes the address of doc for each node it builds, so doc must exist first;
    // declaring it ahead of the other members guarantees that.
    TMz_XmlDocument doc;
    TMz_XmlElement *shader = nullptr;

    Sample() {
        // Passing a parent to the constructor is enough to place a node under it, in construction
        // order; there is no separate add call. The root has no parent and stays outside the
        // document until setRoot takes it over.
        auto root = std::make_unique<TMz_XmlElement>(&doc, nullptr, "", "xml");
        root->setKind(mzDocument);
        shader = new TMz_XmlElement(&doc, root.get(), "", "shader");
        shader->setAttributeRaw("id", "7");
        auto *inputs = new TMz_XmlElement(&doc, shader, "", "inputs");
        auto *p = new TMz_XmlElement(&doc, inputs, "", "p");
        // The raw value goes out as it stands: both layouts below expect a<&b with no escaping.
        p->setRawValue("a<&b");
        new TMz_XmlElement(&doc, inputs, "", "empty");
        auto *code = new TMz_XmlElement(&doc, shader, "", "code");
        auto *data = new TMz_XmlElement(&doc, code, "", "CDATA");
        data->setKind(mzData);
        data->setRawValue("void main()\r\n{\r\n}");
        auto *comment = new TMz_XmlElement(&doc, code, "", "COMMENT");
        comment->setKind(mzComment);
        comment->setRawValue(" note ");
        doc.setRoot(std::move(root));
    }
};

} // namespace

TEST(XmlWriter, BeautifiedLayoutUsesTabsAndCrLf) {
    Sample s;
    // The root carries no attributes here, so version, encoding and standalone="yes" all come from
    // the writer itself.
    EXPECT_EQ(s.doc.saveToString(true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                        "<shader id=\"7\">\r\n"
                                        "\t<inputs>\r\n"
                                        "\t\t<p>a<&b</p>\r\n"
                                        "\t\t<empty />\r\n"
                                        "\t</inputs>\r\n"
                                        "\t<code>\r\n"
                                        "\t\t<![CDATA[void main()\r\n{\r\n}]]>\r\n"
                                        "\t\t<!-- note -->\r\n"
                                        "\t</code>\r\n"
                                        "</shader>\r\n");
    // Without the layout, the tabs and line breaks between nodes disappear, but the CR LF pairs
    // inside the CDATA section are content and stay.
    EXPECT_EQ(s.doc.saveToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
              "<shader id=\"7\"><inputs><p>a<&b</p><empty /></inputs>"
              "<code><![CDATA[void main()\r\n{\r\n}]]><!-- note --></code></shader>");
}

TEST(XmlWriter, NodesWithoutContentAndDeclarationAttributes) {
    TMz_XmlDocument doc;
    auto root = std::make_unique<TMz_XmlElement>(&doc, nullptr, "", "xml");
    root->setKind(mzDocument);
    // Of the attributes set on a declaration root, standalone replaces its default "yes", while an
    // unknown name such as "other" is left out of the text.
    root->setAttributeRaw("standalone", "no");
    root->setAttributeRaw("other", "dropped");
    auto *a = new TMz_XmlElement(&doc, root.get(), "n", "a");
    a->setRawValue("t");
    auto *inner = new TMz_XmlElement(&doc, a, "", "gone");
    // It is the emptied list that puts </n:a> on a line of its own below; an element that never
    // had a child, like p in Sample, closes on the line of its text.
    a->remove(inner); // the child list stays, empty
    // A namespace node made under an element is written in its start tag as xmlns:n, not among its
    // children.
    auto *ns = new TMz_XmlNamespace(&doc, a, "", "n");
    ns->setRawValue("urn:n");
    auto *empty = new TMz_XmlElement(&doc, root.get(), "", "b");
    // An empty attribute value is still written as v="", and the attribute does not stop the
    // element from closing itself.
    empty->setAttributeRaw("v", "");
    auto *data = new TMz_XmlElement(&doc, root.get(), "", "CDATA");
    // A CDATA node with no value keeps its full brackets, unlike an element, which would shrink to
    // the self-closing form.
    data->setKind(mzData);
    doc.setRoot(std::move(root));

    EXPECT_EQ(doc.saveToString(true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
                                      "<n:a xmlns:n=\"urn:n\">t\r\n"
                                      "</n:a>\r\n"
                                      "<b v=\"\" />\r\n"
                                      "<![CDATA[]]>\r\n");
}

TEST(XmlWriter, StylesheetRootWritesItsOwnAttributes) {
    TMz_XmlDocument doc;
    auto root = std::make_unique<TMz_XmlElement>(&doc, nullptr, "", "xml-stylesheet");
    root->setKind(mzStylesheet);
    root->setAttributeRaw("href", "s.css");
    doc.setRoot(std::move(root));
    // For this kind, no version, encoding or standalone is added: just the attribute set above
    // appears.
    EXPECT_EQ(doc.saveToString(false), "<?xml-stylesheet href=\"s.css\"?>");
}

TEST(XmlWriter, DoctypeCannotBeStoredAndNothingReachesTheStream) {
    TMz_XmlDocument doc;
    // Loading accepts the doctype; the call stands outside the try, so the caught error can come
    // from saving alone.
    doc.loadFromString("<?xml version=\"1.0\"?><!DOCTYPE html><a/>");
    sys::TStringStream target("previous");
    try {
        doc.saveToStream(&target, true);
        FAIL();
    } catch (const EMz_XmlStoringError &e) {
        EXPECT_STREQ(e.what(), "invalid node kind [\"\" at 0]");
    }
    // The declaration comes before the doctype in the output, yet even that has not overwritten
    // "previous" when the error is thrown.
    EXPECT_EQ(target.DataString(), "previous");
}

TEST(XmlWriter, FlushOverwritesFromTheStartWithoutTruncating) {
    sys::TStringStream target("0123456789");
    TMz_StreamWriter writer(&target, true);
    writer.indent();
    // The true asks for the current indentation, one tab here; write adds no line break, so "c"
    // follows directly after "ab".
    writer.write("ab", true);
    writer.outdent();
    writer.outdent(); // nothing left to remove
    writer.write("c", true);
    writer.flush();
    // The four characters tab, a, b, c replace "0123", and "456789" remains from the old content.
    EXPECT_EQ(target.DataString(), "\tabc456789");
    writer.flush();
    // Had the second flush repeated the text at the position the first one left, the result would
    // be "\tabc\tabc89".
    EXPECT_EQ(target.DataString(), "\tabc456789");

    // With the layout off, indent has no effect on the text: "x" alone replaces the leading tab,
    // again at the start of the stream.
    TMz_StreamWriter plain(&target, false);
    plain.indent();
    plain.write("x", true);
    plain.flush();
    EXPECT_EQ(target.DataString(), "xabc456789");
}

TEST(XmlWriter, NoRootOrNoStreamWritesNothing) {
    TMz_XmlDocument doc;
    EXPECT_EQ(doc.saveToString(true), "");
    EXPECT_TRUE(doc.saveToBytes(true).empty());
    // This document has a root, so the null stream is the sole reason nothing is written.
    Sample s;
    EXPECT_NO_THROW(s.doc.saveToStream(nullptr, true));
}

// A text of several megabytes, one value among it longer than any piece the writer gathers at a time, comes
// out whole and in order through every target: the string, the bytes, a longer stream it overwrites from
// the start, and a file.
TEST(XmlWriter, LargeTextsAreWrittenWholeToEveryTarget) {
    TMz_XmlDocument doc;
    auto root = std::make_unique<TMz_XmlElement>(&doc, nullptr, "", "xml");
    root->setKind(mzDocument);
    auto *list = new TMz_XmlElement(&doc, root.get(), "", "list");
    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<list>\r\n";
    std::string big;
    // The numbers run 0, 7, 14 and so on modulo 1000, so neighbouring lines differ and a lost or
    // shifted piece shows in the comparison.
    for (int i = 0; big.size() < 3'000'000; ++i)
        big += "line " + std::to_string(i * 7 % 1000) + "\r\n";
    for (int i = 0; i < 40'000; ++i) {
        // The prefix q is never declared in this tree; saving writes q:item all the same.
        auto *item = new TMz_XmlElement(&doc, list, i % 3 == 0 ? "q" : "", "item");
        const std::string n = std::to_string(i);
        item->setAttributeRaw("n", n);
        // 20000 % 3 is 2, so this item has no prefix and the expected text can use the plain name.
        if (i == 20'000) {
            auto *data = new TMz_XmlElement(&doc, item, "", "CDATA");
            data->setKind(mzData);
            data->setRawValue(big);
            expected += "\t<item n=\"" + n + "\">\r\n\t\t<![CDATA[" + big + "]]>\r\n\t</item>\r\n";
        } else {
            // The length cycles from 0 to 4: item 3 becomes <q:item n="3">xxx</q:item>, while item
            // 5 has an empty value and closes itself.
            item->setRawValue(std::string(static_cast<size_t>(i % 5), 'x'));
            const std::string name = i % 3 == 0 ? "q:item" : "item";
            expected += i % 5 == 0 ? "\t<" + name + " n=\"" + n + "\" />\r\n"
                                   : "\t<" + name + " n=\"" + n + "\">" + std::string(i % 5, 'x') + "</" +
                                         name + ">\r\n";
        }
    }
    expected += "</list>\r\n";
    doc.setRoot(std::move(root));

    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, each several
    // megabytes long.
    EXPECT_TRUE(doc.saveToString(true) == expected);
    const sys::TBytes bytes = doc.saveToBytes(true);
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected);
    // The five extra characters must survive, which shows that the write ends exactly at the
    // length of the text and does not truncate.
    sys::TStringStream longer(std::string(expected.size() + 5, '#'));
    doc.saveToStream(&longer, true);
    EXPECT_TRUE(longer.DataString() == expected + "#####");
    const std::string file = sys::TPath::GetTempPath() + "velmora-xml-" + sys::TPath::GetRandomFileName();
    doc.saveToFile(file, true);
    std::stringstream read;
    // Binary mode keeps each CR LF as written, and the temporary stream closes at the end of this
    // statement, before the file is removed.
    read << std::ifstream(file, std::ios::binary).rdbuf();
    std::remove(file.c_str());
    EXPECT_TRUE(read.str() == expected);
}
