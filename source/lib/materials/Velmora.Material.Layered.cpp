#include "lib/materials/Velmora.Material.Layered.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/Shader.h"

namespace velmora {

namespace {

const char *kVersion = "#version 430\r\n\r\n";

// The surface lands exactly where every layer's own program puts it: the same steps over the same values as
// the default material's vertex stage (the instance's model matrix, which the context also hands on for a
// single draw, then view, then projection, one matrix at a time: a product of matrices would leave the
// compiler an order of its own to choose), with the position declared invariant in both. The layers are then drawn
// where the surface stands or a few depth steps in front of it, which a layer of another program, whose
// arithmetic lands a little off this pass's, meets as well.
const char *kVertexBody = "uniform mat4 _ProjectionMatrix;\r\n"
                          "uniform mat4 _ViewMatrix;\r\n"
                          "in vec3 a_Position;\r\n"
                          "in mat4 a_ModelMatrix;\r\n"
                          "invariant gl_Position;\r\n"
                          "out vec4 v_WorldProjViewVertPos;\r\n"
                          "void main( void ){\r\n"
                          "   vec4 fvObjectPosition = _ProjectionMatrix * (_ViewMatrix * (a_ModelMatrix * vec4(a_Position, 1.0)));\r\n"
                          "   gl_Position = fvObjectPosition;\r\n"
                          "   v_WorldProjViewVertPos = fvObjectPosition;\r\n"
                          "}";

const char *kFragmentBody = "in vec4 v_WorldProjViewVertPos;\r\n"
                            "layout (location = 0) out vec4 o_Albedo;\r\n"
                            "layout (location = 1) out float o_Alpha;\r\n"
                            "layout (location = 2) out vec4 o_Position;\r\n"
                            "void main(){\r\n"
                            "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
                            "  o_Alpha = 0.0;\r\n"
                            "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
                            "}";

constexpr const char *kProjectionMatrix = "ProjectionMatrix";
constexpr const char *kViewMatrix = "ViewMatrix";

} // namespace

// --- TVelmoraLayeredMaterialItem ---

TVelmoraLayeredMaterialItem::TVelmoraLayeredMaterialItem(fmx::TCollection *collection)
    : fmx::TCollectionItem(collection) {}

TVelmoraLayeredMaterialItem::~TVelmoraLayeredMaterialItem() {
    SetMaterial(nullptr);
}

TVelmoraLayeredMaterialSource *TVelmoraLayeredMaterialItem::LayeredSource() const {
    return Collection() ? dynamic_cast<TVelmoraLayeredMaterialSource *>(Collection()->GetOwner()) : nullptr;
}

void TVelmoraLayeredMaterialItem::SetMaterial(fmx::TMaterialSource *value) {
    if (value == FMaterial)
        return;
    fmx::TMaterialSource *previous = FMaterial;
    FMaterial = value;
    if (TVelmoraLayeredMaterialSource *source = LayeredSource())
        source->LayerMaterialChanged(previous, value);
}

void TVelmoraLayeredMaterialItem::Assign(const fmx::TPersistent *source) {
    if (const auto *layer = dynamic_cast<const TVelmoraLayeredMaterialItem *>(source)) {
        FName = layer->FName;
        SetMaterial(layer->FMaterial);
        return;
    }
    fmx::TCollectionItem::Assign(source);
}

void TVelmoraLayeredMaterialItem::PublishProperties(fmx::TPropertyPublisher<TVelmoraLayeredMaterialItem> &p) {
    using I = TVelmoraLayeredMaterialItem;
    p.String("DisplayName", &I::GetDisplayName, &I::SetDisplayName);
    p.Class<fmx::TMaterialSource>("Material", &I::Material, &I::SetMaterial);
}

// --- TVelmoraLayeredMaterialCollection ---

TVelmoraLayeredMaterialCollection::TVelmoraLayeredMaterialCollection(TVelmoraLayeredMaterialSource *owner)
    : fmx::TOwnedCollection(owner, TVelmoraLayeredMaterialItem::StaticClass()) {}

void TVelmoraLayeredMaterialCollection::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    if (operation != fmx::opRemove)
        return;
    // The component is on its way out and drops its links itself: only the references go.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->FMaterial == component)
            Items(i)->FMaterial = nullptr;
}

// --- TVelmoraLayeredMaterialSource ---

TVelmoraLayeredMaterialSource::TVelmoraLayeredMaterialSource(fmx::TComponent *owner)
    : fmx::TMaterialSource(owner), FMaterials(std::make_unique<TVelmoraLayeredMaterialCollection>(this)) {}

TVelmoraLayeredMaterialSource::~TVelmoraLayeredMaterialSource() {
    FMaterials.reset();
}

void TVelmoraLayeredMaterialSource::SetMaterials(TVelmoraLayeredMaterialCollection *value) {
    FMaterials->Assign(value);
}

TVelmoraLayeredMaterialItem *TVelmoraLayeredMaterialSource::AddLayer(const std::string &name,
                                                                     fmx::TMaterialSource *material) {
    TVelmoraLayeredMaterialItem *item = FMaterials->Add();
    item->SetDisplayName(name);
    item->SetMaterial(material);
    return item;
}

void TVelmoraLayeredMaterialSource::LayerMaterialChanged(fmx::TMaterialSource *previous,
                                                         fmx::TMaterialSource *current) {
    if (current)
        current->FreeNotification(this);
    if (!previous || !FMaterials)
        return;
    for (int i = 0; i < FMaterials->Count(); ++i)
        if (FMaterials->Items(i)->Material() == previous)
            return;
    previous->RemoveFreeNotification(this);
}

void TVelmoraLayeredMaterialSource::Notification(fmx::TComponent *component, fmx::TOperation operation) {
    fmx::TMaterialSource::Notification(component, operation);
    if (FMaterials)
        FMaterials->Notification(component, operation);
}

std::unique_ptr<fmx::TMaterial> TVelmoraLayeredMaterialSource::CreateMaterial() {
    return std::make_unique<TVelmoraLayeredMaterial>(this);
}

void TVelmoraLayeredMaterialSource::PublishProperties(fmx::TPropertyPublisher<TVelmoraLayeredMaterialSource> &p) {
    using S = TVelmoraLayeredMaterialSource;
    p.Class<TVelmoraLayeredMaterialCollection>("Materials", &S::Materials, &S::SetMaterials);
}

// --- TVelmoraLayeredMaterial ---

TVelmoraLayeredMaterial::TVelmoraLayeredMaterial(TVelmoraLayeredMaterialSource *source) : FSource(source) {
    DoInitialize();
}

std::string TVelmoraLayeredMaterial::VertexShaderText() {
    return std::string(kVersion) + kVertexBody;
}

std::string TVelmoraLayeredMaterial::FragmentShaderText() {
    return std::string(kVersion) + kFragmentBody;
}

void TVelmoraLayeredMaterial::DoInitialize() {
    // Every layered material shares the one pair: registering it again would take the GL shaders away
    // from the materials that hold it.
    FVertexShader = fmx::TShaderManager::RegisterGLSLShaderOnce(
        "layered.fvs", fmx::TContextShaderKind::VertexShader, VertexShaderText(),
        {fmx::TContextShaderVariable(kProjectionMatrix, fmx::shadervariablekind::Matrix, 0, 1),
         fmx::TContextShaderVariable(kViewMatrix, fmx::shadervariablekind::Matrix, 1, 1)});
    FPixelShader = fmx::TShaderManager::RegisterGLSLShaderOnce("layered.fps", fmx::TContextShaderKind::PixelShader,
                                                               FragmentShaderText(), {});
}

int TVelmoraLayeredMaterial::GetMaterialsCount() const {
    return FSource && FSource->Materials() ? FSource->Materials()->Count() : 0;
}

TVelmoraLayeredMaterialItem *TVelmoraLayeredMaterial::GetMaterialItem(fmx::TContext3D *, int index) {
    if (index < 0 || index >= GetMaterialsCount())
        return nullptr;
    return FSource->Materials()->Items(index);
}

void TVelmoraLayeredMaterial::DoApply(fmx::TContext3D &context) {
    context.SetShaders(FVertexShader, FPixelShader);
    context.SetShaderVariable(kProjectionMatrix, context.CurrentProjectionMatrix());
    context.SetShaderVariable(kViewMatrix, context.CurrentCameraMatrix());
}

void InitializeMaterialLayered() {
    fmx::RegisterClass(TVelmoraLayeredMaterialSource::StaticClass());
}

void FinalizeMaterialLayered() {
    fmx::UnRegisterClass(TVelmoraLayeredMaterialSource::StaticClass());
}

} // namespace velmora
