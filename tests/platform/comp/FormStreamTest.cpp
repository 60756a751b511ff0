// Form streams: a tree with every kind of value written to the exact text and read back, what defaults,
// stored flags and sub-components leave out, the loading state and reference fix-up, and the bad-input
// table (a clear error naming the line, and nothing left behind).
#include "Widgets.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

using namespace fmx;
using namespace velmora::test;

namespace {

using Owned = std::unique_ptr<TComponent, TComponentDeleter>;

// The item class of both Labels and Extras. Each collection is constructed with this class and
// makes its own items, so the text needs no class name for them and the fixture does not register
// it.
class TLabelItem : public TCollectionItem {
    VELMORA_CLASS(TLabelItem, TCollectionItem, "Test.Forms")
    explicit TLabelItem(TCollection *c) : TCollectionItem(c) {}
    std::string Text;
    // Must agree with the default declared in PublishProperties. The writer omits a Size of 10 and
    // the reader then leaves this initial value alone, so with another number here an omitted Size
    // would come back changed.
    int32_t Size = 10;
    static void PublishProperties(TPropertyPublisher<TLabelItem> &p) {
        p.String(
            "Text", [](const TLabelItem &i) { return i.Text; },
            [](TLabelItem &i, const std::string &v) { i.Text = v; });
        p.Integer(
             "Size", [](const TLabelItem &i) { return i.Size; }, [](TLabelItem &i, int32_t v) { i.Size = v; })
            .SetDefault("10");
    }
};

// Counts its live instances, so a failed read can be seen to leave none behind.
inline int gLiveGadgets = 0;

// A widget with a collection, defaults, a stored condition, a sub-component, defined and binary data, and
// a record of what Loaded saw.
class TGadget : public TWidget {
    VELMORA_CLASS(TGadget, TWidget, "Test.Forms")
    explicit TGadget(TComponent *owner) : TWidget(owner), Labels(this, TLabelItem::StaticClass()) {
        ++gLiveGadgets;
        // Owned by the gadget, so it is freed with it and counts in ComponentCount. It exists
        // before any property is read, which lets dotted names such as Helper.Count find their
        // target.
        Helper = new TWidget(this);
        Helper->SetName("Helper");
        // With this mark the writer puts Helper's values among the gadget's own properties, as in
        // Helper.Count = 9, and not in a nested object.
        Helper->SetSubComponent(true);
    }
    ~TGadget() override { --gLiveGadgets; }

    TOwnedCollection Labels;
    TWidget *Helper;
    int32_t Hidden = 0;
    std::string Notes;
    std::string Blob;
    std::unique_ptr<TOwnedCollection> Extras;
    bool LoadingSeenInSetter = false;
    std::string LinkAtLoaded = "(not loaded)";

    void Loaded() override {
        TWidget::Loaded();
        LinkAtLoaded = Link ? Link->Name() : "";
    }
    // Serves reading and writing alike: the first lambda reads, the second writes, and the last
    // argument tells the writer whether there is anything to store. The order of the calls is the
    // order in the text, so Notes, Extras and Blob follow the published properties in kGolden.
    void DefineProperties(TFiler &filer) override {
        TWidget::DefineProperties(filer);
        filer.DefineProperty(
            "Notes", [this](TReader &r) { Notes = r.ReadString(); },
            [this](TWriter &w) { w.WriteString(Notes); }, !Notes.empty());
        // A collection that exists only when asked for, stored whenever it exists.
        filer.DefineProperty(
            "Extras",
            [this](TReader &r) {
                if (!Extras)
                    Extras = std::make_unique<TOwnedCollection>(this, TLabelItem::StaticClass());
                r.ReadCollection(*Extras);
            },
            [this](TWriter &w) { w.WriteCollection(*Extras); }, Extras != nullptr);
        filer.DefineBinaryProperty(
            "Blob",
            [this](sys::TStream &s) {
                // The string must be sized before the read, because ReadBuffer copies straight
                // into its storage. The stream holds the decoded bytes, so 00FF10 gives a size of
                // 3, and zero bytes survive.
                Blob.resize(static_cast<std::size_t>(s.Size()));
                s.ReadBuffer(Blob.data(), s.Size());
            },
            [this](sys::TStream &s) { s.WriteBuffer(Blob.data(), static_cast<int64_t>(Blob.size())); },
            !Blob.empty());
    }

    // These come after the inherited properties, in this order, as kGolden expects. Labels and
    // Helper have no setter: the reader fills the existing objects in place, and the const_cast
    // gives it a changeable collection through a getter that takes a const gadget.
    static void PublishProperties(TPropertyPublisher<TGadget> &p) {
        p.template Class<TOwnedCollection>(
            "Labels", [](const TGadget &g) { return const_cast<TOwnedCollection *>(&g.Labels); });
        p.template Class<TWidget>("Helper", [](const TGadget &g) { return g.Helper; });
        p.Integer(
             "Hidden", [](const TGadget &g) { return g.Hidden; },
             [](TGadget &g, int32_t v) {
                 g.Hidden = v;
                 g.LoadingSeenInSetter = g.ComponentState().Contains(csLoading);
             })
            .SetStored([](const TPersistent &o) { return static_cast<const TGadget &>(o).Hidden >= 0; });
    }
};

// The text names classes as plain strings, so the reader can create an object only if its class is
// registered. Each test registers the three classes and takes them out again, so none stays in the
// registry for later tests.
class FormStream : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterClasses({&TWidget::StaticClass(), &TFancyWidget::StaticClass(), &TGadget::StaticClass()});
    }
    void TearDown() override {
        UnRegisterClasses({&TWidget::StaticClass(), &TFancyWidget::StaticClass(), &TGadget::StaticClass()});
    }
};

// The exact text BuildTree must produce. Within an object come the published properties, the
// defined data and then the child objects. A value without a default is written even when zero, as
// in Big = 0, whereas a default Tag and a null Link are omitted. In Root's Caption the single
// quote is doubled and the line feed becomes #10. The 73 letters of First's caption are split into
// pieces of 64 and 9.
const char *const kGolden = R"(object Root: TGadget
  Tag = 5
  Count = 3
  Big = 0
  Ratio = 0.1
  Scale = 1
  Visible = True
  Caption = 'It''s a "test"'#10'second line, été'
  Shade = Dark
  Flags = [A,C]
  Position = (1,-2.5,300)
  Link = Second
  Finish.Level = 7
  Labels = <
    item
      Text = 'one'
    end
    item
      Text = 'two'
      Size = 12
    end>
  Helper.Count = 9
  Helper.Big = 0
  Helper.Ratio = 0
  Helper.Scale = 1
  Helper.Visible = True
  Helper.Caption = ''
  Helper.Shade = Light
  Helper.Flags = []
  Helper.Position = (0,0,0)
  Helper.Finish.Level = 0
  Hidden = 4
  Notes = 'defined'
  Extras = <
    item
      Text = 'spare'
      Size = 1
    end>
  Blob = {
    00FF10}
  object First: TWidget
    Count = 0
    Big = -9000000000
    Ratio = 0
    Scale = 1
    Visible = False
    Caption =
      'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
      'aaaaaaaaa'
    Shade = Light
    Flags = []
    Position = (0,0,0)
    Finish.Level = 0
    object Second: TWidget
      Count = 0
      Big = 0
      Ratio = 0
      Scale = 1
      Visible = True
      Caption = ''
      Shade = Light
      Flags = []
      Position = (0,0,0)
      Link = Root
      Finish.Level = 0
    end
  end
end
)";

// Ownership and parentage differ here: root owns First, Second and Scratch, while Second's parent
// is First. The objects nest in the text by parent, yet FindComponent on root finds both by name.
// The caller's owner frees the whole tree.
TGadget *BuildTree(TComponent *owner) {
    auto *root = new TGadget(owner);
    root->SetName("Root");
    root->SetTag(5);
    root->Count = 3;
    root->Ratio = 0.1;
    root->Caption = "It's a \"test\"\nsecond line, \xC3\xA9t\xC3\xA9";
    root->Shade = TShade::Dark;
    root->Flags = {flA, flC};
    root->Position = {1, -2.5f, 300};
    root->Finish->Level = 7;
    static_cast<TLabelItem *>(root->Labels.Add())->Text = "one";
    auto *two = static_cast<TLabelItem *>(root->Labels.Add());
    two->Text = "two";
    two->Size = 12;
    root->Helper->Count = 9;
    root->Hidden = 4;
    root->Notes = "defined";
    root->Extras = std::make_unique<TOwnedCollection>(root, TLabelItem::StaticClass());
    auto *spare = static_cast<TLabelItem *>(root->Extras->Add());
    spare->Text = "spare";
    spare->Size = 1;
    // The length is given explicitly because the first byte is zero; without it the string would
    // be empty and no Blob would be written.
    root->Blob = std::string("\x00\xFF\x10", 3);
    auto *first = new TWidget(root);
    first->SetName("First");
    first->SetParent(root);
    first->Big = -9000000000;
    first->Ratio = 0;
    first->Visible = false;
    first->Caption = std::string(73, 'a');
    auto *second = new TWidget(root);
    second->SetName("Second");
    second->SetParent(first);
    second->Ratio = 0;
    // Root and Second now refer to each other. When the text is read, root's Link names an object
    // not yet created and Second's names one still being read, so both directions are exercised.
    second->Link = root;
    root->Link = second;
    // Left out: a component that is not stored.
    auto *scratch = new TWidget(root);
    scratch->SetName("Scratch");
    scratch->SetStored(false);
    return root;
}

// Compares the tree with the fixed text first, then reads that text under a second owner, writes
// the copy and compares again. The fixed text catches a mistake that writer and reader share,
// which a round trip alone would miss.
TEST_F(FormStream, WritesTheExactTextAndReadsItBackWhole) {
    Owned owner(new TComponent(nullptr));
    TGadget *root = BuildTree(owner.get());
    // Written: every published value that differs from its default (Tag, Size) or has none, sub-objects
    // and the sub-component as dotted names, the defined data as a string and a hex block, and the child
    // tree; left out: read-only Id, the sub-component as an object, the component that is not stored.
    const std::string text = WriteComponentToText(*root);
    EXPECT_EQ(text, kGolden);

    Owned other(new TComponent(nullptr));
    auto *back = dynamic_cast<TGadget *>(ReadComponentFromText(text, other.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Owner(), other.get());
    EXPECT_EQ(WriteComponentToText(*back), text);
    EXPECT_EQ(back->Caption, root->Caption);
    EXPECT_EQ(back->Labels.Count(), 2);
    EXPECT_EQ(static_cast<TLabelItem *>(back->Labels.Items(1))->Size, 12);
    EXPECT_EQ(back->Blob, root->Blob);
    EXPECT_EQ(back->Notes, "defined");
    ASSERT_NE(back->Extras, nullptr);
    ASSERT_EQ(back->Extras->Count(), 1);
    EXPECT_EQ(static_cast<TLabelItem *>(back->Extras->Items(0))->Text, "spare");
    auto *first = dynamic_cast<TWidget *>(back->FindComponent("First"));
    auto *second = dynamic_cast<TWidget *>(back->FindComponent("Second"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Parent(), back);
    EXPECT_EQ(second->Parent(), first);
    EXPECT_EQ(second->Link, back);
    EXPECT_EQ(back->Link, second);
    EXPECT_EQ(back->FindComponent("Scratch"), nullptr);
    // The sub-component is the one the constructor made, filled in.
    EXPECT_EQ(back->Helper->Count, 9);
    // A reader that made a new Helper instead of filling the constructor's would give four here.
    EXPECT_EQ(back->ComponentCount(), 3); // Helper, First, Second
}

TEST_F(FormStream, ReadingMarksLoadingAndRunsLoadedAfterTheReferencesAreFixed) {
    Owned owner(new TComponent(nullptr));
    // The reference names a component that comes later in the text.
    auto *g = dynamic_cast<TGadget *>(ReadComponentFromText("object G: TGadget\n"
                                                            "  Hidden = 1\n"
                                                            "  Link = Later\n"
                                                            "  object Later: TWidget\n"
                                                            "  end\n"
                                                            "end\n",
                                                            owner.get()));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->LoadingSeenInSetter);
    // Link = Later stands before the object it names. An empty text here would mean that Loaded
    // ran before the fix-up, and the field's initial text that it never ran.
    EXPECT_EQ(g->LinkAtLoaded, "Later");
    EXPECT_FALSE(g->ComponentState().Contains(csLoading));
    EXPECT_FALSE(g->ComponentState().Contains(csReading));
    // A negative Hidden is not stored: the stored condition keeps it out.
    g->Hidden = -1;
    EXPECT_EQ(WriteComponentToText(*g).find("Hidden"), std::string::npos);
}

TEST_F(FormStream, BadInputNamesTheLineAndLeavesNothingBehind) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"object A: TNoSuchClass\nend\n", "Line 1: Class TNoSuchClass not found"},
        {"object A: TGadget\n  object B: TNope\n  end\nend\n", "Line 2: Class TNope not found"},
        {"object A: TGadget\n  Count = 1\n  Colour = 2\nend\n", "Line 3: Property Colour does not exist"},
        {"object A: TGadget\n  Finish.Nope = 2\nend\n", "Line 2: Property Finish.Nope does not exist"},
        {"object A: TGadget\n  Count = 'ten'\nend\n", "Line 2: Invalid property value for Count"},
        {"object A: TGadget\n  Count = 1x\nend\n", "Line 2: '1x' is not a valid integer value"},
        {"object A: TGadget\n  Caption = Plain\nend\n", "Line 2: Invalid property value for Caption"},
        {"object A: TGadget\n  Position = (1,2)\nend\n", "Line 2: '(1,2)' is not a valid TPoint3D value"},
        {"object A: TGadget\n  Shade = Purple\nend\n", "Line 2: 'Purple' is not a valid TShade value"},
        {"object A: TGadget\n  Blob = {\n    00F}\nend\n", "Line 3: Invalid binary data"},
        {"object A: TGadget\n  Blob = {0G}\nend\n", "Line 2: Invalid binary data"},
        {"object A: TGadget\n  Link = Missing\nend\n", "Line 2: Component 'Missing' not found"},
        // A defined collection: a value of another kind, a collection where none is read, a broken item.
        {"object A: TGadget\n  Extras = 'x'\nend\n", "Line 2: Invalid property value for Extras"},
        {"object A: TGadget\n  Extras = {00}\nend\n", "Line 2: Invalid property value for Extras"},
        {"object A: TGadget\n  Notes = <>\nend\n", "Line 2: Invalid property value for Notes"},
        {"object A: TGadget\n  Blob = <>\nend\n", "Line 2: Invalid property value for Blob"},
        {"object A: TGadget\n  Extras = <\n    item\n      Nope = 1\n    end>\nend\n",
         "Line 4: Property Nope does not exist"},
        {"object A: TGadget\n  Extras = <\n    thing\n", "Line 3: item expected"},
        {"object A: TGadget\n  Extras = <\n    item\n      Size = 1\n", "Line 4: Unexpected end of text"},
        {"object A: TGadget\n  Labels = <\n    item\n      Size = 3\n", "Line 4: Unexpected end of text"},
        {"object A: TGadget\n  Caption = 'open\nend\n", "Line 2: Unterminated string"},
        {"object A: TGadget\n  Count = 1\n", "Line 2: Unexpected end of text"},
        {"object A: TGadget\n  object B: TWidget\n    Count = 2\n  end\n", "Line 4: Unexpected end of text"},
        {"object A: TGadget\n  object B: TWidget\n  end\n  object B: TWidget\n  end\nend\n",
         "Line 4: A component named B already exists"},
        {"object A: TGadget\nend\nextra\n", "Line 3: End of text expected"},
        {"", "Line 1: Unexpected end of text"},
    };
    Owned owner(new TComponent(nullptr));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ReadComponentFromText(c.text, owner.get());
            ADD_FAILURE() << "no exception";
        } catch (const sys::EReadError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(owner->ComponentCount(), 0);
        // Catches a gadget that was created but no longer belongs to the owner, which the count
        // above cannot see.
        EXPECT_EQ(gLiveGadgets, 0);
    }
}

// Each line opens an object inside the previous one and none is closed, so a reader that recursed
// without limit would go 5000 levels deep. The expected result is an ordinary read error and not
// an exhausted stack.
TEST_F(FormStream, DeepNestingIsRefusedNotOverflowed) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "object TWidget\n";
    EXPECT_THROW(ReadComponentFromText(text), sys::EReadError);
}

} // namespace
