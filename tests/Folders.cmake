# Test folders of the framework, with the libraries they test.
velmora_tests(formats velmora_formats squish)
