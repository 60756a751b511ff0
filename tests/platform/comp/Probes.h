// Test classes of the component model that write what happens to them into one shared journal, so a test
// can check the order of notifications, hooks and destructions.
#pragma once

#include "platform/fmx/core/FmxObject.h"

#include <string>
#include <vector>

namespace velmora::test {

// The events of one test, as "who:what" lines.
struct Journal {
    std::vector<std::string> Lines;
    void Add(std::string line) { Lines.push_back(std::move(line)); }
    bool Has(const std::string &line) const {
        for (const auto &l : Lines)
            if (l == line)
                return true;
        return false;
    }
};

inline std::string Label(const fmx::TComponent *c) {
    return c ? c->Name() : std::string("nil");
}

class TProbe : public fmx::TComponent {
    VELMORA_CLASS(TProbe, fmx::TComponent, "Test.Probes")

    TProbe(fmx::TComponent *owner, Journal *journal = nullptr, const std::string &name = {})
        : TComponent(owner), FJournal(journal) {
        SetName(name);
    }
    ~TProbe() override {
        if (FJournal)
            FJournal->Add(Name() +
                          (ComponentState().Contains(fmx::csDestroying) ? ":freed-destroying" : ":freed"));
    }

    fmx::TComponent *Ref = nullptr; // a reference cleared on opRemove, as real components do

protected:
    void Notification(fmx::TComponent *c, fmx::TOperation op) override {
        if (FJournal)
            FJournal->Add(Name() + (op == fmx::opInsert ? ":insert " : ":remove ") + Label(c));
        if (op == fmx::opRemove && c == Ref)
            Ref = nullptr;
        TComponent::Notification(c, op);
    }

private:
    Journal *FJournal;
};

class TProbeObject : public fmx::TFmxObject {
    VELMORA_CLASS(TProbeObject, fmx::TFmxObject, "Test.Probes")

    TProbeObject(fmx::TComponent *owner, Journal *journal = nullptr, const std::string &name = {})
        : TFmxObject(owner), FJournal(journal) {
        SetName(name);
    }
    ~TProbeObject() override {
        if (FJournal)
            FJournal->Add(Name() + ":freed");
    }

protected:
    void DoAddObject(fmx::TFmxObject *o) override {
        Log("DoAddObject " + o->Name());
        TFmxObject::DoAddObject(o);
    }
    void DoInsertObject(int index, fmx::TFmxObject *o) override {
        Log("DoInsertObject " + std::to_string(index) + " " + o->Name());
        TFmxObject::DoInsertObject(index, o);
    }
    // Records whether the child is still whole (of its real class) when it leaves.
    void DoRemoveObject(fmx::TFmxObject *o) override {
        Log("DoRemoveObject " + o->Name() + (dynamic_cast<TProbeObject *>(o) ? "" : " (partly destroyed)"));
        TFmxObject::DoRemoveObject(o);
    }
    void ParentChanged() override { Log("ParentChanged " + Label(Parent())); }
    void ChangeChildren() override { Log("ChangeChildren " + std::to_string(ChildrenCount())); }

private:
    void Log(const std::string &what) {
        if (FJournal)
            FJournal->Add(Name() + ":" + what);
    }
    Journal *FJournal;
};

} // namespace velmora::test
