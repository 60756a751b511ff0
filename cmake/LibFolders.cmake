# The framework's folders, one static library each, with the libraries they build on.
velmora_library(velmora_context source/lib/context velmora_platform_fmx)
velmora_library(velmora_definitions source/lib/definitions velmora_context velmora_utils)
# The mesh buffers upload single vertex attributes as the definitions extract them: a cycle of static
# libraries, which the linker resolves by listing both twice.
target_link_libraries(velmora_context PUBLIC velmora_definitions)
velmora_library(velmora_utils source/lib/utils velmora_context)
velmora_library(velmora_materials source/lib/materials velmora_context)
# The render list measures and culls the framework's own scene controls by their own rules.
velmora_library(velmora_rendering source/lib/rendering velmora_context velmora_utils velmora_materials velmora_scene)
velmora_library(velmora_formats source/lib/formats velmora_platform_fmx)
velmora_library(velmora_v3d source/lib/formats/v3d velmora_platform_fmx)
velmora_library(velmora_xml source/lib/xml velmora_platform_fmx)
velmora_library(velmora_archive source/lib/archive velmora_platform_fmx)
velmora_library(velmora_runtime source/lib/materials/runtime velmora_materials velmora_xml velmora_utils)
velmora_library(velmora_scene source/lib/scene velmora_definitions velmora_utils velmora_materials)
