// A document of millions of elements: the node arena takes far more blocks than a size_t has bits, so the
// growth of its blocks must stop doubling without shifting past the width. It takes a few hundred megabytes
// and some seconds, so this program runs outside the everyday suite (.ci/run).
#include "lib/xml/Velmora.Xml.Document.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(XmlLargeDocumentSlow, MillionsOfElementsUnderOneRoot) {
    constexpr int count = 2'500'000;
    std::string text = "<?xml version=\"1.0\"?><r>";
    text.reserve(static_cast<size_t>(count) * 20);
    for (int i = 0; i < count; ++i)
        text += "<i a=\"" + std::to_string(i) + "\"/>";
    text += "</r>";
    ASSERT_GT(text.size(), size_t(32) << 20);

    TMz_XmlDocument doc;
    doc.loadFromString(text);
    TMz_XmlElement *r = doc.root()->asElement()->find("r");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->nodes()->Count(), static_cast<size_t>(count));
    // Spread over the whole list, so every block the arena took is read.
    for (int i = 0; i < count; i += 99'991)
        ASSERT_EQ((*r->nodes())[static_cast<size_t>(i)]->getAttributeRaw("a"), std::to_string(i)) << i;
    EXPECT_EQ((*r->nodes())[count - 1]->getAttributeRaw("a"), std::to_string(count - 1));
    EXPECT_TRUE(r->closed());
}
