# The FTP client and SOCKS route peer tests start real servers through the
# peer harness.
kelix_test_link(framework_transport testing_peers)
