#pragma once

#include <cstdint>
#include <memory>

#include "formats/mxf/indexer.h"
#include "formats/mxf/partition.h"
#include "formats/mxf/sets.h"
#include "plugins/mxf/mux/header_identity.h"
#include "plugins/mxf/mux/identifier_generator.h"
#include "plugins/mxf/mux/mux_profiles.h"
#include "plugins/mxf/mux/mux_records.h"

// The header metadata of one file: the structural sets of the Preface tree,
// made in file order as children of the header partition.
namespace MXFMux {

struct IndexerDeleter {
    void operator()(MXF::Indexer* indexer) const;
};
using IndexerSlot = std::unique_ptr<MXF::Indexer, IndexerDeleter>;

// Property codes the structure build gives its items; End finds every
// Duration again by its code.
enum StructureCode : int32_t {
    kCodeSequenceRef = 10,
    kCodeDescriptorRef = 12,
    kCodeDataDefinition = 13,
    kCodeRoundedTimecodeBase = 25,
    kCodeDropFrame = 19,
    kCodeTrackID = 30,
    kCodeTrackNumber = 31,
    kCodeBodySID = 52,
    kCodeIndexSID = 53,
    kCodeOrigin = 55,
    kCodeDuration = 56,
    kCodeStartPosition = 57,
    kCodeStartTimecode = 71,
    kCodePackageUID = 72,
    kCodeSourcePackageID = 73,
    kCodeEditRate = 75,
    kCodeSampleRate = 76,
    kCodeDate = 80,
};

// What the build reads; the data and language tracks are null when the file
// has none.
struct HeaderInputs {
    const MuxProfile* profile = nullptr;
    const MuxCreationTime* creation = nullptr;
    const MuxVideoTrack* video = nullptr;
    const MuxSoundTracks* sound = nullptr;
    const MuxDataTrack* data = nullptr;
    const MuxLanguageTrack* language = nullptr;
};

// Builds the whole tree into the header partition, sets the pack's SIDs and
// makes the profile's indexer into the slot. Returns 0 (it checks nothing).
int32_t BuildHeaderMetadata(MXF::IdentifierGenerator& generator, MXF::Partition_Impl* header,
                            const HeaderInputs& inputs, IndexerSlot& indexer);

// A timecode track (track, Sequence, TimecodeComponent) in the package.
struct TimecodeTrackValues {
    int32_t trackID = 0;
    int32_t trackNumber = 0;
    int32_t editRateNumerator = 25, editRateDenominator = 1;
    int64_t origin = 0;
    int64_t duration = -1;
    uint16_t base = 25;
    int64_t start = 0;
    uint8_t dropFrame = 0;
};
void AddTimecodeTrack(MXF::IdentifierGenerator& generator, MXF::Partition_Impl* header,
                      MXF::Package_Impl* package, const TimecodeTrackValues& values);

// The frame count of a BCD time address (hours, minutes, seconds, frames):
// 0 for an address that is no time of day at the base.
int64_t TimecodeFrameCount(const uint8_t bcd[4], uint16_t base, bool dropFrame);

// Sets every Duration of the tree (Sequences, SourceClips, timecode
// components) to the count.
void SetDurations(MXF::Partition_Impl* header, int64_t duration);

}  // namespace MXFMux
