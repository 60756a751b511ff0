// The node tree: building, searching and changing elements, attributes and namespace declarations, the
// typing of raw texts, and ownership (a node is destroyed exactly once, and only by what holds it).
#include "lib/xml/Velmora.Xml.Document.h"

#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class XmlNodeTest : public ::testing::Test {
protected:
    TMz_XmlDocument doc;
    std::unique_ptr<TMz_XmlElement> root = std::make_unique<TMz_XmlElement>(&doc, nullptr, "", "root");

    TMz_XmlElement *child(std::string_view prefix, std::string_view name) {
        return new TMz_XmlElement(&doc, root.get(), prefix, name);
    }
};

// An element subclass, as a caller may put into the document's element class.
class TShaderElement : public TMz_XmlElement {
    VELMORA_CLASS(TShaderElement, TMz_XmlElement, "Tests")
    using TMz_XmlElement::TMz_XmlElement;
};

} // namespace

TEST_F(XmlNodeTest, ChildrenAreFoundByLocalNameClassAndAncestry) {
    TMz_XmlElement *upper = child("", "B");
    TMz_XmlElement *prefixed = child("x", "b");
    auto *shader = new TShaderElement(&doc, root.get(), "", "shader");
    auto *deep = new TMz_XmlElement(&doc, shader, "", "p");

    ASSERT_EQ(root->nodes()->Count(), 3u);
    EXPECT_EQ(root->find("b"), prefixed); // the prefix is not compared, the letter case is
    EXPECT_EQ(root->find("B"), upper);
    EXPECT_EQ(root->find("none"), nullptr);
    EXPECT_EQ(root->find(&TShaderElement::StaticClass()), shader);
    EXPECT_EQ(root->find(&TMz_XmlElement::StaticClass()), upper);
    EXPECT_EQ(deep->searchUpwardsForNode(&TShaderElement::StaticClass()), shader);
    EXPECT_EQ(deep->searchUpwardsForNode("root"), root.get());
    EXPECT_EQ(deep->searchUpwardsForNode("p"), nullptr); // the walk starts at the parent
    EXPECT_EQ(prefixed->getQualifiedName(), "x:b");
    EXPECT_TRUE(prefixed->equals("x", "b"));
    EXPECT_FALSE(prefixed->equals("", "b"));

    std::vector<std::string> order;
    for (TMz_XmlElement *e : *root->nodes())
        order.emplace_back(e->name());
    EXPECT_EQ(order, (std::vector<std::string>{"B", "b", "shader"}));

    root->clear();
    EXPECT_EQ(root->nodes(), nullptr);
}

TEST_F(XmlNodeTest, RemoveDestroysOnlyItsOwnChildren) {
    TMz_XmlElement *a = child("", "a");
    TMz_XmlElement *b = child("", "b");
    TMz_XmlElement other(&doc, nullptr, "", "other");
    auto *foreign = new TMz_XmlElement(&doc, &other, "", "foreign");

    root->remove(foreign); // not a child here: it must stay alive in its own element
    EXPECT_EQ(other.find("foreign"), foreign);
    EXPECT_EQ(root->nodes()->Count(), 2u);

    root->remove(a);
    ASSERT_EQ(root->nodes()->Count(), 1u);
    EXPECT_EQ((*root->nodes())[0], b);

    // Destroying a child directly makes it leave its element; adding a held child moves it.
    delete b;
    EXPECT_EQ(root->nodes()->Count(), 0u);
    root->add(foreign);
    EXPECT_EQ(other.find("foreign"), nullptr);
    EXPECT_EQ(root->find("foreign"), foreign);
    EXPECT_EQ(foreign->parent(), root.get()); // the element it joins becomes its parent
}

TEST_F(XmlNodeTest, AddRefusesTheElementItselfAndItsHolders) {
    TMz_XmlElement *a = child("", "a");
    auto *b = new TMz_XmlElement(&doc, a, "", "b");
    auto *c = new TMz_XmlElement(&doc, b, "", "c");
    struct Case {
        TMz_XmlElement *to, *added;
        const char *message;
    } refused[] = {
        {a, a, "an element cannot be added as a child of itself"},
        {b, a, "an element cannot be added as a child of one of its descendants"},
        {c, a, "an element cannot be added as a child of one of its descendants"},
        {c, root.get(), "an element cannot be added as a child of one of its descendants"},
    };
    for (const Case &r : refused) {
        try {
            r.to->add(r.added);
            ADD_FAILURE() << r.added->name() << " into " << r.to->name();
        } catch (const sys::EArgumentException &e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
    // Nothing moved, and the tree is freed exactly once at the end (the sanitizer watches).
    EXPECT_EQ(root->find("a"), a);
    EXPECT_EQ(a->find("b"), b);
    EXPECT_EQ(b->find("c"), c);
    EXPECT_EQ(a->owner(), root.get());
    // A descendant may move up, which is no cycle.
    a->add(c);
    EXPECT_EQ(a->nodes()->Count(), 2u);
    EXPECT_EQ(b->nodes()->Count(), 0u);
}

TEST_F(XmlNodeTest, AttributesStoreTypedValuesAsText) {
    struct Case {
        const char *given;
        const char *stored;
        sys::TValueKind kind;
    };
    const Case cases[] = {
        {"1.50", "1.5", sys::TValueKind::Double},
        {"007", "7", sys::TValueKind::Int32},
        {"-", "-", sys::TValueKind::String},
        {"1e5", "1e5", sys::TValueKind::String},
        {"0x1F", "31", sys::TValueKind::Int32},
        {"-0X10", "-16", sys::TValueKind::Int32},
        {"true", "True", sys::TValueKind::Boolean},
        {"fALSE", "False", sys::TValueKind::Boolean},
        {"", "(empty)", sys::TValueKind::Empty},
        {"tree", "tree", sys::TValueKind::String},
        {"99999999999", "99999999999", sys::TValueKind::String},
        {"+$FF", "+$FF", sys::TValueKind::String},
        {"1.2.3", "1.2.3", sys::TValueKind::String},
        {" 5", " 5", sys::TValueKind::String},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(doc.StringToValue(c.given).Kind(), c.kind);
        root->setAttribute("v", c.given);
        EXPECT_EQ(root->getAttributeRaw("v"), c.stored);
    }

    root->setAttributeRaw("raw", "1.50");
    EXPECT_EQ(root->getAttributeRaw("raw"), "1.50");
    EXPECT_EQ(root->getAttribute("raw"), "1.5");
    root->setAttributeRaw("blank", "");
    EXPECT_EQ(root->getAttribute("blank"), "(empty)");
    EXPECT_EQ(root->getAttributeRaw("blank"), "");
    EXPECT_EQ(root->getAttribute("absent"), "");
    root->addAttribute("text", "");
    EXPECT_EQ(root->getAttributeRaw("text"), "");
}

TEST_F(XmlNodeTest, AddAttributeWritesEachKindInItsTextForm) {
    root->addAttribute("i", int32_t(-42));
    root->addAttribute("b", true);
    root->addAttribute("d", 1e20);
    root->addAttribute("small", 1e-6);
    root->addAttribute("f", 0.1f);
    root->addAttribute("s", "a:b");
    root->addAttribute("dt", sys::TValue(sys::TDateTime(sys::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0))));
    root->addAttribute("day", sys::TValue(sys::TDateTime(sys::EncodeDate(2024, 3, 5))));
    root->addAttribute("none", sys::TValue());

    EXPECT_EQ(root->getAttributeRaw("i"), "-42");
    EXPECT_EQ(root->getAttributeRaw("b"), "True");
    EXPECT_EQ(root->getAttributeRaw("d"), "1E20");
    EXPECT_EQ(root->getAttributeRaw("small"), "1E-6");
    EXPECT_EQ(root->getAttributeRaw("f"), "0.100000001490116");
    EXPECT_EQ(root->getAttributeRaw("s"), "a:b");
    EXPECT_EQ(root->findAttribute("s")->name(), "s"); // no split for addAttribute
    EXPECT_EQ(root->getAttributeRaw("dt"), "3/5/2024 2:07:09 PM");
    EXPECT_EQ(root->getAttributeRaw("day"), "3/5/2024");
    EXPECT_EQ(root->getAttributeRaw("none"), "(empty)");

    root->addAttribute("i", int32_t(7)); // an existing attribute takes the new value
    EXPECT_EQ(root->attributes()->Count(), 9u);
    EXPECT_EQ(root->getAttributeRaw("i"), "7");
}

TEST_F(XmlNodeTest, TypedGettersConvertOrReportAbsence) {
    root->setAttributeRaw("n", "12");
    root->setAttributeRaw("x", "2.5");
    root->setAttributeRaw("comma", "1,5");
    root->setAttributeRaw("flag", "TRUE");
    root->setAttributeRaw("word", "abc");
    root->setAttributeRaw("empty", "");

    int32_t i = -1;
    EXPECT_TRUE(root->getAttribute("n", i));
    EXPECT_EQ(i, 12);
    EXPECT_FALSE(root->getAttribute("missing", i));
    EXPECT_EQ(i, 0);
    EXPECT_THROW(root->getAttribute("word", i), sys::EInvalidCast);

    double d = -1;
    EXPECT_TRUE(root->getAttribute("x", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(root->getAttribute("n", d));
    EXPECT_EQ(d, 12.0);
    EXPECT_TRUE(root->getAttribute("comma", d)); // a decimal comma reads as a point
    EXPECT_EQ(d, 1.5);
    EXPECT_FALSE(root->getAttribute("word", d));
    EXPECT_FALSE(root->getAttribute("flag", d));
    EXPECT_FALSE(root->getAttribute("empty", d));

    bool b = false;
    EXPECT_TRUE(root->getAttribute("flag", b));
    EXPECT_TRUE(b);
    float f = 0;
    EXPECT_TRUE(root->getAttribute("x", f));
    EXPECT_EQ(f, 2.5f);
    std::string s = "x";
    EXPECT_TRUE(root->getAttribute("empty", s));
    EXPECT_EQ(s, ""); // the value's own conversion, not its "(empty)" text form
    EXPECT_TRUE(root->getAttribute("x", s));
    EXPECT_EQ(s, "2.5");
    sys::TValue v;
    EXPECT_FALSE(root->getAttribute("missing", v));
    EXPECT_TRUE(v.IsEmpty());
}

TEST_F(XmlNodeTest, NewAttributeNamesSplitAtTheColon) {
    root->setAttribute(":b", "1");
    EXPECT_EQ(root->findAttribute("b")->namespacePrefix(), "");
    root->setAttribute("a:b:c", "2");
    TMz_XmlAttribute *abc = root->findAttribute("a:b");
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(abc->namespacePrefix(), "a");
    EXPECT_EQ(abc->name(), "b");

    try {
        root->setAttributeRaw("a:", "x");
        FAIL();
    } catch (const EMz_XmlParseError &e) {
        EXPECT_STREQ(e.what(), "invalid attribute name - incomplete namespace declaration [\"\" at 0]");
    }
}

TEST_F(XmlNodeTest, NamespacesAreInScopeDownTheTree) {
    auto *ns = new TMz_XmlNamespace(&doc, root.get(), "", "x");
    ns->setRawValue("urn:x");
    TMz_XmlElement *a = child("x", "a");
    auto *attr = new TMz_XmlAttribute(&doc, a, "x", "y");

    EXPECT_EQ(root->getNamespace("x"), ns);
    EXPECT_EQ(root->findAttribute("xmlns:x"), ns); // a declaration also stands among the attributes
    EXPECT_EQ(root->findAttribute("x"), nullptr);
    EXPECT_TRUE(a->defined("x"));
    EXPECT_TRUE(attr->defined("x"));
    EXPECT_FALSE(a->defined("z"));
    EXPECT_TRUE(ns->defined("x"));

    std::unique_ptr<TMz_XmlNamespace> taken = root->removeNamespace(ns);
    EXPECT_EQ(taken, nullptr); // still held by the attribute map
    EXPECT_FALSE(a->defined("x"));
    taken = std::unique_ptr<TMz_XmlNamespace>(
        static_cast<TMz_XmlNamespace *>(root->removeAttribute(ns).release()));
    EXPECT_EQ(taken.get(), ns); // now the caller owns it
    EXPECT_EQ(root->attributes()->Count(), 0u);
}

TEST_F(XmlNodeTest, DeclarationsAndAttributesAreDestroyedOnce) {
    // Run under the address sanitizer: every path below must free each node exactly once.
    // The declaration of x and an attribute named x stand side by side.
    auto *x = new TMz_XmlNamespace(&doc, root.get(), "", "x");
    new TMz_XmlAttribute(&doc, root.get(), "", "x");
    EXPECT_EQ(root->getNamespace("x"), x);
    EXPECT_EQ(root->findAttribute("xmlns:x"), x);
    EXPECT_EQ(root->findAttribute("x")->kind(), mzAttribute);
    EXPECT_EQ(root->attributes()->Count(), 2u);
    // A second declaration of x replaces the first in both maps.
    auto *again = new TMz_XmlNamespace(&doc, root.get(), "", "x");
    EXPECT_EQ(root->getNamespace("x"), again);
    EXPECT_EQ(root->findAttribute("xmlns:x"), again);
    EXPECT_EQ(root->attributes()->Count(), 2u);

    new TMz_XmlNamespace(&doc, root.get(), "", "y");
    root->clearAttributes();
    EXPECT_EQ(root->getNamespace("y"), nullptr);
    EXPECT_EQ(root->getNamespace("x"), nullptr);

    auto *z = new TMz_XmlNamespace(&doc, root.get(), "", "z");
    delete z; // leaves both maps
    EXPECT_EQ(root->getNamespace("z"), nullptr);
    EXPECT_EQ(root->findAttribute("z"), nullptr);

    new TMz_XmlNamespace(&doc, root.get(), "", "w");
    std::unique_ptr<TMz_XmlAttribute> removed = root->removeAttribute(root->findAttribute("xmlns:w"));
    EXPECT_EQ(removed, nullptr);
    root.reset();
}

TEST_F(XmlNodeTest, ManyAttributesStayFindable) {
    for (int i = 0; i < 100; ++i)
        root->setAttributeRaw("p:a" + std::to_string(i), std::to_string(i));
    root->setAttributeRaw("p:a50", "again");
    EXPECT_EQ(root->attributes()->Count(), 100u);
    EXPECT_EQ(root->getAttributeRaw("p:a50"), "again");
    EXPECT_EQ(root->getAttributeRaw("p:a99"), "99");
    delete root->findAttribute("p:a7");
    EXPECT_EQ(root->findAttribute("p:a7"), nullptr);
    EXPECT_EQ(root->attributes()->Count(), 99u);
}

// A node moved within its document takes the element it joins as its parent: the one it left may be destroyed
// at once, and asking upwards afterwards must reach only living elements (the sanitizer build sees a read of
// the old parent).
TEST(XmlNodeLifetime, AMovedNodeAsksOnlyItsNewParent) {
    TMz_XmlDocument doc;
    doc.loadFromString("<?xml?><a xmlns:p=\"urn:p\"><b p:k=\"1\"><p:c/></b><d/></a>");
    TMz_XmlElement *a = doc.root()->asElement()->find("a");
    TMz_XmlElement *b = a->find("b");
    TMz_XmlElement *c = b->find("c");
    TMz_XmlElement *d = a->find("d");
    TMz_XmlAttribute *k = b->findAttribute("p:k");
    d->add(c);
    d->addAttribute(k);
    EXPECT_EQ(c->parent(), d);
    EXPECT_EQ(k->parent(), d);
    a->remove(b);
    EXPECT_EQ(c->searchUpwardsForNode("a"), a);
    EXPECT_EQ(c->searchUpwardsForNode("b"), nullptr);
    EXPECT_TRUE(c->defined("p"));
    EXPECT_FALSE(c->defined("q"));
    EXPECT_TRUE(k->defined("p"));
    EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                       "<a xmlns:p=\"urn:p\"><d p:k=\"1\"><p:c /></d></a>");
}

// Nodes made for a document but kept outside its tree, and the nodes they hold, forget the document when it
// goes first: typing a value then reads en-US, not the freed document's decimal comma.
TEST(XmlNodeLifetime, NodesOutsideTheTreeForgetADocumentThatIsGone) {
    auto doc = std::make_unique<TMz_XmlDocument>();
    doc->loadFromString("<?xml?><a><b v=\"2.5\"/></a>");
    doc->setFormat({','});
    auto element = std::make_unique<TMz_XmlElement>(doc.get(), nullptr, "", "e");
    element->setAttributeRaw("v", "1.5");
    auto *child = new TMz_XmlElement(doc.get(), element.get(), "", "child");
    TMz_XmlElement *moved = doc->root()->asElement()->find("a")->find("b");
    element->add(moved);
    auto attribute = std::make_unique<TMz_XmlAttribute>(doc.get(), nullptr, "", "lone");
    attribute->setRawValue("0.5");
    // One made outside and then put in the tree goes with the tree.
    doc->root()->asElement()->add(new TMz_XmlElement(doc.get(), nullptr, "", "joined"));
    EXPECT_EQ(element->findAttribute("v")->getValue().Kind(), sys::TValueKind::String) << "read with ','";

    doc.reset();
    for (const TMz_XmlNode *node :
         {static_cast<TMz_XmlNode *>(element.get()), static_cast<TMz_XmlNode *>(child),
          static_cast<TMz_XmlNode *>(moved), static_cast<TMz_XmlNode *>(attribute.get()),
          static_cast<TMz_XmlNode *>(element->findAttribute("v"))})
        EXPECT_EQ(node->document(), nullptr) << node->name();
    EXPECT_EQ(element->findAttribute("v")->getValue().AsDouble(), 1.5);
    EXPECT_EQ(moved->findAttribute("v")->getValue().AsDouble(), 2.5);
    EXPECT_EQ(attribute->getValue().AsDouble(), 0.5);
    EXPECT_EQ(child->parent(), element.get());
}
