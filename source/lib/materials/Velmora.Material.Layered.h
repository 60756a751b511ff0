// The layered material: one mesh drawn several times, first with a fixed pair that writes its projected
// position and depth and zero colour, then once per layer with that layer's material source, blended by
// the context over exactly the pixels the pair drew. The layers are an ordered collection of references to
// other sources, each watched so that a layer never keeps a source that is gone.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/gfx/Material.h"

#include <memory>
#include <string>

namespace velmora {

class TVelmoraLayeredMaterialSource;

// One layer: a display name and the material source drawn for it (not owned).
class TVelmoraLayeredMaterialItem : public fmx::TCollectionItem, public TLayeredMaterialItem {
    VELMORA_CLASS(TVelmoraLayeredMaterialItem, fmx::TCollectionItem, "Velmora.Material.Layered")
    explicit TVelmoraLayeredMaterialItem(fmx::TCollection *collection);
    ~TVelmoraLayeredMaterialItem() override;

    // From another layer: its name and its material reference; otherwise the inherited assignment.
    void Assign(const fmx::TPersistent *source) override;
    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string &value) override { FName = value; }
    fmx::TMaterialSource *Material() const noexcept { return FMaterial; }
    // The layered source that holds the layer watches the new source until no layer names it.
    void SetMaterial(fmx::TMaterialSource *value);
    fmx::TMaterialSource *LayerMaterial() const override { return FMaterial; }

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraLayeredMaterialItem> &p);

private:
    friend class TVelmoraLayeredMaterialCollection;
    TVelmoraLayeredMaterialSource *LayeredSource() const;
    std::string FName;
    fmx::TMaterialSource *FMaterial = nullptr;
};

class TVelmoraLayeredMaterialCollection : public fmx::TOwnedCollection {
    VELMORA_CLASS(TVelmoraLayeredMaterialCollection, fmx::TOwnedCollection, "Velmora.Material.Layered")
    explicit TVelmoraLayeredMaterialCollection(TVelmoraLayeredMaterialSource *owner);

    TVelmoraLayeredMaterialItem *Items(int index) const {
        return static_cast<TVelmoraLayeredMaterialItem *>(fmx::TCollection::Items(index));
    }
    TVelmoraLayeredMaterialItem *Add() { return static_cast<TVelmoraLayeredMaterialItem *>(fmx::TCollection::Add()); }
    // Passed to every layer in order: a layer whose material is the removed component forgets it.
    void Notification(fmx::TComponent *component, fmx::TOperation operation);
};

class TVelmoraLayeredMaterialSource : public fmx::TMaterialSource {
    VELMORA_CLASS(TVelmoraLayeredMaterialSource, fmx::TMaterialSource, "Velmora.Material.Layered")
    explicit TVelmoraLayeredMaterialSource(fmx::TComponent *owner);
    ~TVelmoraLayeredMaterialSource() override;

    TVelmoraLayeredMaterialCollection *Materials() const noexcept { return FMaterials.get(); }
    // The layers become copies of the given ones.
    void SetMaterials(TVelmoraLayeredMaterialCollection *value);
    TVelmoraLayeredMaterialItem *AddLayer(const std::string &name, fmx::TMaterialSource *material);

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraLayeredMaterialSource> &p);

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    friend class TVelmoraLayeredMaterialItem;
    // A layer's material changed from `previous` to `current`: watch the new one, and stop watching the old
    // one once no layer names it.
    void LayerMaterialChanged(fmx::TMaterialSource *previous, fmx::TMaterialSource *current);

    std::unique_ptr<TVelmoraLayeredMaterialCollection> FMaterials;
};

class TVelmoraLayeredMaterial : public fmx::TCustomMaterial, public ILayeredMaterial {
public:
    explicit TVelmoraLayeredMaterial(TVelmoraLayeredMaterialSource *source);

    TVelmoraLayeredMaterialSource *Source() const noexcept { return FSource; }
    int GetMaterialsCount() const override;
    // The layer at `index`; none for an index outside the layers. The context is not used.
    TVelmoraLayeredMaterialItem *GetMaterialItem(fmx::TContext3D *context, int index) override;

    // The fixed pair, as registered under "layered.fvs" and "layered.fps".
    static std::string VertexShaderText();
    static std::string FragmentShaderText();

protected:
    void DoInitialize() override;
    // Makes the pair current with the context's projection and camera matrices.
    void DoApply(fmx::TContext3D &context) override;

private:
    TVelmoraLayeredMaterialSource *FSource = nullptr;
};

// Registers the layered material source for creation by name, so form streams read it back (and takes it
// out again).
void InitializeMaterialLayered();
void FinalizeMaterialLayered();

} // namespace velmora
