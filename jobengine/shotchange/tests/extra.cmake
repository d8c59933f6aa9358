# The end-to-end run checks the marks against ffmpeg's own detection.
kelix_test_link(jobengine_shotchange testing_support)
