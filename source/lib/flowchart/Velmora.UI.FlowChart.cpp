#include "lib/flowchart/Velmora.UI.FlowChart.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace velmora {

using namespace fmx;

std::atomic<int32_t> TFlowChartPattern::INDEX_COUNT{0};

namespace {

// Every pattern alive, so a template going away can be struck from the patterns built from it.
sys::TPointerSet<TFlowChartPattern> &LivePatterns() {
    static sys::TPointerSet<TFlowChartPattern> patterns;
    return patterns;
}

bool Contains(const TFlowChartPatternList &list, const TFlowChartPattern *pattern) {
    return std::find(list.begin(), list.end(), pattern) != list.end();
}

// Removes the pattern, which a list holds once at most; true when it was there. The search starts at the
// end, where the latest additions stand and where a node that lets go of all it holds takes them from.
bool EraseFirst(TFlowChartPatternList &list, const TFlowChartPattern *pattern) {
    const auto it = std::find(list.rbegin(), list.rend(), pattern);
    if (it == list.rend())
        return false;
    list.erase(std::next(it).base());
    return true;
}

// True when `component` is `owner` or owned by it at any depth.
bool OwnedBy(const TComponent *component, const TComponent *owner) {
    for (const TComponent *c = component; c; c = c->Owner())
        if (c == owner)
            return true;
    return false;
}

const TEnumInfo &AnchorKindInfo() {
    static const TEnumInfo info{"TFlowChartPatternAnchorKind",
                                {"LeftAnchor", "TopAnchor", "RightAnchor", "BottomAnchor"}};
    return info;
}

struct TRegistration {
    TRegistration() {
        RegisterClasses({&TFlowChartPattern::StaticClass(), &TFlowChartRectanglePattern::StaticClass(),
                         &TFlowChartCirclePattern::StaticClass(), &TFlowChartItemPattern::StaticClass(),
                         &TFlowChartContainerPattern::StaticClass()});
    }
    ~TRegistration() {
        UnRegisterClasses({&TFlowChartPattern::StaticClass(), &TFlowChartRectanglePattern::StaticClass(),
                           &TFlowChartCirclePattern::StaticClass(), &TFlowChartItemPattern::StaticClass(),
                           &TFlowChartContainerPattern::StaticClass()});
    }
} registration;

} // namespace

// ---- anchors

void TFlowChartPatternAnchor::Assign(const TPersistent *source) {
    if (auto *anchor = dynamic_cast<const TFlowChartPatternAnchor *>(source)) {
        FEnabled = anchor->FEnabled;
        FPoint = anchor->FPoint;
        FKind = anchor->FKind;
        return;
    }
    TCollectionItem::Assign(source);
}

void TFlowChartPatternAnchor::PublishProperties(TPropertyPublisher<TFlowChartPatternAnchor> &p) {
    p.Boolean("Enabled", &TFlowChartPatternAnchor::Enabled, &TFlowChartPatternAnchor::SetEnabled);
    p.PointF("Point", &TFlowChartPatternAnchor::Point, &TFlowChartPatternAnchor::SetPoint);
    p.Enumeration("Kind", AnchorKindInfo(), &TFlowChartPatternAnchor::Kind,
                  &TFlowChartPatternAnchor::SetKind);
}

// ---- the pattern

TFlowChartPattern::TFlowChartPattern(TComponent *owner) : TControl(owner) {
    FAnchors = new TFlowChartPatternAnchors(this);
    SetSize(240.0f, 32.0f);
    SetCursor(crHandPoint);
    SetDragMode(TDragMode::dmAutomatic);
    OnDragOver = [this](TPersistent *sender, const TDragObject &data, TPointF point,
                        TDragOperation &operation) { DoOnDragOver(sender, data, point, operation); };
    OnDragDrop = [this](TPersistent *sender, const TDragObject &data, TPointF point) {
        DoOnDragDrop(sender, data, point);
    };
    LivePatterns().Insert(this);
    // A constructor calls its own class's setup; each subclass constructor adds its part after this one.
    TFlowChartPattern::DoOnSetup();
}

TFlowChartPattern::~TFlowChartPattern() {
    Teardown();
    delete FAnchors;
    if (FHeldBox) {
        // What this pattern owns goes inside the box's hold, after those watching this pattern were told
        // it goes (as when it goes without a hold); then the box counts its content once.
        DestroyComponents();
        ReleaseHeldBoxQuietly();
    }
}

void TFlowChartPattern::BeforeDestruction() {
    // Every node and line that goes with this pattern leaves the chart's box, and one that stood at the
    // content's far edge makes the box count all its content again: a node freed with the N nodes it owns
    // would count N times over. The box holds its count until they are all gone (see the destructor) and
    // counts once; the box is taken now, while this pattern still stands in it. A pattern freed by an
    // owner being freed goes inside that owner's hold.
    const bool inOwnersFree = Owner() && Owner()->ComponentState().Contains(csDestroying);
    const TFlowChartFrame *chart = inOwnersFree ? nullptr : GetFlowChart();
    TScrollBox *box = chart ? chart->FlowChartBox() : nullptr;
    if (box && !box->ComponentState().Contains(csDestroying)) {
        // Watched by a component of its own: this pattern's links to others are all cut while it goes,
        // and a handler told of a pattern going may free the whole chart.
        FHeldBox.reset(new TBoxHold(box));
        box->BeginUpdate();
    }
    inherited::BeforeDestruction();
    Teardown();
}

void TFlowChartPattern::ReleaseHeldBox() {
    const std::unique_ptr<TBoxHold, TComponentDeleter> hold = std::move(FHeldBox);
    if (TScrollBox *box = hold ? hold->Box : nullptr) {
        hold->RemoveFreeNotification(box);
        box->EndUpdate();
    }
}

void TFlowChartPattern::ReleaseHeldBoxQuietly() noexcept {
    try {
        ReleaseHeldBox();
    } catch (const std::exception &e) {
        // A destructor cannot report; the box counts its content again at its next change.
        fmx::Log::d("%s", e.what());
    } catch (...) {
    }
}

TFlowChartPattern::TBoxHold::TBoxHold(TScrollBox *box) : TComponent(nullptr), Box(box) {
    FreeNotification(box);
}

void TFlowChartPattern::TBoxHold::Notification(TComponent *component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == Box)
        Box = nullptr;
}

void TFlowChartPattern::Teardown() {
    if (FTornDown)
        return;
    FTornDown = true;
    RemoveFromLineOwners();
    ClearAttached();
    const TFlowChartPatternList contained = FContained;
    ClearContained();
    // A pattern contained by dragging lists its container among its line owners; it may outlive the
    // container for a moment (or for good), and must not call back into it.
    for (TFlowChartPattern *c : contained)
        c->RemoveLineOwner(this);
    LivePatterns().Erase(this);
    // Only the patterns that ever listed this one can still name it: a teardown costs in proportion to the
    // pattern's relations, not to the number of patterns alive.
    // (Most of them were forgotten already, each as it was let go of above.)
    const std::vector<TFlowChartPattern *> namedBy(FNamedBy.begin(), FNamedBy.end());
    for (TFlowChartPattern *other : namedBy)
        Forget(other);
    for (TFlowChartPattern *named : FNames)
        named->FNamedBy.Erase(this);
    if (FTemplate && FTemplate->Pattern() == this)
        FTemplate->SetPattern(nullptr);
    FTemplate = nullptr;
    while (!FLines.empty())
        DeleteLinePair(FLines.size() - 1);
    // The lists' memory goes back now, before what this pattern owns is freed, not with the object after
    // it: a hub's lists of thousands, freed last, would join the freed nodes' memory into blocks so large
    // that the C library sorts out every small block the nodes left in one go, long after they were touched.
    TFlowChartPatternList().swap(FLineOwners);
    TFlowChartPatternList().swap(FAttached);
    TFlowChartPatternList().swap(FContained);
    std::vector<PLinePair>().swap(FLines);
    FNames.Release();
    FNamedBy.Release();
}

void TFlowChartPattern::Forget(TFlowChartPattern *other) {
    EraseFirst(other->FLineOwners, this);
    EraseFirst(other->FAttached, this);
    EraseFirst(other->FContained, this);
    for (size_t i = other->FLines.size(); i-- > 0;)
        if (other->FLines[i]->ToPattern == this)
            other->DeleteLinePair(i);
    other->FNames.Erase(this);
    other->FNamedBy.Erase(this);
    FNames.Erase(other);
    FNamedBy.Erase(other);
}

void TFlowChartPattern::Note(TFlowChartPattern *holder, TFlowChartPattern *named) {
    if (!holder || !named || holder == named)
        return;
    holder->FNames.Insert(named);
    named->FNamedBy.Insert(holder);
}

void TFlowChartPattern::TemplateGone(const TFlowChartTemplate *templ) {
    for (TFlowChartPattern *p : LivePatterns())
        if (p->FTemplate == templ)
            p->FTemplate = nullptr;
}

void TFlowChartPattern::DeleteLinePair(size_t index) {
    PLinePair pair = FLines[index];
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(index));
    if (TFlowChartLine *line = pair->Line) {
        line->SetLinePair(nullptr);
        line->SetPattern(nullptr);
        // A line handling an event of its own (its button's click unlinking it, say) goes when the loop
        // turns, as does one its owner is already freeing. Any other goes now, while its memory is at hand
        // beside its pattern's: queued, the lines of a hub's thousands of nodes would be visited once more
        // after all the nodes, when little of them is left in the cache.
        if (line->Handling() || line->ComponentState().Contains(csDestroying))
            line->Release();
        else
            line->Free();
    }
    delete pair;
}

void TFlowChartPattern::PublishProperties(TPropertyPublisher<TFlowChartPattern> &p) {
    p.Boolean("UseDefaultAnchors", &TFlowChartPattern::UseDefaultAnchors,
              &TFlowChartPattern::SetUseDefaultAnchors);
    p.Class<TFlowChartPatternAnchors>("Anchors", [](const TFlowChartPattern &o) { return o.Anchors(); });
    p.Boolean("IsMoveable", &TFlowChartPattern::GetIsMoveable, &TFlowChartPattern::SetIsMoveable);
    p.Boolean("IsDraggable", &TFlowChartPattern::GetIsDraggable, &TFlowChartPattern::SetIsDraggable);
    p.Boolean("CanPostLink", &TFlowChartPattern::GetCanPostLink, &TFlowChartPattern::SetCanPostLink);
    p.Boolean("IsRoot", &TFlowChartPattern::GetIsRoot, &TFlowChartPattern::SetIsRoot);
    p.Boolean("Bidirectional", &TFlowChartPattern::GetBidirectional, &TFlowChartPattern::SetBidirectional);
    p.Boolean("MultipleOwners", &TFlowChartPattern::GetMultipleOwners, &TFlowChartPattern::SetMultipleOwners);
    p.Boolean("OwnerSwapping", &TFlowChartPattern::GetOwnerSwapping, &TFlowChartPattern::SetOwnerSwapping);
    p.Boolean("MultipleAttachments", &TFlowChartPattern::GetMultipleAttachments,
              &TFlowChartPattern::SetMultipleAttachments);
    p.Boolean("AttachmentsAllowed", &TFlowChartPattern::GetAttachmentsAllowed,
              &TFlowChartPattern::SetAttachmentsAllowed);
    p.Boolean("MultipleContainments", &TFlowChartPattern::GetMultipleContainments,
              &TFlowChartPattern::SetMultipleContainments);
    p.Boolean("ContainmentsAllowed", &TFlowChartPattern::GetContainmentsAllowed,
              &TFlowChartPattern::SetContainmentsAllowed);
    p.Float("MinContainerHeight", &TFlowChartPattern::GetMinContainerHeight,
            &TFlowChartPattern::SetMinContainerHeight);
    p.Class<TShadowEffect>("Shadow", [](const TFlowChartPattern &o) { return o.Shadow(); }).SetStored(false);
}

void TFlowChartPattern::DoOnSetup() {
    FShadow = new TShadowEffect(this);
    FShadow->SetStored(false);
    AddObject(FShadow);
}

void TFlowChartPattern::CopyEvents(const TFlowChartPattern &source) {
    OnMoved = source.OnMoved;
    OnCanCreate = source.OnCanCreate;
    OnCanLink = source.OnCanLink;
    OnCanUnlink = source.OnCanUnlink;
    OnEditLink = source.OnEditLink;
    OnBuilt = source.OnBuilt;
    OnAttached = source.OnAttached;
    OnContained = source.OnContained;
    OnUnattached = source.OnUnattached;
    OnUncontained = source.OnUncontained;
    OnAdjustHeight = source.OnAdjustHeight;
    OnGetDisplayName = source.OnGetDisplayName;
}

// ---- flags

void TFlowChartPattern::SetIsDraggable(bool value) {
    FIsDraggable = value;
    SetCursor(value ? crHandPoint : crDefault);
    SetDragMode(value ? TDragMode::dmAutomatic : TDragMode::dmManual);
}

void TFlowChartPattern::SetMultipleOwners(bool value) {
    if (value || CountLineOwners() <= 1)
        FMultipleOwners = value;
}

void TFlowChartPattern::SetMultipleAttachments(bool value) {
    if (value || CountAttached() <= 1)
        FMultipleAttachments = value;
}

void TFlowChartPattern::SetAttachmentsAllowed(bool value) {
    if (value || CountAttached() == 0)
        FAttachmentsAllowed = value;
}

void TFlowChartPattern::SetMultipleContainments(bool value) {
    if (value || CountContained() <= 1)
        FMultipleContainments = value;
}

void TFlowChartPattern::SetContainmentsAllowed(bool value) {
    if (value || CountContained() == 0)
        FContainmentsAllowed = value;
}

void TFlowChartPattern::SetInstance(TPersistent *value) {
    if (value == FInstance)
        return;
    // Asked while the object surely lives; an object that is no component cannot tell when it goes.
    auto *component = dynamic_cast<TComponent *>(value);
    if (FInstanceComponent && FInstanceComponent != component)
        RemoveFreeNotification(FInstanceComponent);
    FInstance = value;
    FInstanceComponent = component;
    if (component)
        FreeNotification(component);
}

void TFlowChartPattern::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component && component == FInstanceComponent) {
        FInstance = nullptr;
        FInstanceComponent = nullptr;
    }
}

// ---- queries

int TFlowChartPattern::GetTagIndex() const {
    return FTemplate ? FTemplate->ID() : -1;
}

TFlowChartFrame *TFlowChartPattern::GetFlowChart() const {
    for (TFmxObject *o = Parent(); o; o = o->Parent())
        if (auto *frame = dynamic_cast<TFlowChartFrame *>(o))
            return frame;
    return nullptr;
}

TAlphaColor TFlowChartPattern::GetLineColor() const {
    const TFlowChartFrame *chart = GetFlowChart();
    return chart ? chart->DefaultLineColor() : TAlphaColors::White;
}

std::string TFlowChartPattern::GetDisplayName() {
    std::string name;
    if (FTemplate)
        name = sys::Format("%s (%s)",
                           FTemplate->OwnerClass() ? FTemplate->OwnerClass()->ClassName() : std::string(),
                           ClassName());
    else
        name = sys::Format("%d (%s)", IdentityHash(this), ClassName());
    if (OnGetDisplayName)
        OnGetDisplayName(this, name);
    return name;
}

bool TFlowChartPattern::IsTemplatePattern() const {
    if (!FTemplate)
        throw EFlowChartException(texts::SFlowChartNoTemplate);
    return FTemplate->Pattern() == this;
}

bool TFlowChartPattern::IsAttachable(const TFlowChartTemplate *templ) const {
    return FTemplate && FTemplate->IsAttachable(templ);
}

bool TFlowChartPattern::IsAttachable(const TFlowChartPattern *pattern) const {
    return pattern && IsAttachable(pattern->Template());
}

bool TFlowChartPattern::IsContainable(const TFlowChartTemplate *templ) const {
    return FTemplate && FTemplate->IsContainable(templ);
}

bool TFlowChartPattern::IsContainable(const TFlowChartPattern *pattern) const {
    return pattern && IsContainable(pattern->Template());
}

bool TFlowChartPattern::IsAttached(const TFlowChartPattern *pattern) const {
    return Contains(FAttached, pattern);
}

bool TFlowChartPattern::IsContained(const TFlowChartPattern *pattern) const {
    return Contains(FContained, pattern);
}

bool TFlowChartPattern::IsLineOwner(const TFlowChartPattern *pattern) const {
    return Contains(FLineOwners, pattern);
}

TFlowChartPattern *TFlowChartPattern::GetAttachedByInstance(const TPersistent *instance) const {
    for (TFlowChartPattern *p : FAttached)
        if (p->Instance() == instance)
            return p;
    return nullptr;
}

TFlowChartPattern *TFlowChartPattern::GetContainedByInstance(const TPersistent *instance) const {
    for (TFlowChartPattern *p : FContained)
        if (p->Instance() == instance)
            return p;
    return nullptr;
}

int TFlowChartPattern::GetLinePairIndex(const TFlowChartPattern *pattern) const {
    // One pair for each pattern at most; from the end, as the lines are let go of last first.
    for (size_t i = FLines.size(); i-- > 0;)
        if (FLines[i]->FromPattern == this && FLines[i]->ToPattern == pattern)
            return static_cast<int>(i);
    return -1;
}

PLinePair TFlowChartPattern::GetLinePair(const TFlowChartPattern *pattern) const {
    const int i = GetLinePairIndex(pattern);
    return i < 0 ? nullptr : FLines[static_cast<size_t>(i)];
}

TComponent *TFlowChartPattern::FindComponentByClassAndTag(const TMetaClass &cls, int64_t tag) const {
    // Patterns owned by patterns nest as deep as a chain is long: the walk through them keeps its own stack
    // of (pattern, next owned component), the search order of a depth-first walk.
    struct TLevel {
        const TFlowChartPattern *Pattern;
        int Next;
    };
    std::vector<TLevel> levels{{this, 0}};
    while (!levels.empty()) {
        TLevel &level = levels.back();
        if (level.Next >= level.Pattern->ComponentCount()) {
            levels.pop_back();
            continue;
        }
        TComponent *c = level.Pattern->Components(level.Next++);
        if (c->InheritsFrom(cls) && c->Tag() == tag)
            return c;
        if (auto *pattern = dynamic_cast<const TFlowChartPattern *>(c)) {
            levels.push_back({pattern, 0});
            continue;
        }
        // Sub-controls own nothing of their own here, but a component owning others is searched the same way.
        std::vector<TComponent *> stack{c};
        while (!stack.empty()) {
            TComponent *node = stack.back();
            stack.pop_back();
            for (int j = node->ComponentCount(); j-- > 0;) {
                TComponent *sub = node->Components(j);
                if (sub->InheritsFrom(cls) && sub->Tag() == tag)
                    return sub;
                stack.push_back(sub);
            }
        }
    }
    return nullptr;
}

// ---- relations

void TFlowChartPattern::SetPatternOwner(TComponent *owner) {
    // A pattern never takes one of its own owners: linking back up a chain of ownership (closing a loop)
    // keeps the ownership as it is.
    if (dynamic_cast<TFlowChartPattern *>(Owner()) || !owner || OwnedBy(owner, this))
        return;
    owner->InsertComponent(this);
}

void TFlowChartPattern::AddLineOwner(TFlowChartPattern *pattern) {
    if (pattern && !Contains(FLineOwners, pattern)) {
        FLineOwners.push_back(pattern);
        Note(this, pattern);
    }
}

void TFlowChartPattern::RemoveLineOwner(TFlowChartPattern *pattern) {
    EraseFirst(FLineOwners, pattern);
}

void TFlowChartPattern::AttachPattern(TFlowChartPattern *source) {
    Attach(source, false);
}

void TFlowChartPattern::ReattachPattern(TFlowChartPattern *source) {
    Attach(source, true);
}

void TFlowChartPattern::Attach(TFlowChartPattern *source, bool fromOwners) {
    if (!source)
        return;
    if (IsContained(source))
        throw EFlowChartException(texts::SFlowChartAttachContained);
    if (IsAttached(source))
        return;
    // Reattaching takes the node from all its owners first, without telling them.
    if (fromOwners)
        source->RemoveFromLineOwners();
    FAttached.push_back(source);
    Note(this, source);
    source->AddLineOwner(this);
    source->AddLineToParent(this, GetLineColor());
    if (OnAttached)
        OnAttached(this, source);
}

void TFlowChartPattern::RemoveAttached(TFlowChartPattern *source) {
    if (EraseFirst(FAttached, source) && source)
        source->RemoveLineOwner(this);
    RemoveLinePair(source);
    if (OnUnattached)
        OnUnattached(this, source);
}

void TFlowChartPattern::Detach(TFlowChartPattern *source) {
    if (PLinePair pair = GetLinePair(source); pair && pair->Line)
        pair->Line->DoOnUnlinkQuery(pair->Line->Unlinker());
}

void TFlowChartPattern::RemoveFromLineOwners() {
    // A copy: an owner's changes must not disturb the walk.
    const TFlowChartPatternList owners = FLineOwners;
    for (TFlowChartPattern *owner : owners) {
        owner->RemoveLinePair(this);
        EraseFirst(owner->FAttached, this);
    }
    FLineOwners.clear();
}

void TFlowChartPattern::ClearAttached() {
    // The chart's box counts its content once at the end rather than once for every line that leaves its
    // far edge (lines to nodes built in one place all reach it).
    TScrollBox *box = FAttached.size() > 1 && GetFlowChart() ? GetFlowChart()->FlowChartBox() : nullptr;
    if (box)
        box->BeginUpdate();
    const auto held = sys::ScopeExitQuietly([box] {
        if (box)
            box->EndUpdate();
    });
    // Taken off last attached first: each one's node, line pair and line are then found at the near end of
    // their lists and taken off without moving the rest, so a hub lets go of N nodes in time linear in N.
    // Those who listen are told afterwards, in the order the nodes were attached.
    // A pattern that goes forgets each node as it lets go of it, while the node is at hand, rather than
    // in a later pass over them all.
    const TFlowChartPatternList gone = FAttached;
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        if (EraseFirst(FAttached, *it) && *it)
            (*it)->RemoveLineOwner(this);
        RemoveLinePair(*it);
        if (FTornDown && *it)
            Forget(*it);
    }
    // A handler may free another of them: a node gone meanwhile is not named.
    if (OnUnattached)
        for (TFlowChartPattern *source : gone)
            if (LivePatterns().Contains(source))
                OnUnattached(this, source);
}

void TFlowChartPattern::ContainPattern(TFlowChartPattern *source) {
    if (IsAttached(source))
        throw EFlowChartException(texts::SFlowChartContainAttached);
    if (!source || IsContained(source))
        return;
    FContained.push_back(source);
    Note(this, source);
    DoOnSetContainedParent(source);
    if (OnContained)
        OnContained(this, source);
    DoOnAdjustHeight();
}

void TFlowChartPattern::RemoveContained(TFlowChartPattern *source) {
    EraseFirst(FContained, source);
    DoOnAdjustHeight();
    if (OnUncontained)
        OnUncontained(this, source);
}

void TFlowChartPattern::ClearContained() {
    while (!FContained.empty())
        RemoveContained(FContained.front());
    FContained.clear();
}

void TFlowChartPattern::DoOnSetContainedParent(TFlowChartPattern *source) {
    AddObject(source);
    source->SetPosition({0.0f, 0.0f});
    source->SetAlign(TAlignLayout::MostBottom);
}

// ---- lines

PLinePair TFlowChartPattern::AddLineToParent(TControl *child, TAlphaColor color) {
    auto *from = dynamic_cast<TFlowChartPattern *>(child);
    TFlowChartFrame *chart = GetFlowChart();
    if (!from || !chart)
        return nullptr;
    auto *line = new TFlowChartLine(chart->FlowChartBox());
    // Behind every node, where it stays.
    chart->FlowChartBox()->InsertObject(0, line);
    line->SetPattern(from);
    line->SetStored(false);
    PLinePair pair = TLinePair::Zero();
    pair->FromPattern = from;
    pair->ToPattern = this;
    pair->Line = line;
    pair->Color = color;
    from->FLines.push_back(pair);
    Note(from, this);
    line->SetLinePair(pair);
    UpdateLine(line, from, this, color);
    return pair;
}

void TFlowChartPattern::RemoveLinePair(const TFlowChartPattern *pattern) {
    const int i = GetLinePairIndex(pattern);
    if (i >= 0)
        DeleteLinePair(static_cast<size_t>(i));
}

void TFlowChartPattern::UpdateLine(TFlowChartLine *line, TFlowChartPattern *from, TFlowChartPattern *to,
                                   TAlphaColor color) {
    if (line)
        line->UpdateLine(from, to, color);
}

void TFlowChartPattern::UpdateChildLines() {
    for (PLinePair pair : FLines)
        UpdateLine(pair->Line, pair->FromPattern, pair->ToPattern, pair->Color);
}

void TFlowChartPattern::UpdateLineOwners() {
    if (FLineOwners.empty())
        return;
    // Of an owner's lines only the one to this pattern depends on where it stands: the others keep their
    // route, so a move costs in proportion to the moved pattern's own links.
    for (TFlowChartPattern *owner : FLineOwners)
        if (PLinePair pair = owner->GetLinePair(this))
            owner->UpdateLine(pair->Line, pair->FromPattern, pair->ToPattern, pair->Color);
    if (TFlowChartFrame *chart = GetFlowChart())
        chart->Repaint();
}

void TFlowChartPattern::DoOnUpdateLines() {
    UpdateLineOwners();
    UpdateChildLines();
}

// ---- geometry

TPointF TFlowChartPattern::GetAbsolutePosition() const {
    TPointF p = AbsoluteRect().TopLeft();
    if (const TFlowChartFrame *chart = GetFlowChart())
        p = p - chart->AbsoluteRect().TopLeft() + chart->GetScrollOffset();
    return p;
}

TPointF TFlowChartPattern::GetLineAnchor(TFlowChartPatternAnchorKind kind) const {
    const TPointF start = GetAbsolutePosition();
    if (!FUseDefaultAnchors)
        for (int i = 0; i < FAnchors->Count(); ++i) {
            const TFlowChartPatternAnchor *a = FAnchors->Items(i);
            if (a->Enabled() && a->Kind() == kind)
                return start + a->Point();
        }
    const float w = Width();
    const float h = Height();
    switch (kind) {
    case TFlowChartPatternAnchorKind::LeftAnchor:
        return start + TPointF{0.0f, h / 2};
    case TFlowChartPatternAnchorKind::TopAnchor:
        return start + TPointF{w / 2, 0.0f};
    case TFlowChartPatternAnchorKind::RightAnchor:
        return start + TPointF{w, h / 2};
    default:
        return start + TPointF{w / 2, h};
    }
}

void TFlowChartPattern::DoOnSetAbsolutePosition(TPointF point) {
    const TPointF delta = point - Position();
    SetPosition(point);
    if (OnMoved)
        OnMoved(this);
    DoOnMoveChildPatterns(delta);
    DoOnUpdateLines();
}

void TFlowChartPattern::DoOnTranslatePosition(TPointF offset) {
    if (GetIsMoveable())
        DoOnSetAbsolutePosition(Position() + offset);
}

void TFlowChartPattern::DoOnMoveChildPatterns(TPointF offset) {
    // Every pattern owned below this one, at any depth, in the order of a depth-first walk: each is moved,
    // then what it owns, then its lines are routed again. A chain of patterns each owning the next is as
    // deep as it is long, so the walk keeps its own stack of (pattern, next owned component) and takes no
    // call level per level of ownership.
    struct TLevel {
        TFlowChartPattern *Pattern;
        int Next;
    };
    std::vector<TLevel> levels{{this, 0}};
    while (!levels.empty()) {
        TLevel &level = levels.back();
        TFlowChartPattern *owner = level.Pattern;
        if (level.Next >= owner->ComponentCount()) {
            levels.pop_back();
            if (owner != this)
                owner->DoOnUpdateLines();
            continue;
        }
        auto *c = dynamic_cast<TFlowChartPattern *>(owner->Components(level.Next++));
        if (!c)
            continue;
        if (!owner->IsContained(c) && c->GetIsMoveable()) {
            c->SetPosition(c->Position() + offset);
            if (c->OnMoved)
                c->OnMoved(c);
        }
        levels.push_back({c, 0});
    }
}

void TFlowChartPattern::DoOnAdjustHeight() {
    // Line owners can form a loop (two patterns that attached each other): each pattern is adjusted at most
    // once per adjustment, in the order a depth-first walk first reaches it (its line owners, then the
    // pattern that owns it). A chain of owners is as deep as it is long: the walk keeps its own stack.
    std::unordered_set<const TFlowChartPattern *> visited;
    std::vector<TFlowChartPattern *> pending{this};
    while (!pending.empty()) {
        TFlowChartPattern *p = pending.back();
        pending.pop_back();
        if (!visited.insert(p).second)
            continue;
        if (p->AdjustOwnHeight()) {
            auto *ownerPattern = dynamic_cast<TFlowChartPattern *>(p->Owner());
            if (ownerPattern)
                pending.push_back(ownerPattern);
            // Taken as they stand now; the first line owner is reached first.
            const TFlowChartPatternList &owners = p->FLineOwners;
            pending.insert(pending.end(), owners.rbegin(), owners.rend());
        }
    }
}

bool TFlowChartPattern::AdjustOwnHeight() {
    if (OnAdjustHeight) {
        OnAdjustHeight(this);
        DoOnUpdateLines();
        return false;
    }
    float h = GetMinContainerHeight();
    if (!(h > 0.0f) && FTemplate && FTemplate->Pattern())
        h = FTemplate->Pattern()->Height();
    for (const TFlowChartPattern *c : FContained) {
        const double sum = static_cast<double>(h) + c->Height() + c->Margins().Top + c->Margins().Bottom;
        h = static_cast<float>(sum);
    }
    SetHeight(h);
    DoOnUpdateLines();
    return true;
}

// ---- drag and drop

void TFlowChartPattern::RefreshManager() const {
    if (const TFlowChartFrame *chart = GetFlowChart())
        chart->RefreshManager();
}

void TFlowChartPattern::ShiftDropped(TFlowChartPattern *source, TPointF point) const {
    const TFlowChartFrame *chart = GetFlowChart();
    source->DoOnTranslatePosition(point - (chart->MouseDownPos() - source->GetAbsolutePosition()));
}

void TFlowChartPattern::DoOnDragOver(TPersistent *sender, const TDragObject &data, TPointF point,
                                     TDragOperation &operation) {
    operation = TDragOperation::None;
    TFlowChartFrame *chart = GetFlowChart();
    if (!chart)
        return;
    auto *target = dynamic_cast<TFlowChartPattern *>(sender);
    if (data.Source == target && target && !chart->IsDragging()) {
        chart->SetMouseDownPos(target->GetAbsolutePosition() + point);
        chart->SetIsDragging(true);
    }
    auto *source = dynamic_cast<TFlowChartPattern *>(data.Source);
    // A pattern without a template is neither a template nor a node built from one: nothing to do.
    if (!source || !source->Template())
        return;
    if (!target || source == target) {
        operation = TDragOperation::Move;
        return;
    }
    if (target->IsAttachable(source)) {
        if (target->GetAttachmentsAllowed() &&
            (target->GetMultipleAttachments() || target->CountAttached() == 0))
            operation = TDragOperation::Link;
    } else if (target->IsContainable(source)) {
        // A container never moves into one it holds: the drop would refuse it.
        if (target->GetContainmentsAllowed() &&
            (target->GetMultipleContainments() || target->CountContained() == 0) && !OwnedBy(target, source))
            operation = TDragOperation::Link;
    }
}

void TFlowChartPattern::DoOnDragDrop(TPersistent *sender, const TDragObject &data, TPointF point) {
    TFlowChartFrame *chart = GetFlowChart();
    if (!chart)
        return;
    chart->SetIsDragging(false);
    auto *source = dynamic_cast<TFlowChartPattern *>(data.Source);
    auto *target = dynamic_cast<TFlowChartPattern *>(sender);
    if (!source || !target || !source->Template())
        return;
    const bool sourceIsTemplate = source->IsTemplatePattern();
    if (source == target) {
        if (source->GetIsMoveable()) {
            ShiftDropped(source, point);
            chart->RefreshManager();
        }
        return;
    }
    auto canCreate = [&](TFlowChartPattern *parent, TPersistent *&instance) {
        bool allowed = true;
        instance = nullptr;
        if (source->OnCanCreate)
            source->OnCanCreate(source, parent, allowed, instance);
        return allowed;
    };
    auto canLink = [&] {
        bool allowed = target->GetCanPostLink();
        if (target->OnCanLink)
            target->OnCanLink(source, target, allowed);
        return allowed;
    };
    if (target->IsAttachable(source)) {
        const bool limitOk = target->GetAttachmentsAllowed() &&
                             (target->GetMultipleAttachments() || target->CountAttached() == 0);
        if (sourceIsTemplate) {
            if (!limitOk)
                return;
            TPersistent *instance = nullptr;
            if (canCreate(target, instance)) {
                TFlowChartPattern *built = chart->BuildPattern(target, source->Template(), instance);
                target->AttachPattern(built);
                built->UpdateAbsolutePosition(target->GetAbsolutePosition() +
                                              TPointF{0.0f, target->Height() + 48.0f});
            }
            chart->RefreshManager();
            return;
        }
        if (!limitOk)
            return;
        const bool a = target->IsAttached(source);
        const bool b = source->IsAttached(target);
        if (!source->GetMultipleOwners() && source->CountLineOwners() > 0) {
            if (!source->GetOwnerSwapping())
                return;
            if (!canLink() || (a && b))
                return;
            target->ReattachPattern(source);
            return;
        }
        if (!target->GetBidirectional() && (a || b))
            return;
        if (canLink()) {
            if (!a && !b)
                source->SetPatternOwner(target);
            if (!(a && b))
                target->AttachPattern(source);
        } else {
            ShiftDropped(source, point);
        }
        chart->RefreshManager();
        return;
    }
    if (target->IsContainable(source)) {
        const bool limitOk = target->GetContainmentsAllowed() &&
                             (target->GetMultipleContainments() || target->CountContained() == 0);
        if (sourceIsTemplate) {
            if (!limitOk)
                return;
            TPersistent *instance = nullptr;
            if (canCreate(target, instance)) {
                TFlowChartPattern *built = chart->BuildPattern(target, source->Template(), instance);
                target->ContainPattern(built);
            }
            chart->RefreshManager();
            return;
        }
        if (source->Owner() == target) {
            chart->RefreshManager();
            return;
        }
        // Nor into a pattern it holds at any depth: that would make it its own owner. Asked before anything
        // changes, so a refused move leaves every container as it was.
        if (target->IsContained(source) || source->IsContained(target) || OwnedBy(target, source))
            return;
        if (!canLink()) {
            chart->RefreshManager();
            return;
        }
        if (!limitOk)
            return;
        if (auto *old = dynamic_cast<TFlowChartPattern *>(source->Owner())) {
            old->RemoveContained(source);
            source->RemoveLineOwner(old);
            old->DoOnAdjustHeight();
        }
        target->InsertComponent(source);
        source->AddLineOwner(target);
        target->ContainPattern(source);
        chart->RefreshManager();
        return;
    }
    chart->RefreshManager();
}

} // namespace velmora
