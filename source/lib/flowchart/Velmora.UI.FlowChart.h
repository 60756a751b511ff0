// The flow chart: a node editor of patterns placed on a chart frame and joined by routed connector lines.
// Patterns attach other patterns (a line from owner to node) or contain them (stacked inside, growing the
// container); templates say which may do which, and dragging builds, moves, links and re-contains them.
#pragma once

#include "platform/fmx/core/Collection.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Image.h"
#include "platform/fmx/ui/ImageList.h"
#include "platform/fmx/ui/ScrollBox.h"
#include "platform/fmx/ui/Shapes.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/FlatIndex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora {

class EFlowChartException : public sys::Exception {
public:
    using sys::Exception::Exception;
};

namespace texts {
inline constexpr const char *SFlowChartAttachContained =
    "failed to attach pattern - pattern is already in the contained-list!";
inline constexpr const char *SFlowChartContainAttached =
    "failed to contain pattern - pattern is already in the attached-list!";
inline constexpr const char *SFlowChartNoTemplate =
    "TFlowChartPattern.IsTemplatePattern() : template not assigned";
inline constexpr const char *SFlowChartAttachableInContainables =
    "failed to add attachable - template already registered in containables!";
inline constexpr const char *SFlowChartAttachableInAttachables =
    "failed to add attachable - template already registered in attachables!";
inline constexpr const char *SFlowChartContainableInAttachables =
    "failed to add containable - template already registered in attachables!";
inline constexpr const char *SFlowChartContainableInContainables =
    "failed to add containable - template already registered in containables!";
inline constexpr const char *SFlowChartAnchorCombination = "anchor combination not supported yet!";
inline constexpr const char *SFlowChartUnlinkDeletes =
    "Unlinking deletes %s and the %d nodes it holds. Unlink and delete them?";
} // namespace texts

class TFlowChartPattern;
class TFlowChartLine;
class TFlowChartFrame;
class TFlowChartTemplate;
class TFlowChartTemplates;
// The side panel (Velmora.UI.FlowChartManager.h); the chart asks it to rebuild its tree after edits.
class TFlowChartManagerFrame;

// One attach relation as drawn: the line from the owner (From) to the node (To), in the owner's Lines.
struct TLinePair {
    TFlowChartPattern *FromPattern = nullptr;
    TFlowChartPattern *ToPattern = nullptr;
    TFlowChartLine *Line = nullptr;
    fmx::TAlphaColor Color = 0;

    // A new zero-filled record; the owner's Lines list releases it.
    static TLinePair *Zero() { return new TLinePair(); }
};
using PLinePair = TLinePair *;

// The side of a pattern a line meets.
enum class TFlowChartPatternAnchorKind { LeftAnchor = 0, TopAnchor = 1, RightAnchor = 2, BottomAnchor = 3 };

class TFlowChartPatternAnchor : public fmx::TCollectionItem {
    VELMORA_CLASS(TFlowChartPatternAnchor, fmx::TCollectionItem, "Velmora.UI.FlowChart")

    explicit TFlowChartPatternAnchor(fmx::TCollection *collection) : fmx::TCollectionItem(collection) {}

    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value) noexcept { FEnabled = value; }
    // The offset from the pattern's top-left corner.
    fmx::TPointF Point() const noexcept { return FPoint; }
    void SetPoint(fmx::TPointF value) noexcept { FPoint = value; }
    TFlowChartPatternAnchorKind Kind() const noexcept { return FKind; }
    void SetKind(TFlowChartPatternAnchorKind value) noexcept { FKind = value; }

    void Assign(const fmx::TPersistent *source) override;
    static void PublishProperties(fmx::TPropertyPublisher<TFlowChartPatternAnchor> &p);

private:
    bool FEnabled = false;
    fmx::TPointF FPoint;
    TFlowChartPatternAnchorKind FKind = TFlowChartPatternAnchorKind::LeftAnchor;
};

class TFlowChartPatternAnchors : public fmx::TOwnedCollection {
    VELMORA_CLASS(TFlowChartPatternAnchors, fmx::TOwnedCollection, "Velmora.UI.FlowChart")

    explicit TFlowChartPatternAnchors(fmx::TPersistent *owner)
        : fmx::TOwnedCollection(owner, TFlowChartPatternAnchor::StaticClass()) {}

    TFlowChartPatternAnchor *Add() { return static_cast<TFlowChartPatternAnchor *>(fmx::TCollection::Add()); }
    TFlowChartPatternAnchor *Items(int index) const {
        return static_cast<TFlowChartPatternAnchor *>(fmx::TCollection::Items(index));
    }
};

using TOnFlowChartPatternNotifyEvent = std::function<void(TFlowChartPattern *sender)>;
using TOnFlowChartPatternLinkEvent =
    std::function<void(TFlowChartPattern *sender, TFlowChartPattern *source)>;
using TOnFlowChartPatternAllowed =
    std::function<void(TFlowChartPattern *source, TFlowChartPattern *dest, bool &allowed)>;
using TOnFlowChartPatternCanCreate =
    std::function<void(TFlowChartPattern *templatePattern, TFlowChartPattern *parent, bool &allowed,
                       fmx::TPersistent *&instance)>;
using TOnFlowChartPatternGetDisplayName = std::function<void(TFlowChartPattern *sender, std::string &name)>;

using TFlowChartPatternList = std::vector<TFlowChartPattern *>;

// A node of the chart. See the file comment for the two relations; the lists hold no ownership, and every
// pattern drops its place in the others' lists when it goes, so no list ever names a freed pattern.
class TFlowChartPattern : public fmx::TControl {
    VELMORA_CLASS(TFlowChartPattern, fmx::TControl, "Velmora.UI.FlowChart")

    explicit TFlowChartPattern(fmx::TComponent *owner);
    ~TFlowChartPattern() override;
    // Unlinks the pattern while it is whole (see Teardown).
    void BeforeDestruction() override;

    // The id counter: increased for each pattern built from a template; the new pattern takes the new value.
    static std::atomic<int32_t> INDEX_COUNT;

    // Identity and relations.
    int32_t Index() const noexcept { return FIndex; }
    void SetIndex(int32_t value) noexcept { FIndex = value; }
    fmx::TPersistent *Instance() const noexcept { return FInstance; }
    // An instance that is a component is watched: when it is freed, the pattern forgets it.
    void SetInstance(fmx::TPersistent *value);
    TFlowChartTemplate *Template() const noexcept { return FTemplate; }
    void SetTemplate(TFlowChartTemplate *value) noexcept { FTemplate = value; }
    virtual int GetTagIndex() const;
    int TagIndex() const { return GetTagIndex(); }
    virtual TFlowChartFrame *GetFlowChart() const;
    TFlowChartFrame *FlowChart() const { return GetFlowChart(); }
    const TFlowChartPatternList &LineOwners() const noexcept { return FLineOwners; }
    virtual const std::vector<PLinePair> &GetLines() const { return FLines; }
    const std::vector<PLinePair> &Lines() const { return GetLines(); }
    virtual const TFlowChartPatternList &GetAttached() const { return FAttached; }
    const TFlowChartPatternList &Attached() const { return GetAttached(); }
    virtual const TFlowChartPatternList &GetContained() const { return FContained; }
    const TFlowChartPatternList &Contained() const { return GetContained(); }
    virtual fmx::TAlphaColor GetLineColor() const;
    fmx::TAlphaColor LineColor() const { return GetLineColor(); }
    virtual std::string GetDisplayName();
    std::string DisplayName() { return GetDisplayName(); }

    // Flags (published).
    bool UseDefaultAnchors() const noexcept { return FUseDefaultAnchors; }
    void SetUseDefaultAnchors(bool value) noexcept { FUseDefaultAnchors = value; }
    TFlowChartPatternAnchors *Anchors() const noexcept { return FAnchors; }
    virtual bool GetIsMoveable() const { return FIsMoveable; }
    virtual void SetIsMoveable(bool value) { FIsMoveable = value; }
    virtual bool GetIsDraggable() const { return FIsDraggable; }
    // The hand pointer and automatic dragging go with it.
    virtual void SetIsDraggable(bool value);
    virtual bool GetCanPostLink() const { return FCanPostLink; }
    virtual void SetCanPostLink(bool value) { FCanPostLink = value; }
    virtual bool GetIsRoot() const { return FIsRoot; }
    virtual void SetIsRoot(bool value) { FIsRoot = value; }
    virtual bool GetBidirectional() const { return FBidirectional; }
    virtual void SetBidirectional(bool value) { FBidirectional = value; }
    virtual bool GetMultipleOwners() const { return FMultipleOwners; }
    // Turning it off is ignored while the pattern has more than one line owner.
    virtual void SetMultipleOwners(bool value);
    virtual bool GetOwnerSwapping() const { return FOwnerSwapping; }
    virtual void SetOwnerSwapping(bool value) { FOwnerSwapping = value; }
    virtual bool GetMultipleAttachments() const { return FMultipleAttachments; }
    // Turning it off is ignored while more than one pattern is attached.
    virtual void SetMultipleAttachments(bool value);
    virtual bool GetAttachmentsAllowed() const { return FAttachmentsAllowed; }
    // Turning it off is ignored while any pattern is attached.
    virtual void SetAttachmentsAllowed(bool value);
    virtual bool GetMultipleContainments() const { return FMultipleContainments; }
    virtual void SetMultipleContainments(bool value);
    virtual bool GetContainmentsAllowed() const { return FContainmentsAllowed; }
    virtual void SetContainmentsAllowed(bool value);
    virtual float GetMinContainerHeight() const { return FMinContainerHeight; }
    virtual void SetMinContainerHeight(float value) { FMinContainerHeight = value; }
    fmx::TShadowEffect *Shadow() const noexcept { return FShadow; }

    // Queries.
    bool IsTemplatePattern() const;
    bool IsAttachable(const TFlowChartTemplate *templ) const;
    bool IsAttachable(const TFlowChartPattern *pattern) const;
    bool IsContainable(const TFlowChartTemplate *templ) const;
    bool IsContainable(const TFlowChartPattern *pattern) const;
    bool IsAttached(const TFlowChartPattern *pattern) const;
    bool IsContained(const TFlowChartPattern *pattern) const;
    virtual bool IsLineOwner(const TFlowChartPattern *pattern) const;
    TFlowChartPattern *GetAttachedByInstance(const fmx::TPersistent *instance) const;
    TFlowChartPattern *GetContainedByInstance(const fmx::TPersistent *instance) const;
    virtual int CountAttached() const { return static_cast<int>(FAttached.size()); }
    virtual int CountContained() const { return static_cast<int>(FContained.size()); }
    virtual int CountLineOwners() const { return static_cast<int>(FLineOwners.size()); }
    virtual bool HasMultipleOwners() const { return CountLineOwners() > 1; }
    virtual int GetLinePairIndex(const TFlowChartPattern *pattern) const;
    virtual PLinePair GetLinePair(const TFlowChartPattern *pattern) const;
    // Depth first through the owned components: the first of class `cls` (or derived) with that tag.
    fmx::TComponent *FindComponentByClassAndTag(const fmx::TMetaClass &cls, int64_t tag) const;

    // Relations.
    virtual void SetPatternOwner(fmx::TComponent *owner);
    virtual void AddLineOwner(TFlowChartPattern *pattern);
    virtual void RemoveLineOwner(TFlowChartPattern *pattern);
    virtual void AttachPattern(TFlowChartPattern *source);
    virtual void ReattachPattern(TFlowChartPattern *source);
    virtual void RemoveAttached(TFlowChartPattern *source);
    virtual void Detach(TFlowChartPattern *source);
    virtual void RemoveFromLineOwners();
    virtual void ClearAttached();
    virtual void ContainPattern(TFlowChartPattern *source);
    virtual void RemoveContained(TFlowChartPattern *source);
    virtual void ClearContained();

    // Lines: called on the node with `child` the owner; the new pair, or none outside a chart.
    virtual PLinePair AddLineToParent(fmx::TControl *child, fmx::TAlphaColor color);
    virtual void RemoveLinePair(const TFlowChartPattern *pattern);
    virtual void UpdateLine(TFlowChartLine *line, TFlowChartPattern *from, TFlowChartPattern *to,
                            fmx::TAlphaColor color);
    virtual void UpdateLineOwners();
    virtual void UpdateChildLines();

    // Geometry.
    virtual fmx::TPointF GetAbsolutePosition() const;
    fmx::TPointF AbsolutePosition() const { return GetAbsolutePosition(); }
    fmx::TPointF GetLineAnchor(TFlowChartPatternAnchorKind kind) const;
    void Setup() { DoOnSetup(); }
    void TranslatePosition(fmx::TPointF offset) { DoOnTranslatePosition(offset); }
    void UpdateAbsolutePosition(fmx::TPointF point) { DoOnSetAbsolutePosition(point); }
    void AdjustHeight() { DoOnAdjustHeight(); }
    void UpdateLines() { DoOnUpdateLines(); }

    // Drag and drop on this pattern (bound to its drag events by the constructor).
    virtual void DoOnDragOver(fmx::TPersistent *sender, const fmx::TDragObject &data, fmx::TPointF point,
                              fmx::TDragOperation &operation);
    virtual void DoOnDragDrop(fmx::TPersistent *sender, const fmx::TDragObject &data, fmx::TPointF point);

    virtual void DoOnMoveChildPatterns(fmx::TPointF offset);
    virtual void DoOnTranslatePosition(fmx::TPointF offset);
    virtual void DoOnSetAbsolutePosition(fmx::TPointF point);
    virtual void DoOnUpdateLines();
    virtual void DoOnAdjustHeight();
    virtual void DoOnSetContainedParent(TFlowChartPattern *source);

    TOnFlowChartPatternNotifyEvent OnMoved;
    TOnFlowChartPatternCanCreate OnCanCreate;
    TOnFlowChartPatternAllowed OnCanLink;
    TOnFlowChartPatternAllowed OnCanUnlink;
    TOnFlowChartPatternLinkEvent OnEditLink;
    TOnFlowChartPatternLinkEvent OnBuilt;
    TOnFlowChartPatternLinkEvent OnAttached;
    TOnFlowChartPatternLinkEvent OnContained;
    TOnFlowChartPatternLinkEvent OnUnattached;
    TOnFlowChartPatternLinkEvent OnUncontained;
    TOnFlowChartPatternNotifyEvent OnAdjustHeight;
    TOnFlowChartPatternGetDisplayName OnGetDisplayName;

    // Copies the twelve events from `source`.
    void CopyEvents(const TFlowChartPattern &source);

    static void PublishProperties(fmx::TPropertyPublisher<TFlowChartPattern> &p);

protected:
    // Creates the shadow; subclasses add their visuals in their own setup after this.
    virtual void DoOnSetup();
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;
    // The refresh of the chart's manager panel, when it has one.
    void RefreshManager() const;
    // Moves the dragged pattern by the drop point less the grab point.
    void ShiftDropped(TFlowChartPattern *source, fmx::TPointF point) const;

private:
    friend class TFlowChartTemplate;
    // Every live pattern built from `templ` (its own pattern included) forgets it.
    static void TemplateGone(const TFlowChartTemplate *templ);
    // `holder` lists `named` in one of its lists (line owners, attached, contained, lines): the teardown of
    // either finds the other from here.
    static void Note(TFlowChartPattern *holder, TFlowChartPattern *named);
    // While this pattern goes: `other` keeps nothing that names it, and the two forget each other.
    void Forget(TFlowChartPattern *other);
    // Drops every relation before the pattern goes: its owners lose their lines to it, its attached and
    // contained patterns lose it as line owner, and any other list naming it forgets it. Runs once.
    void Teardown();
    // One step of DoOnAdjustHeight: this pattern's own height and lines. False when the pattern's handler
    // took the step, which then goes no further up.
    bool AdjustOwnHeight();
    // AttachPattern, and ReattachPattern when `fromOwners`.
    void Attach(TFlowChartPattern *source, bool fromOwners);
    // Removes and releases the pair at `index`, its line with it.
    void DeleteLinePair(size_t index);

    TFlowChartPatternList FLineOwners;
    int32_t FIndex = 0;
    TFlowChartTemplate *FTemplate = nullptr;
    fmx::TPersistent *FInstance = nullptr;
    // FInstance when it is a component, which tells the pattern when it goes.
    fmx::TComponent *FInstanceComponent = nullptr;
    TFlowChartPatternList FAttached;
    TFlowChartPatternList FContained;
    bool FIsMoveable = true;
    bool FIsDraggable = true;
    bool FCanPostLink = true;
    bool FIsRoot = false;
    std::vector<PLinePair> FLines;
    bool FBidirectional = true;
    bool FMultipleOwners = true;
    bool FOwnerSwapping = false;
    bool FMultipleAttachments = true;
    bool FAttachmentsAllowed = true;
    bool FMultipleContainments = true;
    bool FContainmentsAllowed = true;
    float FMinContainerHeight = 32.0f;
    bool FUseDefaultAnchors = true;
    TFlowChartPatternAnchors *FAnchors = nullptr;
    fmx::TShadowEffect *FShadow = nullptr;
    bool FTornDown = false;
    // The chart's box, held from this pattern's free until what it owns is gone, and forgotten if it goes
    // first (a handler told of a pattern going may free the whole chart).
    class TBoxHold : public fmx::TComponent {
    public:
        explicit TBoxHold(fmx::TScrollBox *box);
        fmx::TScrollBox *Box;

    protected:
        void Notification(fmx::TComponent *component, fmx::TOperation operation) override;
    };
    std::unique_ptr<TBoxHold, fmx::TComponentDeleter> FHeldBox;
    void ReleaseHeldBox();
    void ReleaseHeldBoxQuietly() noexcept;
    // The patterns this one has listed, and those that have listed it (see Note); each may hold patterns
    // that no longer list the other, never one that is gone.
    sys::TPointerSet<TFlowChartPattern> FNames;
    sys::TPointerSet<TFlowChartPattern> FNamedBy;
};

// The line of one attach relation: a stub, a cubic curve and a stub between an anchor of the start pattern
// and one of the end pattern, with arrow heads and the unlink button (right click unlinks, left click asks
// the start pattern's OnEditLink).
class TFlowChartLine : public fmx::TPath {
    VELMORA_CLASS(TFlowChartLine, fmx::TPath, "Velmora.UI.FlowChart")

    explicit TFlowChartLine(fmx::TComponent *owner);
    ~TFlowChartLine() override;

    TFlowChartPattern *Pattern() const noexcept { return FPattern; }
    void SetPattern(TFlowChartPattern *value) noexcept { FPattern = value; }
    PLinePair LinePair() const noexcept { return FLinePair; }
    void SetLinePair(PLinePair value) noexcept { FLinePair = value; }
    fmx::TCircle *Unlinker() const noexcept { return FUnlinker; }
    bool ToArrow() const noexcept { return FToArrow; }
    void SetToArrow(bool value) noexcept { FToArrow = value; }
    bool FromArrow() const noexcept { return FFromArrow; }
    void SetFromArrow(bool value) noexcept { FFromArrow = value; }
    // X: half the width of an arrow head's base; Y: its length.
    fmx::TPointF ArrowSize() const noexcept { return FArrowSize; }
    void SetArrowSize(fmx::TPointF value) noexcept { FArrowSize = value; }
    fmx::TPointF AnchorPosFrom() const noexcept { return FAnchorPosFrom; }
    fmx::TPointF AnchorPosTo() const noexcept { return FAnchorPosTo; }
    TFlowChartPatternAnchorKind AnchorKindFrom() const noexcept { return FAnchorKindFrom; }
    TFlowChartPatternAnchorKind AnchorKindTo() const noexcept { return FAnchorKindTo; }

    // The sides a line from `from` to `to` uses, by where the patterns stand.
    static void ChooseAnchorKinds(const TFlowChartPattern &from, const TFlowChartPattern &to,
                                  TFlowChartPatternAnchorKind &fromKind, TFlowChartPatternAnchorKind &toKind);

    virtual void DoOnLineEnter(fmx::TPersistent *sender);
    virtual void DoOnLineLeave(fmx::TPersistent *sender);
    virtual void DoOnUnlinkQuery(fmx::TPersistent *sender);
    virtual void DoOnEditQuery(fmx::TPersistent *sender);
    virtual void DoOnUnlinkMouseUp(fmx::TPersistent *sender, fmx::TMouseButton button, fmx::TShiftState shift,
                                   float x, float y);
    virtual void DoOnUnlinkerEnter(fmx::TPersistent *sender);
    virtual void DoOnUnlinkerLeave(fmx::TPersistent *sender);
    // Rebuilds size, place, path, button and hint from the stored anchors. EFlowChartException for a pair of
    // sides no route exists for.
    virtual void UpdateLine();
    // Chooses the sides, takes the anchors and colour, and rebuilds.
    virtual void UpdateLine(TFlowChartPattern *from, TFlowChartPattern *to, fmx::TAlphaColor color);
    // True while the line or its button handles one of its events (or the line asks its start pattern to
    // unlink or edit): freed then, it would be gone under the code that called the handler.
    bool Handling() const noexcept { return FHandling && *FHandling > 0; }
    // For routing from stored anchors directly.
    void SetAnchors(fmx::TPointF from, TFlowChartPatternAnchorKind fromKind, fmx::TPointF to,
                    TFlowChartPatternAnchorKind toKind);

private:
    fmx::TPointF FAnchorPosFrom;
    fmx::TPointF FAnchorPosTo;
    TFlowChartPatternAnchorKind FAnchorKindFrom = TFlowChartPatternAnchorKind::BottomAnchor;
    TFlowChartPatternAnchorKind FAnchorKindTo = TFlowChartPatternAnchorKind::TopAnchor;
    TFlowChartPattern *FPattern = nullptr;
    PLinePair FLinePair = nullptr;
    fmx::TCircle *FUnlinker = nullptr;
    bool FToArrow = true;
    bool FFromArrow = false;
    fmx::TPointF FArrowSize{5.0f, 7.0f};
    // How many handlers of this line run now, made at the first; shared with each running handler's scope,
    // which a handler freeing the line with the whole chart leaves with a count of its own.
    std::shared_ptr<int> FHandling;
    class THandlingScope;
};

// A template: the model pattern new nodes are cloned from, the class of application objects it stands
// for, and the templates whose patterns may be attached to or contained in its patterns.
class TFlowChartTemplate : public fmx::TCollectionItem {
    VELMORA_CLASS(TFlowChartTemplate, fmx::TCollectionItem, "Velmora.UI.FlowChart")

    explicit TFlowChartTemplate(fmx::TCollection *collection) : fmx::TCollectionItem(collection) {}
    // Patterns built from it and the other templates' lists forget it.
    ~TFlowChartTemplate() override;

    const fmx::TMetaClass *OwnerClass() const noexcept { return FOwnerClass; }
    void SetOwnerClass(const fmx::TMetaClass *value) noexcept { FOwnerClass = value; }
    TFlowChartPattern *Pattern() const noexcept { return FPattern; }
    void SetPattern(TFlowChartPattern *value) noexcept { FPattern = value; }
    const std::vector<TFlowChartTemplate *> &GetAttachables() const noexcept { return FAttachables; }
    const std::vector<TFlowChartTemplate *> &GetContainables() const noexcept { return FContainables; }
    std::string GetDisplayName() const override { return FDisplayName; }
    void SetDisplayName(const std::string &value) override;

    bool IsAttachable(const TFlowChartTemplate *templ) const { return templ && IsInAttachables(templ); }
    bool IsContainable(const TFlowChartTemplate *templ) const { return templ && IsInContainables(templ); }
    bool IsInAttachables(const TFlowChartTemplate *templ) const;
    bool IsInContainables(const TFlowChartTemplate *templ) const;
    // A template is at most one of the two for a given owner template; EFlowChartException otherwise.
    void AddAttachable(TFlowChartTemplate *templ);
    void AddContainable(TFlowChartTemplate *templ);
    void RemoveAttachable(const TFlowChartTemplate *templ);
    void RemoveContainable(const TFlowChartTemplate *templ);

private:
    const fmx::TMetaClass *FOwnerClass = nullptr;
    TFlowChartPattern *FPattern = nullptr;
    std::vector<TFlowChartTemplate *> FAttachables;
    std::vector<TFlowChartTemplate *> FContainables;
    std::string FDisplayName;
};

class TFlowChartTemplates : public fmx::TOwnedCollection {
    VELMORA_CLASS(TFlowChartTemplates, fmx::TOwnedCollection, "Velmora.UI.FlowChart")

    explicit TFlowChartTemplates(fmx::TPersistent *owner)
        : fmx::TOwnedCollection(owner, TFlowChartTemplate::StaticClass()) {}

    TFlowChartTemplate *Items(int index) const {
        return static_cast<TFlowChartTemplate *>(fmx::TCollection::Items(index));
    }
    // The first whose owner class is exactly `cls` (not a class derived from it).
    TFlowChartTemplate *GetTemplateByClass(const fmx::TMetaClass *cls) const;
    // The first whose display name is `id`, letter case counting.
    TFlowChartTemplate *GetTemplateByID(const std::string &id) const;
};

// The chart canvas: background, grid, the scroll box holding nodes and lines, a logo, and the templates.
class TFlowChartFrame : public fmx::TPanel {
    VELMORA_CLASS(TFlowChartFrame, fmx::TPanel, "Velmora.UI.FlowChart")

    explicit TFlowChartFrame(fmx::TComponent *owner);
    ~TFlowChartFrame() override;

    fmx::TRectangle *FlowChartDocBack() const noexcept { return FFlowChartDocBack; }
    fmx::TPlotGrid *FlowChartGrid() const noexcept { return FFlowChartGrid; }
    fmx::TScrollBox *FlowChartBox() const noexcept { return FFlowChartBox; }
    fmx::TImage *FlowChartLogo() const noexcept { return FFlowChartLogo; }
    bool IsDragging() const noexcept { return FIsDragging; }
    void SetIsDragging(bool value) noexcept { FIsDragging = value; }
    fmx::TPointF MouseDownPos() const noexcept { return FMouseDownPos; }
    void SetMouseDownPos(fmx::TPointF value) noexcept { FMouseDownPos = value; }
    fmx::TAlphaColor DefaultLineColor() const noexcept { return FDefaultLineColor; }
    void SetDefaultLineColor(fmx::TAlphaColor value) noexcept { FDefaultLineColor = value; }
    fmx::TComponent *Manager() const noexcept { return FManager; }
    // Only a manager panel is kept; any other value leaves the old manager.
    void SetManager(fmx::TComponent *value);
    fmx::TImageList *Images() const noexcept { return FImageList; }
    void SetImages(fmx::TImageList *value);

    TFlowChartTemplates *GetTemplates();
    TFlowChartTemplates *Templates() { return GetTemplates(); }
    // Adds a template named `name` for `patternTemplate`, which points back at it.
    TFlowChartTemplate *AddTemplate(const std::string &name, TFlowChartPattern *patternTemplate,
                                    const fmx::TMetaClass *ownerClass);

    TFlowChartPattern *BuildPattern(fmx::TControl *parent, fmx::TPersistent *instance);
    TFlowChartPattern *BuildPattern(fmx::TControl *parent, const std::string &id, fmx::TPersistent *instance);
    TFlowChartPattern *BuildPattern(fmx::TControl *parent, const fmx::TMetaClass *cls,
                                    fmx::TPersistent *instance);
    TFlowChartPattern *BuildPattern(fmx::TControl *parent, TFlowChartTemplate *templ,
                                    fmx::TPersistent *instance);

    virtual TFlowChartPattern *DoBuildPattern(fmx::TControl *parent, TFlowChartTemplate *templ,
                                              fmx::TPersistent *instance);
    virtual void DoOnFrameResize(fmx::TPersistent *sender) { (void)sender; }
    virtual void DoOnFlowChartBoxDragOver(fmx::TPersistent *sender, const fmx::TDragObject &data,
                                          fmx::TPointF point, fmx::TDragOperation &operation);
    virtual void DoOnFlowChartBoxDragDrop(fmx::TPersistent *sender, const fmx::TDragObject &data,
                                          fmx::TPointF point);
    // Destroys every pattern the chart box owns.
    virtual void Clear();
    virtual TFlowChartPattern *FindPattern(const fmx::TPersistent *instance) const;
    // The chart box's scroll (horizontal value, vertical value); a missing bar counts 0.
    virtual fmx::TPointF GetScrollOffset() const;

    // Asks the manager panel, if any, to rebuild its tree.
    void RefreshManager() const;

    static void PublishProperties(fmx::TPropertyPublisher<TFlowChartFrame> &p);

protected:
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    fmx::TRectangle *FFlowChartDocBack = nullptr;
    fmx::TPlotGrid *FFlowChartGrid = nullptr;
    fmx::TScrollBox *FFlowChartBox = nullptr;
    fmx::TImage *FFlowChartLogo = nullptr;
    TFlowChartTemplates *FTemplates = nullptr;
    bool FIsDragging = false;
    fmx::TPointF FMouseDownPos;
    fmx::TAlphaColor FDefaultLineColor = 0xFFFFFFFF;
    fmx::TComponent *FManager = nullptr;
    fmx::TImageList *FImageList = nullptr;
};

// Access to the chart box's bars under the names the chart uses.
struct TFlowChartBoxHelper {
    static fmx::TScrollBar *GetHorzScrollBar(const fmx::TScrollBox &box) { return box.HScrollBar(); }
    static fmx::TScrollBar *GetVertScrollBar(const fmx::TScrollBox &box) { return box.VScrollBar(); }
};

// A rounded rectangle with a grey gradient.
class TFlowChartRectanglePattern : public TFlowChartPattern {
    VELMORA_CLASS(TFlowChartRectanglePattern, TFlowChartPattern, "Velmora.UI.FlowChart")

    explicit TFlowChartRectanglePattern(fmx::TComponent *owner);
    virtual fmx::TRectangle *GetRectangle();
    fmx::TRectangle *Rectangle() { return GetRectangle(); }
    // Contained patterns stack inside the rounded rectangle, from its bottom edge up.
    void DoOnSetContainedParent(TFlowChartPattern *source) override;

protected:
    void DoOnSetup() override;

private:
    void SetupRectangle();
    fmx::TRectangle *FRectangle = nullptr;
};

// A white circle.
class TFlowChartCirclePattern : public TFlowChartPattern {
    VELMORA_CLASS(TFlowChartCirclePattern, TFlowChartPattern, "Velmora.UI.FlowChart")

    explicit TFlowChartCirclePattern(fmx::TComponent *owner);
    virtual fmx::TCircle *GetCircle();
    fmx::TCircle *Circle() { return GetCircle(); }
    // Contained patterns sit at the circle's top-left, unaligned.
    void DoOnSetContainedParent(TFlowChartPattern *source) override;

protected:
    void DoOnSetup() override;

private:
    void SetupCircle();
    fmx::TCircle *FCircle = nullptr;
};

// The built-in 24 x 24 icons, each a complete PNG file.
std::span<const uint8_t> FlowChartIcon(int index);
namespace flowcharticons {
extern const std::span<const uint8_t> ICON_DIALOGUE, ICON_QUESTION, ICON_ANSWER, ICON_REFERENCE, ICON_FLOW,
    ICON_ITEM, ICON_TEXT, ICON_IMAGE, ICON_AUDIO, ICON_VIDEO, ICON_ANIMATION, ICON_METHOD, ICON_MISC,
    ICON_EVENT, ICON_PARAM, ICON_EDIT, ICON_CHARACTER, ICON_DELETE, ICON_NONE;
} // namespace flowcharticons

// A rectangle with a header bar carrying a check box, an icon and a caption.
class TFlowChartItemPattern : public TFlowChartRectanglePattern {
    VELMORA_CLASS(TFlowChartItemPattern, TFlowChartRectanglePattern, "Velmora.UI.FlowChart")

    explicit TFlowChartItemPattern(fmx::TComponent *owner);
    fmx::TRectangle *GetHeader();
    fmx::TLabel *GetCaption();
    fmx::TCheckBox *GetCheckBox();
    fmx::TImage *GetIcon();
    fmx::TRectangle *Header() { return GetHeader(); }
    fmx::TLabel *Caption() { return GetCaption(); }
    fmx::TCheckBox *CheckBox() { return GetCheckBox(); }
    fmx::TImage *Icon() { return GetIcon(); }
    // The icon shows the list's picture `index` at the icon's size, or without a list the built-in icon
    // of that index (the none icon for an index without one).
    virtual void SetIconImage(fmx::TImageList *images, int index);

protected:
    void DoOnSetup() override;

private:
    void SetupItem();
    fmx::TRectangle *FHeader = nullptr;
    fmx::TLabel *FCaption = nullptr;
    fmx::TCheckBox *FCheckBox = nullptr;
    fmx::TImage *FIcon = nullptr;
};

// An item with a text area, into which other patterns are stacked.
class TFlowChartContainerPattern : public TFlowChartItemPattern {
    VELMORA_CLASS(TFlowChartContainerPattern, TFlowChartItemPattern, "Velmora.UI.FlowChart")

    explicit TFlowChartContainerPattern(fmx::TComponent *owner);
    fmx::TLabel *GetText();
    fmx::TLabel *Text() { return GetText(); }

protected:
    void DoOnSetup() override;

private:
    void SetupContainer();
    fmx::TLabel *FText = nullptr;
};

} // namespace velmora
