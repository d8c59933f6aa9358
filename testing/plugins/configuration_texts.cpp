#include "testing/plugins/configuration_texts.h"

#include "contract/audio_config.h"
#include "contract/video_config.h"
#include "framework/core/stringbuffer.h"

namespace testplugins {

std::string ConfigurationTexts() {
    AUDCONFIG::AUDIOTRACK track;
    track.AddChannel(0);
    track.AddChannel(1);
    track.SetLanguage("en-US");
    STRINGBUFFER text;
    std::string out = track.ToText(&text) ? text.CStr() : "(failed)";
    VIDEOCONFIG video;
    for (const char* box : {"1,2,3,4", "1,2,3,5001", "1,2,3", "1,2,x,4"})
        out += std::string("|") + (video.SetBoxText(box) ? "1" : "0");
    AUDIOCONFIG audio;
    const char byte = 'x';
    audio.SetAudioData(&byte, 0);
    const void* data = nullptr;
    std::uint64_t length = 9;
    bool defined = audio.GetAudioData(data, length);
    return out + "|" + (defined ? "1" : "0") + "," + std::to_string(length);
}

}  // namespace testplugins
