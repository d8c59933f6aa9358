#pragma once

#include <cstdint>

#include "formats/mxf/descriptors.h"
#include "plugins/mxf/mux/mux_profiles.h"
#include "plugins/mxf/mux/mux_records.h"

// The properties of the picture and sound descriptors, in the order they
// stand in the file. The profile's descriptor function makes the set; these
// fill it from the profile and the track records.
namespace MXFMux {

// The picture descriptor of the file's video track.
void AddPictureProperties(MXF::Descriptor_Impl* descriptor, const MuxProfile& profile,
                          const MuxVideoTrack& video);

// The sound descriptor of sound track index.
void AddSoundProperties(MXF::Descriptor_Impl* descriptor, const MuxProfile& profile,
                        const MuxSoundTracks& sound, int32_t index);

// The single entries of the two AES3 channel-status batches.
inline constexpr uint8_t kChannelStatusMode = 0x01;
inline constexpr uint8_t kFixedChannelStatus[24] = {0x85, 0x00, 0xe0};

}  // namespace MXFMux
