#pragma once
// A small JPEG picture made by ffmpeg, the file of the wrong kind a test gives a program
// that reads media, playlists, job texts or modules.

#include <string>

#include "testing/support/test_support.h"

namespace kelix_test {

// The picture at `path`, whatever its name says; false when ffmpeg fails.
inline bool MakePicture(const std::string& path) {
    return RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 "
                      "-f image2 -c:v mjpeg -y " +
                      Quote(path)) == 0;
}

}  // namespace kelix_test
