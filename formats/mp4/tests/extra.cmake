# The tests read ffmpeg-made fragments.
kelix_test_link(formats_mp4 testing_support)
