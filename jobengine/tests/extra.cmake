# The track tests use the test plug-ins' pass-through encoder in-process.
kelix_test_link(jobengine testing_plugins testing_support)
