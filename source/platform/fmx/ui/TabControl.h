// TTabControl and TTabItem: pages behind a strip of tabs. Only the active tab's page is shown; the page
// fills the control below the strip. Hidden tabs have no strip entry and cannot be active.
#pragma once

#include "platform/fmx/ui/Controls.h"

#include <string>

namespace fmx {

class TTabControl;

class TTabItem : public TControl {
    VELMORA_CLASS(TTabItem, TControl, "fmx")

    explicit TTabItem(TComponent *owner);

    const std::string &Text() const noexcept { return FText; }
    void SetText(const std::string &value) { FText = value; }
    // Visible is the tab's place in the strip; a hidden active tab hands the selection to the first
    // visible one. The page shows only while its tab is the active one.
    bool Displayed() const override;
    bool IsSelected() const;
    // Makes this tab the active one.
    void SetIsSelected(bool value);
    TTabControl *TabControl() const;
    // Position among the tab control's tabs, -1 without one.
    int TabIndex() const;

    static void PublishProperties(TPropertyPublisher<TTabItem> &p);

private:
protected:
    void VisibleChanged() override;

private:
    std::string FText;
};

class TTabControl : public TControl {
    VELMORA_CLASS(TTabControl, TControl, "fmx")

    explicit TTabControl(TComponent *owner);

    int TabCount() const;
    TTabItem *Tabs(int index) const;
    // -1 without tabs.
    int TabIndex() const;
    // An index outside the tabs, or a hidden tab, selects nothing new.
    void SetTabIndex(int value);
    TTabItem *ActiveTab() const { return FActiveTab; }
    void SetActiveTab(TTabItem *tab);
    float TabHeight() const noexcept { return FTabHeight; }
    void SetTabHeight(float value);

    // Below the strip of tabs.
    TRectF ContentRect() const override;
    // The user clicked a tab: refused for a disabled or hidden tab.
    bool UserSelect(TTabItem *tab);

    TNotifyEvent OnChange;

protected:
    void DoRealign() override;
    // Tabs are placed by DoRealign whatever their alignment.
    bool ChildTakesPartInLayout(const TFmxObject &child) const override;
    void ChangeChildren() override;
    void Notification(TComponent *component, TOperation operation) override;

private:
    friend class TTabItem;
    // The active tab was hidden or removed: the first visible tab takes over.
    void Reselect();
    void Activate(TTabItem *tab, bool notify);

    TTabItem *FActiveTab = nullptr;
    float FTabHeight = 24.0f;
};

} // namespace fmx
