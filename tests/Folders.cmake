# Test folders of the framework, with the libraries they test.
velmora_tests(context velmora_context)
velmora_tests(definitions velmora_definitions)
velmora_tests(formats velmora_formats squish)
velmora_tests(utils velmora_utils)
velmora_tests(materials velmora_materials velmora_scene velmora_runtime)
velmora_tests(rendering velmora_rendering velmora_scene)
# libbson: a test-only peer that cross-checks the BSON codec byte for byte.
find_package(bson-1.0 REQUIRED)
velmora_tests(v3d velmora_models velmora_v3d mongo::bson_shared)
# The model component, its animations and humanoid skeletons: one program per subfolder.
velmora_tests(models velmora_models)
velmora_tests(xml velmora_xml)
velmora_tests(archive velmora_archive)
# Every way of saving a file by name, tried alike.
velmora_tests(saving velmora_formats velmora_xml)
velmora_tests(assets velmora_assets velmora_definitions)
# The window tests also need the ImGui presenter.
target_link_libraries(test_platform_imgui PRIVATE velmora_platform_imgui)
velmora_tests(runtime velmora_runtime velmora_scene)
velmora_tests(scene velmora_scene)
# Form streams of every registered class, read back in a new process.
velmora_tests(forms velmora_models velmora_runtime)
velmora_tests(app velmora_designer velmora_models)
add_dependencies(test_app_window velmora) # the window test starts the real designer
# The property editor is tried on the framework's own scene objects.
velmora_tests(flowchart velmora_flowchart velmora_scene)
target_link_libraries(test_flowchart_window PRIVATE velmora_platform_imgui)
# The dialogs window test shows them in the ImGui presenter.
target_link_libraries(test_app_dialogs PRIVATE velmora_platform_imgui)
