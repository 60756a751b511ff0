# Test folders of the framework, with the libraries they test.
velmora_tests(context velmora_context)
velmora_tests(formats velmora_formats squish)
velmora_tests(utils velmora_utils)
