/*
 * Draws the link between two patterns as a curve and lets the user edit or remove it through a
 * small circle on it. UpdateLine with two patterns chooses the sides to join, fetches the anchor
 * points and calls the plain UpdateLine, which computes the path, the bounds and the place of the
 * circle. A left click on the circle asks the start pattern to edit the link; a right click
 * removes it. Removal can change who owns the end pattern or free it, so EndAfterUnlink settles
 * that first, and the click handler uses the same answer to decide whether to ask the user.
 */
#include "lib/flowchart/Velmora.UI.FlowChart.h"

#include "platform/fmx/ui/DialogService.h"
#include "platform/sys/Format.h"

#include <cmath>

namespace velmora {

using namespace fmx;

namespace {

using K = TFlowChartPatternAnchorKind;

constexpr TAlphaColor UnlinkerColor = 0xFFFF0000;
constexpr TAlphaColor UnlinkerHoverColor = 0xFF5F9EA0;

// What becomes of the end of a link when the link is removed.
enum class TEndAfterUnlink {
    Untouched, // not owned by the start
    Heir,      // passes to another of its line owners
    Stays,     // still linked, but only to patterns it owns itself: it stays with the start
    ChartBox,  // a root node: owned by the chart box
    Freed,     // goes, with everything it owns
};

// Settled before the link goes, as if it were gone: a node owned by the start passes to the first of its
// other line owners that it does not itself own (taking one it owns would make it its own owner).
TEndAfterUnlink EndAfterUnlink(const TFlowChartPattern &start, const TFlowChartPattern &end,
                               TFlowChartPattern *&heir) {
    heir = nullptr;
    // A node that is already being destroyed, or that has another owner than the start, loses just
    // the link and needs no new place.
    if (end.ComponentState().Contains(csDestroying) || end.Owner() != &start)
        return TEndAfterUnlink::Untouched;
    bool otherOwners = false;
    for (TFlowChartPattern *owner : end.LineOwners()) {
        if (owner == &start)
            continue;
        otherOwners = true;
        bool ownedByEnd = false;
        // Walks from the candidate up its chain of owners, the candidate included. If A unlinks B
        // and B's other line owner C is owned by B, C is refused as heir. A further line owner D
        // outside B is taken instead; with C alone the result is Stays.
        for (const TComponent *c = owner; c && !ownedByEnd; c = c->Owner())
            ownedByEnd = c == &end;
        if (!ownedByEnd) {
            heir = owner;
            return TEndAfterUnlink::Heir;
        }
    }
    if (otherOwners)
        return TEndAfterUnlink::Stays;
    // Reached only when no other pattern has a line to the end. The chart is tested too, since
    // without one there is no box to take the node.
    if (end.GetIsRoot() && end.GetFlowChart())
        return TEndAfterUnlink::ChartBox;
    return TEndAfterUnlink::Freed;
}

// The patterns `pattern` owns, at any depth.
int HeldPatterns(const TComponent &pattern) {
    int count = 0;
    for (int i = 0; i < pattern.ComponentCount(); ++i) {
        const TComponent *c = pattern.Components(i);
        if (dynamic_cast<const TFlowChartPattern *>(c))
            count += 1 + HeldPatterns(*c);
    }
    return count;
}

} // namespace

// Counts a handler of the line as running while it lives.
class TFlowChartLine::THandlingScope {
public:
    explicit THandlingScope(TFlowChartLine &line) {
        // The counter is created by the first handler that runs, so a line that is never touched
        // has none.
        if (!line.FHandling)
            line.FHandling = std::make_shared<int>(0);
        FCount = line.FHandling;
        ++*FCount;
    }
    ~THandlingScope() { --*FCount; }
    THandlingScope(const THandlingScope &) = delete;
    THandlingScope &operator=(const THandlingScope &) = delete;

private:
    std::shared_ptr<int> FCount;
};

TFlowChartLine::TFlowChartLine(TComponent *owner) : TPath(owner) {
    Fill().Kind = TBrushKind::None;
    Stroke().Thickness = 2.0f;
    // The line itself takes no hits, so its bounding box does not cover what lies beneath. The
    // circle is a control of its own and takes the clicks.
    SetHitTest(false);
    OnMouseEnter = [this](TPersistent *sender) {
        const THandlingScope handling(*this);
        DoOnLineEnter(sender);
    };
    OnMouseLeave = [this](TPersistent *sender) {
        const THandlingScope handling(*this);
        DoOnLineLeave(sender);
    };
    FUnlinker = new TCircle(this);
    FUnlinker->SetStored(false);
    AddObject(FUnlinker);
    FUnlinker->SetSize(16.0f, 16.0f);
    FUnlinker->SetCursor(crHandPoint);
    FUnlinker->Fill().Color = UnlinkerColor;
    FUnlinker->Stroke().Kind = TBrushKind::None;
    FUnlinker->SetPosition(FAnchorPosFrom);
    FUnlinker->OnMouseUp = [this](TPersistent *sender, TMouseButton button, TShiftState shift, float x,
                                  float y) {
        const THandlingScope handling(*this);
        DoOnUnlinkMouseUp(sender, button, shift, x, y);
    };
    FUnlinker->OnMouseEnter = [this](TPersistent *sender) {
        const THandlingScope handling(*this);
        DoOnUnlinkerEnter(sender);
    };
    FUnlinker->OnMouseLeave = [this](TPersistent *sender) {
        const THandlingScope handling(*this);
        DoOnUnlinkerLeave(sender);
    };
    SendToBack();
}

TFlowChartLine::~TFlowChartLine() {
    // Freed with the chart box before its start pattern: the pair must not keep naming it.
    if (FLinePair && FLinePair->Line == this)
        FLinePair->Line = nullptr;
}

void TFlowChartLine::DoOnLineEnter(TPersistent *) {
    Fill().Color = UnlinkerHoverColor;
}

void TFlowChartLine::DoOnLineLeave(TPersistent *) {
    Fill().Color = UnlinkerColor;
}

void TFlowChartLine::DoOnUnlinkerEnter(TPersistent *) {
    FUnlinker->Fill().Color = UnlinkerHoverColor;
    FUnlinker->Repaint();
}

void TFlowChartLine::DoOnUnlinkerLeave(TPersistent *) {
    FUnlinker->Fill().Color = UnlinkerColor;
    FUnlinker->Repaint();
}

void TFlowChartLine::DoOnUnlinkMouseUp(TPersistent *sender, TMouseButton button, TShiftState, float, float) {
    if (button == TMouseButton::mbLeft) {
        DoOnEditQuery(sender);
    } else if (button == TMouseButton::mbRight) {
        // One click must not lose a sub-chart: an unlink that deletes the end together with nodes it holds
        // is asked first.
        if (FLinePair && FLinePair->FromPattern && FLinePair->ToPattern) {
            TFlowChartPattern *end = FLinePair->ToPattern;
            TFlowChartPattern *heir = nullptr;
            // EndAfterUnlink changes nothing, so it can be asked here in advance; its heir is not
            // used. The question comes up only if the end would be freed and holds at least one
            // pattern, and any answer but Yes keeps the link.
            const int held = HeldPatterns(*end);
            if (held > 0 && EndAfterUnlink(*FLinePair->FromPattern, *end, heir) == TEndAfterUnlink::Freed &&
                MessageDlg(sys::Format(texts::SFlowChartUnlinkDeletes, end->GetDisplayName(), held),
                           TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                           TMsgDlgBtn::mbNo) != mrYes)
                return;
        }
        DoOnUnlinkQuery(sender);
    }
}

void TFlowChartLine::DoOnEditQuery(TPersistent *) {
    if (!FLinePair)
        return;
    // Counted here as well as in the mouse handler, so that a direct call is covered too.
    const THandlingScope handling(*this);
    TFlowChartPattern *start = FLinePair->FromPattern;
    if (start && start->OnEditLink)
        start->OnEditLink(start, FLinePair->ToPattern);
}

void TFlowChartLine::DoOnUnlinkQuery(TPersistent *) {
    if (!FLinePair)
        return;
    // Removing the link releases this line and its pair: everything needed afterwards is kept here first.
    TFlowChartPattern *start = FLinePair->FromPattern;
    TFlowChartPattern *end = FLinePair->ToPattern;
    if (!start || !end)
        return;
    const THandlingScope handling(*this);
    bool allowed = true;
    // The handler may refuse by clearing `allowed`. Without a handler the unlink goes ahead.
    if (start->OnCanUnlink)
        start->OnCanUnlink(start, end, allowed);
    if (!allowed)
        return;
    // Fetched while the start is still untouched, because the manager is refreshed through it at
    // the very end.
    TFlowChartFrame *chart = start->GetFlowChart();
    // Where the end goes is settled before anything changes (see EndAfterUnlink).
    TFlowChartPattern *heir = nullptr;
    const TEndAfterUnlink fate = EndAfterUnlink(*start, *end, heir);
    // From here on this line may be gone, so the rest works with locals and no members.
    start->RemoveAttached(end);
    // A handler told of the unlink may have freed or moved the end, or freed the heir.
    if (fate != TEndAfterUnlink::Untouched && !end->ComponentState().Contains(csDestroying) &&
        end->Owner() == start) {
        switch (fate) {
        case TEndAfterUnlink::Heir:
            // The heir was chosen before the handlers ran. It is used only if the end still counts
            // it among its line owners; otherwise the end stays with the start.
            if (end->IsLineOwner(heir))
                heir->InsertComponent(end);
            break;
        case TEndAfterUnlink::ChartBox:
            // A root node stays on the chart, owned by the chart box like every node dropped there.
            if (TFlowChartFrame *endChart = end->GetFlowChart())
                endChart->FlowChartBox()->InsertComponent(end);
            break;
        case TEndAfterUnlink::Freed:
            end->Free();
            break;
        default:
            break;
        }
    }
    // Comes last, so the tree is built from the final owners.
    if (chart)
        chart->RefreshManager();
}

// Compares the positions of the two patterns, with Y growing downwards. If the end is clearly
// below, the link runs Bottom to Top; if clearly above, Top to Bottom; otherwise `sideways`
// decides. Take a start of 240 x 32 at (0, 0). An end at (300, 10) gives Right to Left, (100, 10)
// Right to Right, (200, 10) Top to Top and (200, 20) Right to Top.
void TFlowChartLine::ChooseAnchorKinds(const TFlowChartPattern &from, const TFlowChartPattern &to,
                                       K &fromKind, K &toKind) {
    const TPointF a = from.GetAbsolutePosition();
    const TPointF b = to.GetAbsolutePosition();
    const float wF = from.Width(), hF = from.Height();
    const float wT = to.Width(), hT = to.Height();
    const float dx = std::fabs(b.X - a.X);
    const float dy = std::fabs(b.Y - a.Y);
    auto pick = [&](K f, K t) {
        fromKind = f;
        toKind = t;
    };
    // `vertical` is the side both ends use when they are close but not side by side: Top below, Bottom above.
    auto sideways = [&](K vertical, K endVertical) {
        // To the right, the start's width is the limit: beyond it the end begins past the start's
        // right edge and a direct Right to Left link fits.
        if (b.X >= a.X) {
            if (dx <= wF) {
                if (dx <= wF / 2)
                    pick(K::RightAnchor, K::RightAnchor);
                else if (dy <= hF / 2)
                    pick(vertical, vertical);
                else
                    pick(K::RightAnchor, endVertical);
            } else {
                pick(K::RightAnchor, K::LeftAnchor);
            }
        } else {
            // To the left, the end's own width counts, plus a gap of 32. An end 240 wide must lie
            // more than 272 to the left for Left to Right; up to 136 both use their left side.
            if (dx <= wT + 32) {
                if (dx <= (wT + 32) / 2)
                    pick(K::LeftAnchor, K::LeftAnchor);
                else if (dy <= hF / 2)
                    pick(vertical, vertical);
                else
                    pick(K::LeftAnchor, endVertical);
            } else {
                pick(K::LeftAnchor, K::RightAnchor);
            }
        }
    };
    if (b.Y >= a.Y) {
        if (b.Y <= a.Y + hF)
            sideways(K::TopAnchor, K::TopAnchor);
        else
            pick(K::BottomAnchor, K::TopAnchor);
    } else {
        if (a.Y <= b.Y + hT + 32)
            sideways(K::BottomAnchor, K::BottomAnchor);
        else
            pick(K::TopAnchor, K::BottomAnchor);
    }
}

void TFlowChartLine::UpdateLine(TFlowChartPattern *from, TFlowChartPattern *to, TAlphaColor color) {
    if (!from || !to)
        return;
    // The sides come first, because GetLineAnchor needs them to return the points. If either
    // pattern is null, the line keeps its former shape.
    ChooseAnchorKinds(*from, *to, FAnchorKindFrom, FAnchorKindTo);
    FAnchorPosFrom = from->GetLineAnchor(FAnchorKindFrom);
    FAnchorPosTo = to->GetLineAnchor(FAnchorKindTo);
    Stroke().Color = color;
    UpdateLine();
}

// Stores the four values and draws nothing; the change shows after the next UpdateLine().
void TFlowChartLine::SetAnchors(TPointF from, K fromKind, TPointF to, K toKind) {
    FAnchorPosFrom = from;
    FAnchorKindFrom = fromKind;
    FAnchorPosTo = to;
    FAnchorKindTo = toKind;
}

// Builds the shape from the stored anchors alone. Each case gives the top left corner of the line
// and six points relative to it: P[0] to P[1] is straight, P[2] and P[3] are the control points of
// a curve to P[4], and P[5] is the far end. For a Left start the points run from the end pattern
// to the start; for Top and Bottom starts they run from start to end.
void TFlowChartLine::UpdateLine() {
    const TPointF F = FAnchorPosFrom;
    const TPointF T = FAnchorPosTo;
    Data().Clear();
    const bool arrows = FToArrow || FFromArrow;
    float W = std::fabs(T.X - F.X);
    // Anchors on one level or directly above each other would give a side of 0, so a small size
    // takes its place.
    if (W == 0.0f)
        W = 2.0f;
    float H = std::fabs(T.Y - F.Y);
    if (H == 0.0f)
        H = 2.0f;
    if (arrows) {
        // Leaves room for the arrowheads on a very short link.
        W = std::max(W, 2 * FArrowSize.X);
        H = std::max(H, 2 * FArrowSize.Y);
    }
    SetSize(W, H);
    const float w8 = W / 8, h8 = H / 8;
    // Puts the middle of the circle on the middle of the box. With W = 200, H = 100 and a circle
    // of 16 it is (92, 42).
    const TPointF centre{W / 2 - FUnlinker->Width() / 2, H / 2 - FUnlinker->Height() / 2};
    TPointF pos, P[6], Kp;
    float width = W, height = H;
    // P holds six points, so the list passed must not be longer.
    auto set = [&](TPointF at, std::initializer_list<TPointF> points, TPointF k) {
        pos = at;
        int i = 0;
        for (TPointF p : points)
            P[i++] = p;
        Kp = k;
    };
    // Links that leave and arrive on the same side bulge out by 32, so their box is that much
    // larger in one direction.
    const float W32 = W + 32, H32 = H + 32;
    const K kf = FAnchorKindFrom, kt = FAnchorKindTo;
    if (kf == K::LeftAnchor && kt == K::LeftAnchor) {
        width = W32;
        // For F = (300, 200) and T = (280, 100), W is 20 and H is 100. The corner is (248, 100),
        // so P[0] = (32, 0) lies on T and P[5] = (52, 100) on F, while the control points at x = 0
        // pull the curve to the left of both.
        if (T.Y <= F.Y)
            set({T.X - 32, T.Y}, {{32, 0}, {32, 0}, {0, 0}, {0, H}, {W32, H}, {W32, H}}, {0, H / 2});
        else
            set({T.X - 32, F.Y}, {{32, H}, {32, H}, {0, H}, {0, 0}, {W32, 0}, {W32, 0}}, {0, H / 2});
    } else if (kf == K::LeftAnchor && kt == K::TopAnchor) {
        set({T.X, F.Y}, {{0, H}, {0, H - h8}, {0, 0}, {0, 0}, {W - w8, 0}, {W, 0}}, {0, 0});
    } else if (kf == K::LeftAnchor && kt == K::RightAnchor) {
        if (T.Y <= F.Y)
            set({T.X, T.Y}, {{0, 0}, {w8, 0}, {W / 2 + w8, 0}, {W / 2 + w8, H}, {W - w8, H}, {W, H}}, centre);
        else
            set({T.X, F.Y}, {{0, H}, {w8, H}, {W / 2 + w8, H}, {W / 2 + w8, 0}, {W - w8, 0}, {W, 0}}, centre);
    } else if (kf == K::LeftAnchor && kt == K::BottomAnchor) {
        set({T.X, T.Y}, {{0, 0}, {0, h8}, {0, H}, {0, H}, {W - w8, H}, {W, H}}, {0, H});
    } else if (kf == K::TopAnchor && kt == K::TopAnchor) {
        height = H32;
        if (T.X <= F.X)
            set({F.X - W, F.Y - 32}, {{W, 32}, {W, 0}, {0, 0}, {0, 0}, {0, H32 - h8}, {0, H32}}, {0, 0});
        else
            set({F.X, F.Y - 32}, {{0, 32}, {0, 0}, {W, 0}, {W, 0}, {W, H32 - h8}, {W, H32}}, {W, 0});
    } else if (kf == K::TopAnchor && kt == K::BottomAnchor) {
        if (T.X <= F.X)
            set({F.X - W, T.Y}, {{W, H}, {W, H - h8}, {W, H / 2 - h8}, {0, H / 2 - h8}, {0, h8}, {0, 0}},
                centre);
        else
            set({F.X, T.Y}, {{0, H}, {0, H - h8}, {0, H / 2 - h8}, {W, H / 2 - h8}, {W, h8}, {W, 0}}, centre);
    } else if (kf == K::RightAnchor && kt == K::LeftAnchor) {
        if (T.Y <= F.Y)
            set({F.X, T.Y}, {{0, H}, {w8, H}, {W / 2 + w8, H}, {W / 2 + w8, 0}, {W - w8, 0}, {W, 0}}, centre);
        else
            set({F.X, F.Y}, {{0, 0}, {w8, 0}, {W / 2 + w8, 0}, {W / 2 + w8, H}, {W - w8, H}, {W, H}}, centre);
    } else if (kf == K::RightAnchor && kt == K::TopAnchor) {
        set({F.X, F.Y}, {{0, 0}, {w8, 0}, {W, 0}, {W, 0}, {W, H - h8}, {W, H}}, {W, 0});
    } else if (kf == K::RightAnchor && kt == K::RightAnchor) {
        width = W32;
        if (T.Y <= F.Y)
            set({F.X, T.Y}, {{W, 0}, {W, 0}, {W32, 0}, {W32, H}, {0, H}, {0, H}}, {W32 / 2, H / 2});
        else
            set({F.X, F.Y}, {{0, 0}, {0, 0}, {W32, 0}, {W32, H}, {W, H}, {W, H}}, {W32 / 2, H / 2});
    } else if (kf == K::RightAnchor && kt == K::BottomAnchor) {
        set({F.X, T.Y}, {{0, H}, {w8, H}, {W, H}, {W, H}, {W, h8}, {W, 0}}, {W, H});
    } else if (kf == K::BottomAnchor && kt == K::TopAnchor) {
        // For F = (100, 50) and T = (180, 130) the second case applies with h8 = 10: down from (0,
        // 0) to (0, 10), a curve over (0, 50) and (80, 50) to (80, 70), then down to (80, 80).
        if (T.X <= F.X)
            set({F.X - W, F.Y}, {{W, 0}, {W, h8}, {W, H / 2 + h8}, {0, H / 2 + h8}, {0, H - h8}, {0, H}},
                centre);
        else
            set({F.X, F.Y}, {{0, 0}, {0, h8}, {0, H / 2 + h8}, {W, H / 2 + h8}, {W, H - h8}, {W, H}}, centre);
    } else if (kf == K::BottomAnchor && kt == K::BottomAnchor) {
        height = H32;
        if (T.X <= F.X)
            set({F.X - W, T.Y}, {{W, H}, {W, H32}, {0, H32}, {0, H32}, {0, h8}, {0, 0}}, {0, 0});
        else
            set({F.X, T.Y}, {{0, H}, {0, H32}, {W, H32}, {W, H32}, {W, h8}, {W, 0}}, {W, H32});
    } else {
        // Reached by a Top or Bottom start with a Left or Right end. ChooseAnchorKinds does not
        // produce these pairs, but SetAnchors accepts them.
        throw EFlowChartException(texts::SFlowChartAnchorCombination);
    }
    SetBounds(pos.X, pos.Y, width, height);

    TPointF offset;
    if (arrows) {
        // With arrows the circle moves 16 along the direction from P[5] to P[1]. For P[1] = (0,
        // 10) and P[5] = (80, 80) the shift is about (-12, -10.5). Equal points have no direction
        // and give no shift.
        const TPointF d = P[1] - P[5];
        const float len = std::sqrt(d.X * d.X + d.Y * d.Y);
        if (len > 0.0f)
            offset = {d.X / len * 16.0f, d.Y / len * 16.0f};
    }
    FUnlinker->SetPosition(Kp + offset);
    if (FLinePair && FLinePair->FromPattern && FLinePair->ToPattern) {
        TFlowChartPattern *start = FLinePair->FromPattern;
        TFlowChartPattern *end = FLinePair->ToPattern;
        FUnlinker->SetHint(sys::Format("%s [%d] -> %s [%d]", end->GetDisplayName(), end->Index(),
                                       start->GetDisplayName(), start->Index()));
        FUnlinker->SetShowHint(true);
    }

    TPathData &path = Data();
    path.MoveTo(P[0]);
    path.LineTo(P[1]);
    path.CurveTo(P[2], P[3], P[4]);
    path.LineTo(P[5]);
    const float s = FArrowSize.X, l = FArrowSize.Y;
    // Draws a closed triangle: the base from a to b, then the tip and back to a. FArrowSize.X is
    // half the base and FArrowSize.Y the length.
    auto triangle = [&path](TPointF a, TPointF b, TPointF tip) {
        path.MoveTo(a);
        path.LineTo(b);
        path.LineTo(tip);
        path.LineTo(a);
    };
    if (FToArrow) {
        // Going by the points, this head has its tip on the start pattern: P[5] for a Left start,
        // P[0] for Top and Bottom starts. The base lies outside the pattern, on the side the line
        // leaves from.
        switch (kf) {
        case K::LeftAnchor:
            triangle({P[5].X - l, P[5].Y - s}, {P[5].X - l, P[5].Y + s}, P[5]);
            break;
        case K::TopAnchor:
            triangle({P[0].X - s, P[0].Y - l}, {P[0].X + s, P[0].Y - l}, P[0]);
            break;
        case K::RightAnchor:
            triangle({P[0].X + l, P[0].Y - s}, {P[0].X + l, P[0].Y + s}, P[0]);
            break;
        case K::BottomAnchor:
            triangle({P[0].X - s, P[0].Y + l}, {P[0].X + s, P[0].Y + l}, P[0]);
            break;
        }
    }
    if (FFromArrow) {
        // This head sits at the opposite end of the path. In a Bottom to Top link the tip is P[5],
        // on the end pattern's top, with the base above it.
        switch (kf) {
        case K::LeftAnchor:
            triangle({P[0].X + l, P[0].Y - s}, {P[0].X + l, P[0].Y + s}, P[0]);
            break;
        case K::TopAnchor:
            triangle({P[5].X - s, P[5].Y + l}, {P[5].X + s, P[5].Y + l}, P[5]);
            break;
        case K::RightAnchor:
            triangle({P[5].X - l, P[5].Y - s}, {P[5].X - l, P[5].Y + s}, P[5]);
            break;
        case K::BottomAnchor:
            triangle({P[5].X - s, P[5].Y - l}, {P[5].X + s, P[5].Y - l}, P[5]);
            break;
        }
    }
    // Lines stay behind the nodes from where they were inserted (the front of the chart box): taking the
    // line out and in again on every route would lay the whole chart out anew each time.
    Repaint();
}

} // namespace velmora
