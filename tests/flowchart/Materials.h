// Tests on the framework's material objects: the default material source is made with the test context
// current and its class registered, and what the test owns goes before the class is taken back.
#pragma once

#include "lib/materials/Velmora.Material.Default.h"
#include "support/GLTest.h"

namespace velmora::test {

class MaterialObjectsTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        InitializeMaterialDefault();
        Build();
    }
    void TearDown() override {
        owner.DestroyComponents();
        FinalizeMaterialDefault();
    }
    // What the test starts with, owned by `owner`.
    virtual void Build() {}

    fmx::TComponent owner{nullptr};
};

} // namespace velmora::test
