// Patterns and their relations: attaching, containing, detaching and destroying leave every list
// consistent and name no freed pattern; flags refuse changes the relations contradict.
#include "Chart.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/sys/Format.h"

#include <string>
#include <vector>

using namespace fmx;
using namespace velmora;
using velmora::test::ChartFixture;

namespace {

using Patterns = std::vector<TFlowChartPattern *>;

// Counts lines by what the chart box really holds, whatever the patterns' Lines() lists say, so a
// test notices a line that left its owner's list but is still drawn.
int LinesInBox(const TFlowChartFrame &chart) {
    int n = 0;
    for (TFmxObject *child : chart.FlowChartBox()->Children())
        n += dynamic_cast<TFlowChartLine *>(child) != nullptr;
    return n;
}

} // namespace

// The second AttachPattern(b) meets an existing attachment and the third gets null; both must
// return without another line, another event or an exception. The handler is set before the first
// call, or its event would be missed.
TEST_F(ChartFixture, AttachingTwiceDrawsOneLineAndTellsOnce) {
    TFlowChartPattern *a = Node(item, {0, 0});
    TFlowChartPattern *b = Node(item, {0, 100});
    int attached = 0;
    a->OnAttached = [&](TFlowChartPattern *sender, TFlowChartPattern *source) {
        EXPECT_EQ(sender, a);
        EXPECT_EQ(source, b);
        ++attached;
    };
    a->AttachPattern(b);
    a->AttachPattern(b);
    a->AttachPattern(nullptr);
    EXPECT_EQ(attached, 1);
    EXPECT_EQ(a->Attached(), Patterns{b});
    EXPECT_EQ(b->LineOwners(), Patterns{a});
    ASSERT_EQ(a->Lines().size(), 1u);
    const PLinePair pair = a->GetLinePair(b);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->FromPattern, a);
    EXPECT_EQ(pair->ToPattern, b);
    EXPECT_EQ(pair->Color, TAlphaColors::White);
    // Pair and line name each other, and the line's Pattern() is the attaching side, here a, not
    // the node it leads to.
    EXPECT_EQ(pair->Line->LinePair(), pair);
    EXPECT_EQ(pair->Line->Pattern(), a);
    EXPECT_EQ(pair->Line->Parent(), chart->FlowChartBox());
    EXPECT_EQ(LinesInBox(*chart), 1);
    EXPECT_EQ(b->GetLinePairIndex(a), -1); // the pair lives with the owner
}

// The two lists are crossed both ways: attach and reattach of the contained c, then contain of the
// attached d. Try blocks are used because the message is checked too; FAIL() returns at once when
// nothing was thrown.
TEST_F(ChartFixture, ContradictingRelationsRaiseAndChangeNothing) {
    TFlowChartPattern *k = Node(container, {0, 0});
    TFlowChartPattern *c = Node(item, {0, 200});
    TFlowChartPattern *d = Node(item, {0, 300});
    k->ContainPattern(c);
    k->AttachPattern(d);
    try {
        k->AttachPattern(c);
        FAIL() << "attached a contained pattern";
    } catch (const EFlowChartException &e) {
        EXPECT_STREQ(e.what(), "failed to attach pattern - pattern is already in the contained-list!");
    }
    try {
        k->ReattachPattern(c);
        FAIL() << "reattached a contained pattern";
    } catch (const EFlowChartException &e) {
        EXPECT_STREQ(e.what(), "failed to attach pattern - pattern is already in the contained-list!");
    }
    try {
        k->ContainPattern(d);
        FAIL() << "contained an attached pattern";
    } catch (const EFlowChartException &e) {
        EXPECT_STREQ(e.what(), "failed to contain pattern - pattern is already in the attached-list!");
    }
    EXPECT_EQ(k->Contained(), Patterns{c});
    EXPECT_EQ(k->Attached(), Patterns{d});
    // ContainPattern called directly makes no line owner, and the refused calls must not have left
    // one behind.
    EXPECT_EQ(c->LineOwners(), Patterns{});
    EXPECT_EQ(k->Lines().size(), 1u);
}

// RemoveAttached fires OnUnattached even for a pattern that was not attached, so a handler cannot
// take the event as proof that a relation existed. One b is told after the first removal, a second
// after the real one.
TEST_F(ChartFixture, RemovingAStrangerStillTellsUnattached) {
    TFlowChartPattern *a = Node(item, {0, 0});
    TFlowChartPattern *b = Node(item, {0, 100});
    Patterns told;
    a->OnUnattached = [&](TFlowChartPattern *, TFlowChartPattern *source) { told.push_back(source); };
    a->RemoveAttached(b);
    EXPECT_EQ(told, Patterns{b});
    a->AttachPattern(b);
    a->RemoveAttached(b);
    // The extra parentheses keep the macro from splitting its arguments at the comma, which braces
    // do not prevent.
    EXPECT_EQ(told, (Patterns{b, b}));
    EXPECT_TRUE(a->Attached().empty());
    EXPECT_TRUE(b->LineOwners().empty());
    EXPECT_TRUE(a->Lines().empty());
    EXPECT_EQ(LinesInBox(*chart), 0); // the line left the chart at once
}

// A refused change is dropped without raising, so each result is read back through the getter. The
// list sizes decide: a "multiple" flag can go off with at most one entry, an "allowed" flag with
// none.
TEST_F(ChartFixture, FlagsRefuseWhatTheRelationsContradict) {
    TFlowChartPattern *a = Node(item, {0, 0});
    TFlowChartPattern *b = Node(item, {0, 100});
    TFlowChartPattern *c = Node(item, {300, 0});
    TFlowChartPattern *k = Node(container, {300, 200});

    // Line owners: two keep MultipleOwners on, one lets it go.
    a->AttachPattern(c);
    b->AttachPattern(c);
    // Ignored, because a and b both own c; after b lets go, the same call succeeds with a as the
    // one owner left.
    c->SetMultipleOwners(false);
    EXPECT_TRUE(c->GetMultipleOwners());
    b->RemoveAttached(c);
    c->SetMultipleOwners(false);
    EXPECT_FALSE(c->GetMultipleOwners());

    // Attachments: one attached keeps AttachmentsAllowed on; one is not "multiple".
    a->SetAttachmentsAllowed(false);
    EXPECT_TRUE(a->GetAttachmentsAllowed());
    a->SetMultipleAttachments(false);
    EXPECT_FALSE(a->GetMultipleAttachments());
    a->RemoveAttached(c);
    a->SetAttachmentsAllowed(false);
    EXPECT_FALSE(a->GetAttachmentsAllowed());
    // b has nothing attached by now, its one attachment, c, having been removed above, so nothing
    // holds the flag on.
    b->SetMultipleAttachments(false);
    EXPECT_FALSE(b->GetMultipleAttachments()); // never had a list

    // Containments, the same way.
    k->ContainPattern(a);
    k->ContainPattern(b);
    // With a and b both held, this call and the next are ignored. Removing b is enough to clear
    // the first flag; the second also needs a to go.
    k->SetMultipleContainments(false);
    k->SetContainmentsAllowed(false);
    EXPECT_TRUE(k->GetMultipleContainments());
    EXPECT_TRUE(k->GetContainmentsAllowed());
    k->RemoveContained(b);
    k->SetMultipleContainments(false);
    EXPECT_FALSE(k->GetMultipleContainments());
    k->RemoveContained(a);
    k->SetContainmentsAllowed(false);
    EXPECT_FALSE(k->GetContainmentsAllowed());

    // Dragging follows IsDraggable.
    a->SetIsDraggable(false);
    EXPECT_EQ(a->Cursor(), crDefault);
    EXPECT_EQ(a->DragMode(), TDragMode::dmManual);
    a->SetIsDraggable(true);
    EXPECT_EQ(a->Cursor(), crHandPoint);
    EXPECT_EQ(a->DragMode(), TDragMode::dmAutomatic);
}

// Built without owner, chart or template, so it shows what a pattern falls back on: tag index -1
// and a name made from its identity hash. No component owns it, so the unique_ptr's deleter has to
// free it.
TEST(FlowChartPattern, WithoutTemplateItIsKnownByItsHash) {
    std::unique_ptr<TFlowChartPattern, TComponentDeleter> p{new TFlowChartPattern(nullptr)};
    EXPECT_EQ(p->TagIndex(), -1);
    EXPECT_EQ(p->DisplayName(), std::to_string(IdentityHash(p.get())) + " (TFlowChartPattern)");
    // The handler gets the finished default name by reference and may rewrite it. In the check,
    // rfind from position 0 can match only at the start, so 0 means "begins with".
    p->OnGetDisplayName = [](TFlowChartPattern *, std::string &name) { name = "renamed " + name; };
    EXPECT_EQ(p->DisplayName().rfind("renamed ", 0), 0u);
    try {
        (void)p->IsTemplatePattern();
        FAIL() << "no template, no answer";
    } catch (const EFlowChartException &e) {
        EXPECT_STREQ(e.what(), "TFlowChartPattern.IsTemplatePattern() : template not assigned");
    }
    // Defaults right after construction.
    EXPECT_EQ(p->Width(), 240.0f);
    EXPECT_EQ(p->Height(), 32.0f);
    EXPECT_EQ(p->Cursor(), crHandPoint);
    EXPECT_EQ(p->DragMode(), TDragMode::dmAutomatic);
    EXPECT_TRUE(p->UseDefaultAnchors());
    EXPECT_TRUE(p->GetIsMoveable() && p->GetCanPostLink() && p->GetBidirectional() && p->GetMultipleOwners());
    EXPECT_FALSE(p->GetIsRoot() || p->GetOwnerSwapping());
    EXPECT_EQ(p->GetMinContainerHeight(), 32.0f);
    ASSERT_NE(p->Shadow(), nullptr);
    EXPECT_EQ(p->Shadow()->Parent(), p.get());
    EXPECT_FALSE(p->Shadow()->Stored());
    EXPECT_EQ(p->Index(), 0);
}

// The display name is the template's owner class, then the pattern's class in parentheses.
// Clearing the owner class empties the first part but keeps the space.
TEST_F(ChartFixture, TemplatesNameTheirPatterns) {
    TFlowChartPattern *a = Node(item, {0, 0});
    EXPECT_EQ(a->DisplayName(), "TButton (TFlowChartItemPattern)");
    EXPECT_EQ(a->TagIndex(), item->ID());
    EXPECT_FALSE(a->IsTemplatePattern());
    EXPECT_TRUE(itemModel->IsTemplatePattern());
    EXPECT_TRUE(a->IsAttachable(item));
    EXPECT_FALSE(a->IsContainable(item));
    // The cast selects the overload that takes a pattern; a bare nullptr would fit the one taking
    // a template as well.
    EXPECT_FALSE(a->IsAttachable(static_cast<TFlowChartPattern *>(nullptr)));
    item->SetOwnerClass(nullptr);
    EXPECT_EQ(a->DisplayName(), " (TFlowChartItemPattern)");
    for (const char *name : {"TFlowChartPattern", "TFlowChartRectanglePattern", "TFlowChartCirclePattern",
                             "TFlowChartItemPattern", "TFlowChartContainerPattern"})
        EXPECT_NE(GetClass(name), nullptr) << name;
}

// s begins with two owners and two lines. ReattachPattern removes both and adds one from t, so one
// line is left in the box, and unlike RemoveAttached it does not fire the former owners'
// OnUnattached.
TEST_F(ChartFixture, ReattachingTakesTheNodeFromItsOwnersQuietly) {
    TFlowChartPattern *o1 = Node(item, {0, 0});
    TFlowChartPattern *o2 = Node(item, {300, 0});
    TFlowChartPattern *t = Node(item, {600, 0});
    TFlowChartPattern *s = Node(item, {0, 200});
    o1->AttachPattern(s);
    o2->AttachPattern(s);
    int unattached = 0;
    o1->OnUnattached = o2->OnUnattached = [&](TFlowChartPattern *, TFlowChartPattern *) { ++unattached; };
    t->ReattachPattern(s);
    EXPECT_EQ(unattached, 0);
    EXPECT_EQ(s->LineOwners(), Patterns{t});
    EXPECT_TRUE(o1->Attached().empty() && o2->Attached().empty());
    EXPECT_TRUE(o1->Lines().empty() && o2->Lines().empty());
    EXPECT_EQ(LinesInBox(*chart), 1);
}

// a stands in the middle, owner of b and c and node of d, so freeing it must clean both
// directions: three lines go. OnUnattached still fires during Free(), in the order the nodes were
// attached.
TEST_F(ChartFixture, AnOwnerGoingTakesItsLinesAndIsForgotten) {
    TFlowChartPattern *a = Node(item, {0, 0});
    TFlowChartPattern *b = Node(item, {0, 100});
    TFlowChartPattern *c = Node(item, {300, 100});
    TFlowChartPattern *d = Node(item, {300, 300});
    a->AttachPattern(b);
    a->AttachPattern(c);
    d->AttachPattern(a); // a is also a node of d
    Patterns unattached;
    a->OnUnattached = [&](TFlowChartPattern *, TFlowChartPattern *source) { unattached.push_back(source); };
    a->Free();
    EXPECT_EQ(unattached, (Patterns{b, c}));
    EXPECT_TRUE(b->LineOwners().empty());
    EXPECT_TRUE(c->LineOwners().empty());
    EXPECT_TRUE(d->Attached().empty());
    EXPECT_TRUE(d->Lines().empty());
    EXPECT_EQ(LinesInBox(*chart), 0);
    FreeReleasedControls();
    EXPECT_EQ(ReleasedControlCount(), 0);
}

TEST_F(ChartFixture, ContainerGoingFirstLeavesNoCallBackIntoIt) {
    // Containment by dragging makes the container a line owner of what it holds and its component owner:
    // the held pattern is freed after the container's own part is gone.
    TFlowChartPattern *k = Node(container, {0, 0});
    TFlowChartPattern *c = Node(item, {300, 0});
    TFlowChartPattern *keep = Node(item, {300, 200});
    SimulateDrop(*k, c, {10, 10});
    ASSERT_TRUE(k->IsContained(c));
    ASSERT_EQ(c->LineOwners(), Patterns{k});
    ASSERT_EQ(c->Owner(), k);
    // One that another owner keeps stays, and no longer names the container.
    SimulateDrop(*k, keep, {10, 10});
    // Moves component ownership from the container to the chart box, so k->Free() takes c with it
    // but not keep. After that call c must not be touched.
    chart->FlowChartBox()->InsertComponent(keep);
    k->Free();
    EXPECT_TRUE(keep->LineOwners().empty());
    // No assertion follows: the point is that destroying keep does not reach back into the freed
    // k.
    keep->Free();
}

// a is cloned before itemModel goes, because afterwards BuildPattern has nothing to clone for
// "Item" and returns null. a outlives both the model and the template.
TEST_F(ChartFixture, TemplatesAndTheirPatternsForgetEachOther) {
    TFlowChartPattern *a = Node(item, {0, 0});
    // The template pattern goes first: the template no longer names it.
    itemModel->Free();
    EXPECT_EQ(item->Pattern(), nullptr);
    EXPECT_EQ(chart->BuildPattern(chart->FlowChartBox(), "Item", nullptr), nullptr);
    // The template goes: its patterns no longer name it, nor do the other templates.
    delete item;
    EXPECT_EQ(a->Template(), nullptr);
    EXPECT_EQ(a->TagIndex(), -1);
    EXPECT_TRUE(container->GetContainables().empty());
    item = nullptr;
}

// The cast relies on the item template building a TFlowChartItemPattern. Body and header are both
// TRectangle, so the tag tells them apart: 0 for the body, 1 for the header.
TEST_F(ChartFixture, SubControlsAreFoundDepthFirstByClassAndTag) {
    auto *p = static_cast<TFlowChartItemPattern *>(Node(item, {0, 0}));
    EXPECT_EQ(p->FindComponentByClassAndTag(TRectangle::StaticClass(), 0), p->Rectangle());
    EXPECT_EQ(p->FindComponentByClassAndTag(TRectangle::StaticClass(), 1), p->Header());
    EXPECT_EQ(p->FindComponentByClassAndTag(TShape::StaticClass(), 1), p->Header()); // descendants match
    EXPECT_EQ(p->FindComponentByClassAndTag(TLabel::StaticClass(), 1), p->Caption());
    EXPECT_EQ(p->FindComponentByClassAndTag(TLabel::StaticClass(), 7), nullptr);
    // A node it owns is searched after its own earlier components.
    TFlowChartPattern *child = chart->BuildPattern(p, item, nullptr);
    child->SetTag(42);
    EXPECT_EQ(p->FindComponentByClassAndTag(TFlowChartPattern::StaticClass(), 42), child);
}

// b first moves from an owner that is no pattern to a; the later call with c is ignored without
// raising.
TEST_F(ChartFixture, PatternOwnerChangesOnlyFromANonPattern) {
    TFlowChartPattern *a = Node(item, {0, 0});
    TFlowChartPattern *b = Node(item, {0, 100});
    TFlowChartPattern *c = Node(item, {0, 200});
    b->SetPatternOwner(a);
    EXPECT_EQ(b->Owner(), a);
    b->SetPatternOwner(c); // the owner is a pattern already
    EXPECT_EQ(b->Owner(), a);
}
