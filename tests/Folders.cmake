# Test folders of the framework, with the libraries they test.
