# Creation by id runs against a real plug-in list; the track tests fill tracks
# with the test pass-through encoder and read parameters through the media
# model's parameter sets.
kelix_test_link(contract framework_media testing_plugins testing_support)
