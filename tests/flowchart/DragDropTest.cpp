// Templates, building nodes from them, and every drag rule: templates dropped on the chart or on nodes,
// nodes dropped on themselves, on other nodes and on the chart.
#include "Chart.h"

#include <vector>

using namespace fmx;
using namespace velmora;
using velmora::test::ChartFixture;

using Patterns = std::vector<TFlowChartPattern *>;

TEST_F(ChartFixture, TemplatesAreFoundByNameAndExactClass) {
    EXPECT_EQ(chart->Templates()->GetTemplateByID("Container"), container);
    EXPECT_EQ(chart->Templates()->GetTemplateByID("container"), nullptr);
    EXPECT_EQ(chart->Templates()->GetTemplateByClass(&TButton::StaticClass()), item);
    EXPECT_EQ(chart->Templates()->GetTemplateByClass(&TTextControl::StaticClass()), nullptr);
    EXPECT_EQ(itemModel->Template(), item);

    // A template is attachable or containable for an owner template, never both.
    struct Case {
        bool Attachable; // AddAttachable, else AddContainable
        const char *Message;
    };
    const Case cases[] = {
        {true, "failed to add attachable - template already registered in containables!"},
        {false, "failed to add containable - template already registered in containables!"},
    };
    for (const Case &c : cases) {
        try {
            c.Attachable ? container->AddAttachable(item) : container->AddContainable(item);
            FAIL() << c.Message;
        } catch (const EFlowChartException &e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
    const Case again[] = {
        {false, "failed to add containable - template already registered in attachables!"},
        {true, "failed to add attachable - template already registered in attachables!"},
    };
    for (const Case &c : again) {
        try {
            c.Attachable ? item->AddAttachable(item) : item->AddContainable(item);
            FAIL() << c.Message;
        } catch (const EFlowChartException &e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
    EXPECT_EQ(container->GetContainables(), std::vector<TFlowChartTemplate *>{item});
    EXPECT_TRUE(container->GetAttachables() == std::vector<TFlowChartTemplate *>{container});
    EXPECT_EQ(item->GetAttachables(), std::vector<TFlowChartTemplate *>{item});
    EXPECT_TRUE(item->GetContainables().empty());
    container->RemoveContainable(item);
    EXPECT_FALSE(container->IsContainable(item));
}

TEST_F(ChartFixture, BuildingClonesTheTemplateAndCountsIds) {
    TButton instance(nullptr);
    itemModel->SetBidirectional(false);
    itemModel->SetMinContainerHeight(40);
    TFlowChartPatternAnchor *anchor = itemModel->Anchors()->Add();
    anchor->SetEnabled(true);
    anchor->SetPoint({3, 4});
    std::vector<std::pair<TFlowChartPattern *, TFlowChartPattern *>> built;
    itemModel->OnBuilt = [&](TFlowChartPattern *s, TFlowChartPattern *p) { built.emplace_back(s, p); };

    const int32_t before = TFlowChartPattern::INDEX_COUNT.load();
    TFlowChartPattern *p = chart->BuildPattern(chart->FlowChartBox(), &instance);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ClassType().ClassName(), "TFlowChartItemPattern");
    EXPECT_EQ(p->Index(), before + 1);
    EXPECT_EQ(p->Template(), item);
    EXPECT_EQ(p->Instance(), &instance);
    EXPECT_EQ(p->Owner(), chart->FlowChartBox());
    EXPECT_EQ(p->Parent(), chart->FlowChartBox());
    EXPECT_FALSE(p->GetBidirectional());
    EXPECT_EQ(p->GetMinContainerHeight(), 40.0f);
    ASSERT_EQ(p->Anchors()->Count(), 1);
    EXPECT_EQ(p->Anchors()->Items(0)->Point(), (TPointF{3, 4}));
    EXPECT_EQ(built, (std::vector<std::pair<TFlowChartPattern *, TFlowChartPattern *>>{{itemModel, p}}));
    EXPECT_TRUE(static_cast<bool>(p->OnBuilt)); // the events came along
    EXPECT_EQ(chart->FindPattern(&instance), p);

    EXPECT_EQ(chart->BuildPattern(chart->FlowChartBox(), "Container", nullptr)->Index(), before + 2);
    EXPECT_EQ(chart->BuildPattern(chart->FlowChartBox(), "Nothing", nullptr), nullptr);
    EXPECT_EQ(chart->BuildPattern(chart->FlowChartBox(), static_cast<TPersistent *>(nullptr)), nullptr);
    chart->Clear();
    EXPECT_EQ(chart->FindPattern(&instance), nullptr);
}

// Clearing a chart whose nodes reach far beyond the box gives the box back its own size as content, and
// leaves the chart's other parts (the lines wait for the next turn of the loop) where they were.
TEST_F(ChartFixture, ClearEmptiesTheChartAndItsScrollRange) {
    TScrollBox *box = chart->FlowChartBox();
    TFlowChartPattern *a = Node(item, {30, 1200});
    TFlowChartPattern *b = Node(item, {900, 40});
    Node(container, {500, 700});
    a->AttachPattern(b);
    const TSizeF own{box->Width(), box->Height()};
    ASSERT_LT(own.Width(), 900.0f);
    ASSERT_LT(own.Height(), 1200.0f);
    EXPECT_GT(box->VScrollBar()->Max(), 1200.0f);
    EXPECT_GT(box->HScrollBar()->Max(), 900.0f);

    chart->Clear();

    for (int i = 0; i < box->ComponentCount(); ++i)
        EXPECT_EQ(dynamic_cast<TFlowChartPattern *>(box->Components(i)), nullptr) << i;
    EXPECT_EQ(box->ContentSize(), own);
    EXPECT_EQ(box->HScrollBar()->Max(), own.Width());
    EXPECT_EQ(box->VScrollBar()->Max(), own.Height());
    FreeReleasedControls();
    // What is left is the box's own pair of bars, which never were among its children.
    ASSERT_EQ(box->ComponentCount(), 2);
    EXPECT_EQ(box->Components(0), box->HScrollBar());
    EXPECT_EQ(box->Components(1), box->VScrollBar());
    EXPECT_EQ(box->ChildrenCount(), 0);
}

TEST_F(ChartFixture, RootTemplatesDropOnTheScrolledChart) {
    TFlowChartPattern *far = Node(item, {0, 900}); // content to scroll over
    chart->FlowChartBox()->VScrollBar()->SetValue(100);
    ASSERT_EQ(chart->GetScrollOffset(), (TPointF{0, 100}));
    const int32_t last = far->Index();

    EXPECT_EQ(SimulateDragOver(*chart->FlowChartBox(), itemModel, {50, 60}), TDragOperation::Link);
    EXPECT_TRUE(chart->IsDragging());
    EXPECT_EQ(chart->MouseDownPos(), (TPointF{50, 60}));
    SimulateDrop(*chart->FlowChartBox(), itemModel, {50, 60});
    EXPECT_FALSE(chart->IsDragging());
    TFlowChartPattern *built = nullptr;
    ASSERT_EQ(chart->FlowChartBox()->ComponentCount(), 4); // the two bars, far and the new node
    for (int i = 0; i < chart->FlowChartBox()->ComponentCount(); ++i)
        if (auto *p = dynamic_cast<TFlowChartPattern *>(chart->FlowChartBox()->Components(i)); p && p != far)
            built = p;
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->AbsolutePosition(), (TPointF{50, 160}));
    EXPECT_EQ(built->Index(), last + 1);
    EXPECT_EQ(manager->Updates, 1);

    // Refused by the template: nothing built, the manager still refreshed.
    itemModel->OnCanCreate = [](TFlowChartPattern *, TFlowChartPattern *parent, bool &allowed,
                                TPersistent *&) {
        EXPECT_EQ(parent, nullptr);
        allowed = false;
    };
    SimulateDrop(*chart->FlowChartBox(), itemModel, {50, 60});
    EXPECT_EQ(chart->FlowChartBox()->ComponentCount(), 4);
    EXPECT_EQ(manager->Updates, 2);

    // A template that is no root builds nothing; its model is moved if it can be.
    EXPECT_EQ(SimulateDragOver(*chart->FlowChartBox(), containerModel, {10, 10}), TDragOperation::None);
    SimulateDrop(*chart->FlowChartBox(), containerModel, {10, 10});
    EXPECT_EQ(chart->FlowChartBox()->ComponentCount(), 4);
    EXPECT_EQ(containerModel->Position(), (TPointF{10, 110}));
    EXPECT_EQ(manager->Updates, 2);

    // A node dropped on the chart moves there.
    EXPECT_EQ(SimulateDragOver(*chart->FlowChartBox(), built, {0, 0}), TDragOperation::Move);
    SimulateDrop(*chart->FlowChartBox(), built, {200, 20});
    EXPECT_EQ(built->AbsolutePosition(), (TPointF{200, 120}));
}

TEST_F(ChartFixture, TemplatesDroppedOnNodesBuildBelowOrInside) {
    TFlowChartPattern *t = Node(item, {100, 100});
    EXPECT_EQ(SimulateDragOver(*t, itemModel, {5, 5}), TDragOperation::Link);
    SimulateDrop(*t, itemModel, {5, 5});
    ASSERT_EQ(t->CountAttached(), 1);
    TFlowChartPattern *p = t->Attached()[0];
    EXPECT_EQ(p->Owner(), t);
    EXPECT_EQ(p->AbsolutePosition(), (TPointF{100, 100 + 32 + 48}));
    EXPECT_EQ(manager->Updates, 1);

    // One attachment and no more allowed: the drag says so, the drop does nothing.
    t->SetMultipleAttachments(false);
    EXPECT_EQ(SimulateDragOver(*t, itemModel, {5, 5}), TDragOperation::None);
    SimulateDrop(*t, itemModel, {5, 5});
    EXPECT_EQ(t->CountAttached(), 1);
    EXPECT_EQ(manager->Updates, 1);

    // A container builds the item inside itself, with the instance the template hands out.
    TFlowChartPattern *k = Node(container, {400, 0});
    TButton instance(nullptr);
    itemModel->OnCanCreate = [&](TFlowChartPattern *, TFlowChartPattern *parent, bool &, TPersistent *&inst) {
        EXPECT_EQ(parent, k);
        inst = &instance;
    };
    EXPECT_EQ(SimulateDragOver(*k, itemModel, {5, 5}), TDragOperation::Link);
    SimulateDrop(*k, itemModel, {5, 5});
    ASSERT_EQ(k->CountContained(), 1);
    EXPECT_EQ(k->Contained()[0]->Instance(), &instance);
    EXPECT_EQ(k->GetContainedByInstance(&instance), k->Contained()[0]);
    EXPECT_EQ(k->Height(), 120.0f);

    // Neither relation declared: refresh only.
    const int updates = manager->Updates;
    EXPECT_EQ(SimulateDragOver(*t, containerModel, {5, 5}), TDragOperation::None);
    SimulateDrop(*t, containerModel, {5, 5});
    EXPECT_EQ(t->CountAttached(), 1);
    EXPECT_EQ(manager->Updates, updates + 1);
}

TEST_F(ChartFixture, NodesDroppedOnThemselvesMoveByTheDrag) {
    TFlowChartPattern *s = Node(item, {100, 100});
    // Grabbed at (20, 10) inside the node, dropped at (50, 25): moved by (30, 15).
    EXPECT_EQ(SimulateDragOver(*s, s, {20, 10}), TDragOperation::Move);
    EXPECT_EQ(chart->MouseDownPos(), (TPointF{120, 110}));
    SimulateDragOver(*s, s, {40, 20}); // later moves keep the grab point
    EXPECT_EQ(chart->MouseDownPos(), (TPointF{120, 110}));
    SimulateDrop(*s, s, {50, 25});
    EXPECT_EQ(s->Position(), (TPointF{130, 115}));
    EXPECT_FALSE(chart->IsDragging());
    EXPECT_EQ(manager->Updates, 1);

    // A pattern without a template (its template gone, say) is nothing to drag: wherever it is dragged,
    // the drag answers None and the drop leaves every pattern as it was.
    auto *stray = new TFlowChartPattern(chart->FlowChartBox());
    chart->FlowChartBox()->AddObject(stray);
    stray->SetPosition({300, 300});
    for (TControl *target : std::vector<TControl *>{s, stray, chart->FlowChartBox()}) {
        SCOPED_TRACE(target->ClassName());
        EXPECT_EQ(SimulateDragOver(*target, stray, {5, 5}), TDragOperation::None);
        EXPECT_NO_THROW(SimulateDrop(*target, stray, {50, 50}));
        EXPECT_EQ(stray->Position(), (TPointF{300, 300}));
        EXPECT_EQ(s->Position(), (TPointF{130, 115}));
        EXPECT_TRUE(s->Attached().empty() && s->Contained().empty() && stray->LineOwners().empty());
    }
    EXPECT_EQ(manager->Updates, 1);
}

TEST_F(ChartFixture, NodesDroppedOnNodesLink) {
    TFlowChartPattern *o = Node(item, {0, 0});
    TFlowChartPattern *t = Node(item, {400, 0});
    TFlowChartPattern *s = Node(item, {0, 200});
    o->AttachPattern(s);

    // Owner swapping: s leaves o quietly for t, and the tree is not rebuilt.
    s->SetMultipleOwners(false);
    s->SetOwnerSwapping(true);
    // Counted where the handler can still reach it when the chart goes, after this body.
    const auto unattached = std::make_shared<int>(0);
    o->OnUnattached = [unattached](TFlowChartPattern *, TFlowChartPattern *) { ++*unattached; };
    SimulateDrop(*t, s, {5, 5});
    EXPECT_EQ(s->LineOwners(), Patterns{t});
    EXPECT_TRUE(o->Attached().empty());
    EXPECT_TRUE(o->Lines().empty());
    EXPECT_EQ(*unattached, 0);
    EXPECT_EQ(manager->Updates, 0);

    // Without swapping, a node with an owner and no room for more stays.
    s->SetOwnerSwapping(false);
    SimulateDrop(*o, s, {5, 5});
    EXPECT_EQ(s->LineOwners(), Patterns{t});

    // Refused by the target: the dragged node is only moved by the drag.
    TFlowChartPattern *free = Node(item, {0, 400});
    SimulateDragOver(*free, free, {10, 10}); // grabbed at (10, 410)
    o->OnCanLink = [](TFlowChartPattern *, TFlowChartPattern *, bool &allowed) { allowed = false; };
    SimulateDrop(*o, free, {30, 20}); // (30, 20) in o: moved by that less the grab offset (10, 10)
    EXPECT_FALSE(o->IsAttached(free));
    EXPECT_EQ(free->Position(), (TPointF{20, 410}));
    o->OnCanLink = nullptr;

    // Allowed: o attaches it and takes it as its own.
    SimulateDrop(*o, free, {30, 20});
    EXPECT_TRUE(o->IsAttached(free));
    EXPECT_EQ(free->Owner(), o);
}

TEST_F(ChartFixture, BidirectionalNodesAttachEachOther) {
    TFlowChartPattern *a = Node(item, {0, 0});
    TFlowChartPattern *b = Node(item, {400, 0});
    b->AttachPattern(a);
    SimulateDrop(*a, b, {5, 5});
    EXPECT_TRUE(a->IsAttached(b) && b->IsAttached(a));
    EXPECT_EQ(a->LineOwners(), Patterns{b});
    EXPECT_EQ(b->LineOwners(), Patterns{a});
    EXPECT_EQ(a->Lines().size() + b->Lines().size(), 2u);
    EXPECT_EQ(b->Owner(), chart->FlowChartBox()); // already related: ownership stays

    // Without Bidirectional a related pair is left alone.
    TFlowChartPattern *c = Node(item, {0, 300});
    TFlowChartPattern *d = Node(item, {400, 300});
    c->SetBidirectional(false);
    d->AttachPattern(c);
    SimulateDrop(*c, d, {5, 5});
    EXPECT_FALSE(c->IsAttached(d));
}

TEST_F(ChartFixture, ContainedNodesMoveBetweenContainers) {
    TFlowChartPattern *k1 = Node(container, {0, 0});
    TFlowChartPattern *k2 = Node(container, {400, 0});
    TFlowChartPattern *s = Node(item, {0, 300});
    EXPECT_EQ(SimulateDragOver(*k1, s, {5, 5}), TDragOperation::Link);
    SimulateDrop(*k1, s, {5, 5});
    EXPECT_TRUE(k1->IsContained(s));
    EXPECT_EQ(k1->Height(), 120.0f);
    EXPECT_EQ(s->LineOwners(), Patterns{k1});
    SimulateDrop(*k1, s, {5, 5}); // its owner already: refresh only
    EXPECT_EQ(k1->CountContained(), 1);

    SimulateDrop(*k2, s, {5, 5});
    EXPECT_FALSE(k1->IsContained(s));
    EXPECT_TRUE(k2->IsContained(s));
    EXPECT_EQ(k1->Height(), 88.0f);
    EXPECT_EQ(k2->Height(), 120.0f);
    EXPECT_EQ(s->LineOwners(), Patterns{k2});
    EXPECT_EQ(s->Owner(), k2);

    // A full container refuses.
    k1->SetMultipleContainments(false);
    SimulateDrop(*k1, itemModel, {5, 5});
    TFlowChartPattern *other = Node(item, {0, 400});
    EXPECT_EQ(SimulateDragOver(*k1, other, {5, 5}), TDragOperation::None);
    SimulateDrop(*k1, other, {5, 5});
    EXPECT_EQ(k1->CountContained(), 1);
    EXPECT_FALSE(k1->IsContained(other));
}

// Linking a node to one it owns at some depth closes a loop (A built B, B built C, C now attaches A): the
// link is made, and the ownership stays a tree, since no pattern may own one of its owners.
TEST_F(ChartFixture, ClosingALoopLinksAndKeepsTheOwnership) {
    TFlowChartPattern *a = Node(item, {0, 0});
    SimulateDrop(*a, itemModel, {5, 5});
    ASSERT_EQ(a->CountAttached(), 1);
    TFlowChartPattern *b = a->Attached()[0];
    SimulateDrop(*b, itemModel, {5, 5});
    ASSERT_EQ(b->CountAttached(), 1);
    TFlowChartPattern *c = b->Attached()[0];
    ASSERT_EQ(c->Owner(), b);
    ASSERT_EQ(b->Owner(), a);

    EXPECT_EQ(SimulateDragOver(*c, a, {5, 5}), TDragOperation::Link);
    EXPECT_NO_THROW(SimulateDrop(*c, a, {5, 5}));
    EXPECT_TRUE(c->IsAttached(a));
    EXPECT_EQ(a->LineOwners(), Patterns{c});
    EXPECT_EQ(a->Owner(), chart->FlowChartBox());
    EXPECT_EQ(b->Owner(), a);
    EXPECT_EQ(c->Owner(), b);
    EXPECT_EQ(manager->Updates, 3);

    // The loop moves as one: a carries what it owns, and the line closing the loop follows both ends.
    a->UpdateAbsolutePosition({200, 0});
    EXPECT_EQ(c->AbsolutePosition(), (TPointF{200, 160}));
    const TFlowChartLine *line = c->GetLinePair(a)->Line;
    EXPECT_EQ(line->AnchorPosFrom(), c->GetLineAnchor(line->AnchorKindFrom()));
    EXPECT_EQ(line->AnchorPosTo(), a->GetLineAnchor(line->AnchorKindTo()));
}

// A container dropped into one it holds at any depth would own itself: the drag refuses it and the drop
// changes nothing, not even in the container it came from.
TEST_F(ChartFixture, AContainerIsNotMovedIntoOneItHolds) {
    auto *boxModel = new TFlowChartContainerPattern(form.get());
    form->AddObject(boxModel);
    TFlowChartTemplate *box = chart->AddTemplate("Box", boxModel, &TPanel::StaticClass());
    box->AddContainable(box);
    // k[0] holds k[1] holds k[2] holds k[3].
    std::vector<TFlowChartPattern *> k{Node(box, {0, 0})};
    for (int i = 0; i < 3; ++i) {
        SimulateDrop(*k.back(), boxModel, {5, 5});
        ASSERT_EQ(k.back()->CountContained(), 1);
        k.push_back(k.back()->Contained()[0]);
    }
    std::vector<float> heights;
    std::vector<Patterns> lineOwners;
    for (TFlowChartPattern *p : k) {
        heights.push_back(p->Height());
        lineOwners.push_back(p->LineOwners());
    }
    const int updates = manager->Updates;

    const struct { int Source, Target; } cases[] = {{1, 3}, {0, 2}, {0, 3}, {1, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "k" << c.Source << " onto k" << c.Target);
        EXPECT_EQ(SimulateDragOver(*k[c.Target], k[c.Source], {5, 5}), TDragOperation::None);
        EXPECT_NO_THROW(SimulateDrop(*k[c.Target], k[c.Source], {5, 5}));
        for (size_t i = 1; i < k.size(); ++i) {
            EXPECT_EQ(k[i]->Owner(), k[i - 1]);
            EXPECT_EQ(k[i - 1]->Contained(), Patterns{k[i]});
        }
        for (size_t i = 0; i < k.size(); ++i) {
            EXPECT_EQ(k[i]->Height(), heights[i]);
            EXPECT_EQ(k[i]->LineOwners(), lineOwners[i]);
        }
        EXPECT_EQ(manager->Updates, updates);
    }

    // A container that does not hold the target still moves in.
    TFlowChartPattern *other = Node(box, {400, 0});
    EXPECT_EQ(SimulateDragOver(*k[3], other, {5, 5}), TDragOperation::Link);
    SimulateDrop(*k[3], other, {5, 5});
    EXPECT_TRUE(k[3]->IsContained(other));
    EXPECT_EQ(other->Owner(), k[3]);
}

// A template stretched across the bar it sits in (aligned to the top of a wide bar) builds nodes of the
// pattern's own size, dropped on the chart or on a node, so they fit the chart without scrolling it.
TEST_F(ChartFixture, NodesTakeThePatternsOwnSizeNotTheBars) {
    auto *bar = new TVertScrollBox(form.get());
    form->AddObject(bar);
    bar->SetBounds(0, 0, 680, 400);
    auto *wideModel = new TFlowChartItemPattern(bar);
    bar->AddObject(wideModel);
    wideModel->SetAlign(TAlignLayout::Top);
    wideModel->SetIsRoot(true);
    ASSERT_GT(wideModel->Width(), 600);
    TFlowChartTemplate *wide = chart->AddTemplate("Wide", wideModel, &TPanel::StaticClass());
    wide->AddAttachable(wide);

    SimulateDrop(*chart->FlowChartBox(), wideModel, {300, 40});
    TFlowChartPattern *onChart = nullptr;
    for (int i = 0; i < chart->FlowChartBox()->ComponentCount(); ++i)
        if (auto *p = dynamic_cast<TFlowChartPattern *>(chart->FlowChartBox()->Components(i)))
            onChart = p;
    ASSERT_NE(onChart, nullptr);
    SimulateDrop(*onChart, wideModel, {5, 5});
    ASSERT_EQ(onChart->CountAttached(), 1);
    for (TFlowChartPattern *p : {onChart, onChart->Attached()[0]}) {
        // The item's own size, as its class sets it up.
        EXPECT_EQ(p->Width(), 240);
        EXPECT_EQ(p->Height(), 32);
        EXPECT_EQ(p->Align(), TAlignLayout::None);
    }
    const TScrollBar *h = chart->FlowChartBox()->HScrollBar();
    EXPECT_LE(h->Max() - h->Min(), h->ViewportSize()) << "the chart scrolls sideways";
    // The template stays as its bar lays it out.
    EXPECT_GT(wideModel->Width(), 600);
}
