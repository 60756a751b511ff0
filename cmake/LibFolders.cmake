# The framework's folders, one static library each, with the libraries they build on; listed in layer
# order, so each library links only what stands before it.
velmora_library(velmora_context source/lib/context velmora_fmx_gfx)
velmora_library(velmora_utils source/lib/utils velmora_context velmora_fmx_ui)
velmora_library(velmora_formats source/lib/formats velmora_fmx_gfx)
velmora_library(velmora_v3d source/lib/formats/v3d velmora_fmx_core)
velmora_library(velmora_xml source/lib/xml velmora_fmx_core)
velmora_library(velmora_archive source/lib/archive velmora_fmx_core)
velmora_library(velmora_assets source/lib/assets velmora_utils velmora_archive velmora_formats)
velmora_library(velmora_definitions source/lib/definitions velmora_context velmora_utils velmora_assets)
velmora_library(velmora_materials source/lib/materials velmora_context velmora_utils velmora_definitions)
velmora_library(velmora_scene source/lib/scene velmora_definitions velmora_utils velmora_materials)
# The render list measures and culls the framework's own scene controls by their own rules.
velmora_library(velmora_rendering source/lib/rendering velmora_context velmora_utils velmora_materials velmora_scene)
# Models: the loader and exporter registries, the V3D format, the model component with its animations and
# humanoid skeletons (scene controls, cameras among them).
velmora_library(velmora_models source/lib/models velmora_definitions velmora_v3d velmora_rendering)
velmora_library(velmora_runtime source/lib/materials/runtime velmora_materials velmora_xml velmora_utils)
# The material node frame holds a default material source.
velmora_library(velmora_flowchart source/lib/flowchart velmora_fmx_ui velmora_materials)
