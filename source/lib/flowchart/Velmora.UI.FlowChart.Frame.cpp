/*
 * Keeps the templates of a flow chart and turns them into nodes inside a scroll box. A template
 * pairs a name and an owner class with a model pattern. The BuildPattern overloads all end in
 * DoBuildPattern, which clones that model, ties the clone to its template and instance and puts it
 * in the box. Dropping a root template pattern on the box builds a node this way, while dropping a
 * moveable node repositions it. Templates refer to one another, and the frame to its manager and
 * image list, by plain pointers, so destructors and Notification clear these when the target goes.
 */
#include "lib/flowchart/Velmora.UI.FlowChart.h"

#include "lib/flowchart/Velmora.UI.FlowChartManager.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>

namespace velmora {

using namespace fmx;

// ---- templates

TFlowChartTemplate::~TFlowChartTemplate() {
    // Other templates of the collection may still list this one as attachable or containable.
    // Their lists hold plain pointers, so it is erased from both lists of each before its memory
    // goes.
    TFlowChartPattern::TemplateGone(this);
    if (TCollection *c = Collection())
        for (int i = 0; i < c->Count(); ++i)
            if (auto *other = dynamic_cast<TFlowChartTemplate *>(c->Items(i)); other && other != this) {
                std::erase(other->FAttachables, this);
                std::erase(other->FContainables, this);
            }
}

void TFlowChartTemplate::SetDisplayName(const std::string &value) {
    FDisplayName = value;
    TCollectionItem::SetDisplayName(value);
}

bool TFlowChartTemplate::IsInAttachables(const TFlowChartTemplate *templ) const {
    return std::find(FAttachables.begin(), FAttachables.end(), templ) != FAttachables.end();
}

bool TFlowChartTemplate::IsInContainables(const TFlowChartTemplate *templ) const {
    return std::find(FContainables.begin(), FContainables.end(), templ) != FContainables.end();
}

// A template sits in at most one of the two lists, and at most once. Both tests run before the
// push, so a refused call throws and leaves the lists as they were.
void TFlowChartTemplate::AddAttachable(TFlowChartTemplate *templ) {
    if (IsInContainables(templ))
        throw EFlowChartException(texts::SFlowChartAttachableInContainables);
    if (IsInAttachables(templ))
        throw EFlowChartException(texts::SFlowChartAttachableInAttachables);
    FAttachables.push_back(templ);
}

// Mirrors AddAttachable with the lists swapped. Moving a template from one list to the other
// therefore takes a Remove call first, or this throws.
void TFlowChartTemplate::AddContainable(TFlowChartTemplate *templ) {
    if (IsInAttachables(templ))
        throw EFlowChartException(texts::SFlowChartContainableInAttachables);
    if (IsInContainables(templ))
        throw EFlowChartException(texts::SFlowChartContainableInContainables);
    FContainables.push_back(templ);
}

// A template that is not listed is ignored. One erase is enough, because AddAttachable refuses
// duplicates.
void TFlowChartTemplate::RemoveAttachable(const TFlowChartTemplate *templ) {
    if (const auto it = std::find(FAttachables.begin(), FAttachables.end(), templ); it != FAttachables.end())
        FAttachables.erase(it);
}

void TFlowChartTemplate::RemoveContainable(const TFlowChartTemplate *templ) {
    if (const auto it = std::find(FContainables.begin(), FContainables.end(), templ);
        it != FContainables.end())
        FContainables.erase(it);
}

// The class pointers must be equal, so an instance of a derived class does not find the template
// of its base class. With several templates for one class the first in the collection wins.
TFlowChartTemplate *TFlowChartTemplates::GetTemplateByClass(const TMetaClass *cls) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->OwnerClass() == cls)
            return Items(i);
    return nullptr;
}

// The id is compared with the display name. Names are not checked for duplicates, so the first
// match in collection order is returned, or null.
TFlowChartTemplate *TFlowChartTemplates::GetTemplateByID(const std::string &id) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->GetDisplayName() == id)
            return Items(i);
    return nullptr;
}

// ---- the frame

TFlowChartFrame::TFlowChartFrame(TComponent *owner) : TPanel(owner) {
    SetSize(640.0f, 480.0f);
    SetAlign(TAlignLayout::Client);

    FFlowChartDocBack = new TRectangle(this);
    // This child and the ones below are created by every constructor. Storing them as well would
    // give a loaded frame a second set.
    FFlowChartDocBack->SetStored(false);
    AddObject(FFlowChartDocBack);
    FFlowChartDocBack->SetAlign(TAlignLayout::Contents);
    FFlowChartDocBack->Fill().Color = 0xFF222222;
    FFlowChartDocBack->Stroke().Kind = TBrushKind::None;

    FFlowChartGrid = new TPlotGrid(this);
    FFlowChartGrid->SetStored(false);
    AddObject(FFlowChartGrid);
    FFlowChartGrid->SetAlign(TAlignLayout::Contents);
    // Children stack in the order they are added: back, grid, scroll box, logo. The grid and the
    // logo take no hits, so they do not catch the mouse meant for the chart.
    FFlowChartGrid->SetHitTest(false);

    FFlowChartBox = new TScrollBox(this);
    FFlowChartBox->SetStored(false);
    AddObject(FFlowChartBox);
    FFlowChartBox->SetAlign(TAlignLayout::Client);
    FFlowChartBox->OnDragOver = [this](TPersistent *sender, const TDragObject &data, TPointF point,
                                       TDragOperation &operation) {
        DoOnFlowChartBoxDragOver(sender, data, point, operation);
    };
    FFlowChartBox->OnDragDrop = [this](TPersistent *sender, const TDragObject &data, TPointF point) {
        DoOnFlowChartBoxDragDrop(sender, data, point);
    };

    FFlowChartLogo = new TImage(this);
    FFlowChartLogo->SetStored(false);
    AddObject(FFlowChartLogo);
    // At the initial height of 480 this leaves 8 below the logo (392 + 80 + 8 = 480). The left and
    // bottom anchors keep that gap when the frame is resized.
    FFlowChartLogo->SetBounds(8.0f, 392.0f, 80.0f, 80.0f);
    FFlowChartLogo->SetAnchors(TAnchors{akLeft, akBottom});
    FFlowChartLogo->SetHitTest(false);

    FDefaultLineColor = TAlphaColors::White;
}

TFlowChartFrame::~TFlowChartFrame() {
    // The nodes go before the templates, since each built node was given a pointer to its
    // template.
    Clear();
    delete FTemplates;
    FTemplates = nullptr;
}

void TFlowChartFrame::PublishProperties(TPropertyPublisher<TFlowChartFrame> &p) {
    // GetTemplates creates the collection on first use and so is not const, hence the cast.
    // Reading this property can therefore allocate.
    p.Class<TFlowChartTemplates>("Templates", [](const TFlowChartFrame &o) {
         return const_cast<TFlowChartFrame &>(o).GetTemplates();
     }).SetStored(false);
    p.Color("DefaultLineColor", &TFlowChartFrame::DefaultLineColor, &TFlowChartFrame::SetDefaultLineColor);
    p.Class<TComponent>("Manager", &TFlowChartFrame::Manager, &TFlowChartFrame::SetManager);
    p.Class<TImageList>("Images", &TFlowChartFrame::Images, &TFlowChartFrame::SetImages);
}

// Clears the plain pointers when their target is freed elsewhere. It relies on the
// FreeNotification calls in SetManager and SetImages, without which a component with another owner
// could vanish unnoticed.
void TFlowChartFrame::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove)
        return;
    if (component == FManager)
        FManager = nullptr;
    if (component == FImageList)
        FImageList = nullptr;
}

// Accepts a plain TComponent but keeps it only if it is a manager frame. Null or a component of
// another class leaves the current manager in place.
void TFlowChartFrame::SetManager(TComponent *value) {
    auto *manager = dynamic_cast<TFlowChartManagerFrame *>(value);
    if (!manager)
        return;
    if (FManager && FManager != manager)
        RemoveFreeNotification(FManager);
    FManager = manager;
    FreeNotification(manager);
}

void TFlowChartFrame::SetImages(TImageList *value) {
    if (FImageList == value)
        return;
    // The old list is deregistered before the new one is stored. Null is accepted here and simply
    // leaves the frame without a list.
    if (FImageList)
        RemoveFreeNotification(FImageList);
    FImageList = value;
    if (value)
        FreeNotification(value);
}

void TFlowChartFrame::RefreshManager() const {
    if (auto *manager = dynamic_cast<TFlowChartManagerFrame *>(FManager))
        manager->UpdateTreeView();
}

TFlowChartTemplates *TFlowChartFrame::GetTemplates() {
    if (!FTemplates)
        FTemplates = new TFlowChartTemplates(this);
    return FTemplates;
}

// Links the two sides both ways: the template keeps the model pattern and the pattern learns its
// template. A null pattern is allowed, but DoBuildPattern returns null for such a template.
TFlowChartTemplate *TFlowChartFrame::AddTemplate(const std::string &name, TFlowChartPattern *patternTemplate,
                                                 const TMetaClass *ownerClass) {
    auto *templ = static_cast<TFlowChartTemplate *>(GetTemplates()->Add());
    templ->SetDisplayName(name);
    templ->SetOwnerClass(ownerClass);
    templ->SetPattern(patternTemplate);
    if (patternTemplate)
        patternTemplate->SetTemplate(templ);
    return templ;
}

// The template is looked up by the instance's runtime class, so a null instance cannot be resolved
// and gives null. The overloads that name an id, a class or a template do accept a null instance.
TFlowChartPattern *TFlowChartFrame::BuildPattern(TControl *parent, TPersistent *instance) {
    if (!instance)
        return nullptr;
    return BuildPattern(parent, &instance->ClassType(), instance);
}

// An unknown id gives a null template, which DoBuildPattern turns into a null result instead of an
// exception.
TFlowChartPattern *TFlowChartFrame::BuildPattern(TControl *parent, const std::string &id,
                                                 TPersistent *instance) {
    return BuildPattern(parent, GetTemplates()->GetTemplateByID(id), instance);
}

TFlowChartPattern *TFlowChartFrame::BuildPattern(TControl *parent, const TMetaClass *cls,
                                                 TPersistent *instance) {
    return BuildPattern(parent, GetTemplates()->GetTemplateByClass(cls), instance);
}

TFlowChartPattern *TFlowChartFrame::BuildPattern(TControl *parent, TFlowChartTemplate *templ,
                                                 TPersistent *instance) {
    return DoBuildPattern(parent, templ, instance);
}

TFlowChartPattern *TFlowChartFrame::DoBuildPattern(TControl *parent, TFlowChartTemplate *templ,
                                                   TPersistent *instance) {
    if (!templ || !templ->Pattern() || !parent)
        return nullptr;
    TFlowChartPattern *model = templ->Pattern();
    auto *built = static_cast<TFlowChartPattern *>(model->Clone(parent));
    built->SetTemplate(templ);
    built->SetInstance(instance);
    // The clone is made with `parent` but always shown in the chart box, whichever control
    // `parent` is.
    FFlowChartBox->AddObject(built);
    built->SetVisible(true);
    // A template may sit aligned in a bar of templates, stretched to the bar; its nodes are placed by hand
    // on the chart, at the pattern's own size.
    built->SetAlign(TAlignLayout::None);
    built->SetSize(model->OwnWidth(), model->OwnHeight());
    // X stays as cloned and Y starts at the parent's height, the lower edge of its view. A drop
    // replaces both afterwards through UpdateAbsolutePosition.
    built->SetPosition({built->Position().X, parent->Height()});
    // The increment's own result is the new id: a second read could see another pattern's increment.
    built->SetIndex(TFlowChartPattern::INDEX_COUNT.fetch_add(1) + 1);
    // The handlers are copied before OnBuilt is tested. By then the node has its template,
    // instance, size and index, so a handler can use them.
    built->CopyEvents(*model);
    if (built->OnBuilt)
        built->OnBuilt(model, built);
    return built;
}

void TFlowChartFrame::Clear() {
    if (!FFlowChartBox)
        return;
    // The box counts its content once at the end, not once for each node that leaves its far edge.
    TScrollBox *box = FFlowChartBox;
    box->BeginUpdate();
    // Covers the case that freeing a node throws: the box would otherwise stay locked in its
    // update.
    auto held = sys::ScopeExitQuietly([box] { box->EndUpdate(); });
    // Freeing one pattern also frees those it owns, and handlers may remove more, so the count can
    // drop by several at a time. If freeing item 4 of 5 leaves two components, i = 3 and i = 2 are
    // skipped by the range test and the loop goes on at 1.
    for (int i = box->ComponentCount(); i-- > 0;) {
        if (i >= box->ComponentCount())
            continue;
        if (auto *pattern = dynamic_cast<TFlowChartPattern *>(box->Components(i)))
            pattern->Free();
    }
    // On the normal path the guard is switched off first, so that EndUpdate runs once and outside
    // the guard.
    held.Dismiss();
    box->EndUpdate();
}

// Looks just at patterns the box owns directly, not at nodes owned by another pattern. Passing
// null finds the first such pattern without an instance.
TFlowChartPattern *TFlowChartFrame::FindPattern(const TPersistent *instance) const {
    for (int i = 0; i < FFlowChartBox->ComponentCount(); ++i)
        if (auto *pattern = dynamic_cast<TFlowChartPattern *>(FFlowChartBox->Components(i));
            pattern && pattern->Instance() == instance)
            return pattern;
    return nullptr;
}

// Turns a point in the visible part of the box into one in its content when added to it. With the
// bars at (0, 200), a drop at (100, 50) lands at (100, 250). A missing bar counts as 0.
TPointF TFlowChartFrame::GetScrollOffset() const {
    TPointF offset;
    if (!FFlowChartBox)
        return offset;
    if (const TScrollBar *h = TFlowChartBoxHelper::GetHorzScrollBar(*FFlowChartBox))
        offset.X = h->Value();
    if (const TScrollBar *v = TFlowChartBoxHelper::GetVertScrollBar(*FFlowChartBox))
        offset.Y = v->Value();
    return offset;
}

void TFlowChartFrame::DoOnFlowChartBoxDragOver(TPersistent *, const TDragObject &data, TPointF point,
                                               TDragOperation &operation) {
    operation = TDragOperation::None;
    // The first drag-over of a drag records its point; later ones leave it alone until a drop
    // clears the flag.
    if (!FIsDragging) {
        FMouseDownPos = point;
        FIsDragging = true;
    }
    // A pattern without a template is neither a template nor a node built from one: nothing to do.
    if (auto *source = dynamic_cast<TFlowChartPattern *>(data.Source); source && source->Template()) {
        // The operation offered tells what a drop will do: Link builds a new node from a root
        // template, Move repositions an existing node, and None refuses a template that cannot
        // stand as a root.
        if (source->IsTemplatePattern())
            operation = source->GetIsRoot() ? TDragOperation::Link : TDragOperation::None;
        else
            operation = TDragOperation::Move;
    }
}

void TFlowChartFrame::DoOnFlowChartBoxDragDrop(TPersistent *, const TDragObject &data, TPointF point) {
    FIsDragging = false;
    auto *source = dynamic_cast<TFlowChartPattern *>(data.Source);
    if (!source || !source->Template())
        return;
    if (source->IsTemplatePattern() && source->GetIsRoot()) {
        TPersistent *instance = nullptr;
        bool allowed = true;
        // The handler can veto the new node or supply the instance it stands for. Without a
        // handler the node is built with a null instance.
        if (source->OnCanCreate)
            source->OnCanCreate(source, nullptr, allowed, instance);
        if (allowed)
            if (TFlowChartPattern *built = BuildPattern(FFlowChartBox, source->Template(), instance))
                built->UpdateAbsolutePosition(point + GetScrollOffset());
        // Runs after a veto too, so the manager's tree also shows changes the handler made on its
        // own.
        RefreshManager();
        return;
    }
    if (source->GetIsMoveable())
        source->UpdateAbsolutePosition(point + GetScrollOffset());
}

} // namespace velmora
