// Freeing nodes of a large chart: a hub with the nodes it built, a chain in which each node built the
// next, one node or the whole chart. Whatever order they go in, every pattern left keeps exactly the
// links, lines and place in the chart box it had, less those that named a freed pattern, and the nodes
// that let go of others tell it in the order they were linked.
#include "Chart.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace fmx;
using namespace velmora;
using velmora::test::ChartFixture;

namespace {

using Patterns = std::vector<TFlowChartPattern *>;
using Pair = std::tuple<TFlowChartPattern *, TFlowChartPattern *, TFlowChartLine *>;
using Told = std::vector<std::pair<TFlowChartPattern *, TFlowChartPattern *>>;

// What a pattern's relations were, read through its public lists.
struct TRelations {
    Patterns Attached, LineOwners, Contained;
    std::vector<Pair> Lines;
};

TRelations Relations(const TFlowChartPattern &p) {
    TRelations r{p.Attached(), p.LineOwners(), p.Contained(), {}};
    for (PLinePair pair : p.Lines())
        r.Lines.emplace_back(pair->FromPattern, pair->ToPattern, pair->Line);
    return r;
}

template <class T>
std::vector<T> Without(const std::vector<T> &list, const std::set<const TFmxObject *> &gone) {
    std::vector<T> kept;
    for (const T &x : list)
        if (!gone.count(x))
            kept.push_back(x);
    return kept;
}

struct FreeingTest : ChartFixture {
    Patterns all; // every node built, in the order built
    Told told;    // every OnUnattached, in order

    // A node built by `parent` (owned by it, as a drop builds one), or on the chart box.
    TFlowChartPattern *Build(TFlowChartPattern *parent) {
        TFlowChartPattern *p =
            parent ? chart->BuildPattern(parent, item, nullptr) : Node(item, {40.0f * all.size(), 20.0f});
        p->SetIsRoot(parent == nullptr);
        p->OnUnattached = [this](TFlowChartPattern *sender, TFlowChartPattern *source) {
            told.emplace_back(sender, source);
        };
        all.push_back(p);
        return p;
    }

    // Frees `p` and checks the chart against what the chart was before, less `p`, the nodes it owns at any
    // depth and every line and link that named one of them; `expectTold` is what the handlers must hear.
    void FreeAndCheck(TFlowChartPattern *p, const Told &expectTold) {
        std::set<const TFmxObject *> gone;
        for (TFlowChartPattern *q : all)
            for (const TComponent *o = q; o; o = o->Owner())
                if (o == p)
                    gone.insert(q);
        std::map<TFlowChartPattern *, TRelations> before;
        for (TFlowChartPattern *q : all) {
            before[q] = Relations(*q);
            for (PLinePair pair : q->Lines())
                if (gone.count(pair->FromPattern) || gone.count(pair->ToPattern))
                    gone.insert(pair->Line);
        }
        const std::vector<TFmxObject *> box = chart->FlowChartBox()->Children();
        told.clear();

        p->Free();

        all = Without(all, gone);
        EXPECT_EQ(told, expectTold);
        EXPECT_EQ(chart->FlowChartBox()->Children(), Without(box, gone))
            << "the box lost or reordered others";
        for (TFlowChartPattern *q : all) {
            const TRelations was = before[q], now = Relations(*q);
            EXPECT_EQ(now.Attached, Without(was.Attached, gone));
            EXPECT_EQ(now.LineOwners, Without(was.LineOwners, gone));
            EXPECT_EQ(now.Contained, Without(was.Contained, gone));
            std::vector<Pair> lines;
            for (const Pair &pair : was.Lines)
                if (!gone.count(std::get<1>(pair)))
                    lines.push_back(pair);
            EXPECT_EQ(now.Lines, lines);
            for (const Pair &pair : now.Lines)
                EXPECT_EQ(std::get<2>(pair)->Parent(), chart->FlowChartBox());
        }
        FreeReleasedControls();
        EXPECT_EQ(ReleasedControlCount(), 0);
    }
};

// A hub that built and attached 120 leaves, with a node beside it that attached one of the leaves too:
// freed as a whole, or leaf by leaf (from the middle outwards, then the last and the first) before the hub.
TEST_F(FreeingTest, AHubGoesWithItsLeavesOrAfterThem) {
    for (const bool hubFirst : {true, false}) {
        SCOPED_TRACE(hubFirst ? "hub first" : "leaves first");
        all.clear();
        TFlowChartPattern *beside = Build(nullptr);
        TFlowChartPattern *hub = Build(nullptr);
        Patterns leaves;
        for (int i = 0; i < 120; ++i) {
            leaves.push_back(Build(hub));
            hub->AttachPattern(leaves.back());
        }
        beside->AttachPattern(leaves[30]);
        if (hubFirst) {
            Told expect;
            for (TFlowChartPattern *leaf : leaves)
                expect.emplace_back(hub, leaf);
            FreeAndCheck(hub, expect);
        } else {
            Patterns order;
            for (int d = 0; d < 60; ++d)
                for (int i : {59 - d, 60 + d})
                    order.push_back(leaves[static_cast<size_t>(i)]);
            for (TFlowChartPattern *leaf : order)
                FreeAndCheck(leaf, {});
            EXPECT_TRUE(hub->Attached().empty());
            FreeAndCheck(hub, {});
        }
        EXPECT_TRUE(beside->Attached().empty());
        FreeAndCheck(beside, {});
    }
}

// A chain of 150 nodes, each built and attached by the one before (longer than the depth at which owned
// components are freed from a queue), with a node outside that attaches one of the chain and a node outside
// that one of the chain attaches: freed from its middle, then from its head.
TEST_F(FreeingTest, AChainGoesFromWhereItIsCutInLinkOrder) {
    Patterns chain{Build(nullptr)};
    for (int i = 1; i < 150; ++i) {
        chain.push_back(Build(chain.back()));
        chain[chain.size() - 2]->AttachPattern(chain.back());
    }
    TFlowChartPattern *into = Build(nullptr);
    TFlowChartPattern *outOf = Build(nullptr);
    into->AttachPattern(chain[120]);
    chain[100]->AttachPattern(outOf);
    into->AttachPattern(chain[20]);

    Told expect;
    for (size_t i = 80; i + 1 < chain.size(); ++i) {
        expect.emplace_back(chain[i], chain[i + 1]);
        if (i == 100)
            expect.emplace_back(chain[i], outOf);
    }
    FreeAndCheck(chain[80], expect);
    EXPECT_EQ(into->Attached(), Patterns{chain[20]});
    EXPECT_TRUE(outOf->LineOwners().empty());

    expect.clear();
    for (size_t i = 0; i + 1 < 80; ++i)
        expect.emplace_back(chain[i], chain[i + 1]);
    FreeAndCheck(chain[0], expect);
    EXPECT_TRUE(into->Attached().empty());
}

// The whole chart goes with everything on it alive and linked: by clearing it, or with the form that owns
// it (the sanitised build sees any use of a freed node or line).
TEST_F(FreeingTest, TheChartGoesWithItsNodes) {
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "cleared" : "form freed");
        if (!form) {
            form.reset(new TForm(nullptr));
            chart = new TFlowChartFrame(form.get());
            form->AddObject(chart);
            itemModel = new TFlowChartItemPattern(form.get());
            form->AddObject(itemModel);
            item = chart->AddTemplate("Item", itemModel, &TButton::StaticClass());
            item->AddAttachable(item);
        }
        all.clear();
        TFlowChartPattern *hub = Build(nullptr);
        Patterns chain{Build(nullptr)};
        for (int i = 0; i < 100; ++i) {
            Build(hub);
            hub->AttachPattern(all.back());
            chain.push_back(Build(chain.back()));
            chain[chain.size() - 2]->AttachPattern(chain.back());
            if (i % 10 == 0)
                all.back()->AttachPattern(all[all.size() - 2]);
        }
        if (clear) {
            chart->Clear();
            for (TFmxObject *child : chart->FlowChartBox()->Children())
                EXPECT_EQ(dynamic_cast<TFlowChartPattern *>(child), nullptr);
            EXPECT_EQ(std::count_if(
                          chart->FlowChartBox()->Children().begin(), chart->FlowChartBox()->Children().end(),
                          [](TFmxObject *c) { return dynamic_cast<TFlowChartLine *>(c) != nullptr; }),
                      0);
        }
        form.reset();
        FreeReleasedControls();
        EXPECT_EQ(ReleasedControlCount(), 0);
    }
}

} // namespace

namespace {

// Reads the chart box's vertical range each time one of the patterns it watches is freed.
class TRangeWatch : public TComponent {
public:
    TRangeWatch(TComponent *owner, const TScrollBox &box) : TComponent(owner), FBox(box) {}
    std::vector<float> Seen;

protected:
    void Notification(TComponent *component, TOperation operation) override {
        TComponent::Notification(component, operation);
        if (operation == opRemove && dynamic_cast<TFlowChartPattern *>(component))
            Seen.push_back(FBox.VScrollBar()->Max());
    }

private:
    const TScrollBox &FBox;
};

} // namespace

// A hub whose nodes were built below it, all at the box's far edge, with a node left standing nearer the
// top: each node that left the far edge made the box count its whole content again (N counts of N
// children, a free quadratic in the nodes). The box now counts once, when the last of them is gone: while
// they go its range stays as it was, and afterwards it fits what is left, by the nodes' own sizes. The hub
// is freed itself, and with the node that owns it.
TEST_F(FreeingTest, AHubAtTheFarEdgeGoesWithOneCountOfTheContent) {
    for (const bool byOwner : {false, true}) {
        SCOPED_TRACE(byOwner ? "freed with its owner" : "freed itself");
        all.clear();
        TScrollBox *box = chart->FlowChartBox();
        TFlowChartPattern *stay = Build(nullptr);
        stay->UpdateAbsolutePosition({40.0f, 400.0f});
        TFlowChartPattern *top = Build(nullptr);
        TFlowChartPattern *hub = byOwner ? Build(top) : top;
        auto *watch = new TRangeWatch(form.get(), *box);
        Patterns leaves;
        for (int i = 0; i < 60; ++i) {
            leaves.push_back(Build(hub));
            hub->AttachPattern(leaves.back());
            leaves.back()->UpdateAbsolutePosition({100.0f, 3000.0f});
            watch->FreeNotification(leaves.back());
        }
        const float far = 3000.0f + leaves[0]->Height();
        ASSERT_EQ(box->VScrollBar()->Max(), far);

        (byOwner ? top : hub)->Free();

        ASSERT_EQ(watch->Seen.size(), leaves.size());
        for (size_t i = 0; i < watch->Seen.size(); ++i)
            EXPECT_EQ(watch->Seen[i], far) << "node " << i << " of " << leaves.size() << " counted the content again";
        EXPECT_EQ(box->VScrollBar()->Max(), std::max(box->Height(), 400.0f + stay->Height()));
        watch->Free();
        stay->Free();
        FreeReleasedControls();
    }
}

namespace {

// Writes down, in order, which of the patterns it watches were freed ("H" the hub, "L" a leaf), and can free
// the whole chart when the first leaf goes, as a handler that closes the chart on a change might.
class TOrderWatch : public TComponent {
public:
    explicit TOrderWatch(TComponent *owner) : TComponent(owner) {}
    TFlowChartPattern *Hub = nullptr;
    std::string Order;
    std::function<void()> OnFirstLeaf;

protected:
    void Notification(TComponent *component, TOperation operation) override {
        TComponent::Notification(component, operation);
        // The hub is known by its address: deleted, it is told gone from its last destructor, no longer a
        // pattern by its class.
        if (operation != opRemove || (component != Hub && !dynamic_cast<TFlowChartPattern *>(component)))
            return;
        Order += component == Hub ? "H" : "L";
        if (component != Hub && OnFirstLeaf)
            std::exchange(OnFirstLeaf, nullptr)();
    }
};

} // namespace

// Those watching a hub and its leaves hear of the hub before its leaves however the hub goes: freed, deleted,
// or with the node that owns it.
TEST_F(FreeingTest, AHubIsToldGoneBeforeItsLeavesHoweverItGoes) {
    for (const char *how : {"Free", "delete", "owner"}) {
        SCOPED_TRACE(how);
        all.clear();
        TFlowChartPattern *top = Build(nullptr);
        TFlowChartPattern *hub = std::string(how) == "owner" ? Build(top) : top;
        auto *watch = new TOrderWatch(form.get());
        watch->Hub = hub;
        watch->FreeNotification(hub);
        for (int i = 0; i < 3; ++i) {
            TFlowChartPattern *leaf = Build(hub);
            hub->AttachPattern(leaf);
            leaf->UpdateAbsolutePosition({100.0f, 900.0f});
            watch->FreeNotification(leaf);
        }
        if (std::string(how) == "Free")
            hub->Free();
        else if (std::string(how) == "delete")
            delete hub;
        else
            top->Free();
        EXPECT_EQ(watch->Order, "HLLL");
        watch->Free();
        FreeReleasedControls();
    }
}

// A handler told of the first leaf going frees the whole chart while its hub is being freed: nothing freed
// is touched after (the address sanitiser's build reads it), and the form goes cleanly after.
TEST_F(FreeingTest, AChartFreedWhileAHubGoesIsLeftAlone) {
    TFlowChartPattern *hub = Build(nullptr);
    auto *watch = new TOrderWatch(form.get());
    watch->Hub = hub;
    for (int i = 0; i < 4; ++i) {
        TFlowChartPattern *leaf = Build(hub);
        hub->AttachPattern(leaf);
        leaf->UpdateAbsolutePosition({100.0f, 900.0f});
        watch->FreeNotification(leaf);
    }
    watch->OnFirstLeaf = [this] {
        std::exchange(chart, nullptr)->Free();
    };
    hub->Free();
    EXPECT_EQ(watch->Order, "LLLL");
    watch->Free();
    FreeReleasedControls();
}
