// The transport parser's side of the section parsers: the PID map and the
// section callbacks, with positions made relative to the caller's buffer.
#include <algorithm>

#include "formats/mpeg/mpeg_transport_parser.h"

namespace MPEG {

// The fixed PIDs are answered before the map is searched, so an entry stored under PID 0 or 1
// cannot change what those packets count as. The binary search depends on pidMap_ being sorted by
// PID, which SetEntry maintains.
PidKind MpegTransportParser::KindOf(uint16_t pid) const {
    if (pid == 0) return PidKind::PAT;
    if (pid == 1) return PidKind::CAT;
    if (pid == kNullPid) return PidKind::Null;
    auto it = std::lower_bound(pidMap_.begin(), pidMap_.end(), pid,
                               [](const PidEntry& e, uint16_t p) { return e.PID < p; });
    // lower_bound gives the first entry not below pid, which may be a different one. With entries
    // for 0x100 and 0x110, a search for 0x108 lands on 0x110, and the PID comparison turns that
    // into Unknown.
    if (it == pidMap_.end() || it->PID != pid) return PidKind::Unknown;
    return it->kind;
}

// Inserts or overwrites, so a PID has one entry and the latest table to name it wins.
void MpegTransportParser::SetEntry(uint16_t pid, PidKind kind, uint16_t program_number,
                                   uint8_t stream_type) {
    auto it = std::lower_bound(pidMap_.begin(), pidMap_.end(), pid,
                               [](const PidEntry& e, uint16_t p) { return e.PID < p; });
    // Inserting at the lower_bound position keeps the map in ascending order. The iterator
    // returned by insert must be taken, because the old one may no longer be valid.
    if (it == pidMap_.end() || it->PID != pid) it = pidMap_.insert(it, PidEntry{pid, 0, kind, 0});
    it->kind = kind;
    it->program_number = program_number;
    it->stream_type = stream_type;
}

// PAT.

void MpegTransportParser::OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                                    uint16_t transport_stream_id, uint8_t version_number,
                                    uint8_t current_next_indicator, uint8_t section_number,
                                    uint8_t last_section_number) {
    // OnProgram is not given the indicator, so it is kept here for the programs of this section.
    // PAT, CAT and PMT have separate flags and do not disturb one another.
    patCurrent_ = current_next_indicator;
    OnPATSection(sectionPos_ + position, table_id, section_length, transport_stream_id,
                 version_number, current_next_indicator, section_number, last_section_number);
}

void MpegTransportParser::OnProgram(int32_t position, uint16_t program_number, uint16_t PID) {
    // A PAT with the indicator at 0 describes a table not yet in force: its programs are still
    // reported below, but the map keeps its present entries.
    if (patCurrent_ == 1) {
        if (program_number > 0) {
            SetEntry(PID, PidKind::ProgramMap, program_number, 0);
        } else {
            // Only one network PID is valid at a time.
            std::erase_if(pidMap_, [PID](const PidEntry& e) {
                // An entry already under this PID is left for SetEntry to overwrite. erase_if
                // keeps the order of the rest, so the map stays sorted.
                return e.kind == PidKind::Network && e.PID != PID;
            });
            SetEntry(PID, PidKind::Network, 0, 0);
        }
    }
    // Reported after the map update, so the handler runs with the new entry in place.
    OnPATProgram(sectionPos_ + position, program_number, PID);
}

// CAT.

void MpegTransportParser::OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                                    uint8_t version_number, uint8_t current_next_indicator,
                                    uint8_t section_number, uint8_t last_section_number) {
    catCurrent_ = current_next_indicator;
    OnCATSection(sectionPos_ + position, table_id, section_length, version_number,
                 current_next_indicator, section_number, last_section_number);
}

void MpegTransportParser::OnCAEntry(int32_t position, uint16_t CA_system_ID, uint16_t CA_PID) {
    // A CAT entry belongs to no program and has no stream type, hence the two zeros.
    if (catCurrent_ == 1) SetEntry(CA_PID, PidKind::EMM, 0, 0);
    OnCATEntry(sectionPos_ + position, CA_system_ID, CA_PID);
}

// PMT.

void MpegTransportParser::OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                                    uint16_t program_number, uint8_t version_number,
                                    uint8_t current_next_indicator, uint8_t section_number,
                                    uint8_t last_section_number, uint16_t PCR_PID,
                                    uint16_t program_info_length) {
    pmtCurrent_ = current_next_indicator;
    // OnStream does not receive the program number, so it is remembered here for the map entries
    // and the OnPMTStream reports.
    pmtProgram_ = program_number;
    OnPMTSection(sectionPos_ + position, table_id, section_length, program_number, version_number,
                 current_next_indicator, section_number, last_section_number, PCR_PID,
                 program_info_length);
}

void MpegTransportParser::OnStream(int32_t position, uint8_t stream_type, uint16_t elementary_PID,
                                   uint16_t ES_info_length) {
    if (pmtCurrent_ == 1)
        SetEntry(elementary_PID, PidKind::ElementaryStream, pmtProgram_, stream_type);
    OnPMTStream(sectionPos_ + position, pmtProgram_, stream_type, elementary_PID, ES_info_length);
}

void MpegTransportParser::OnStreamVideoDescriptor(
    int32_t position, uint8_t multiple_frame_rate_flag, uint8_t frame_rate_code,
    uint8_t MPEG_1_only_flag, uint8_t constrained_parameter_flag, uint8_t still_picture_flag,
    uint8_t profile_and_level_indication, uint8_t chroma_format,
    uint8_t frame_rate_extension_flag) {
    OnPMTVideoDescriptor(sectionPos_ + position, multiple_frame_rate_flag, frame_rate_code,
                         MPEG_1_only_flag, constrained_parameter_flag, still_picture_flag,
                         profile_and_level_indication, chroma_format, frame_rate_extension_flag);
}

void MpegTransportParser::OnStreamAudioDescriptor(int32_t position, uint8_t free_format_flag,
                                                  uint8_t ID, uint8_t layer,
                                                  uint8_t variable_rate_audio_indicator) {
    OnPMTAudioDescriptor(sectionPos_ + position, free_format_flag, ID, layer,
                         variable_rate_audio_indicator);
}

void MpegTransportParser::OnStreamRegistrationDescriptor(int32_t position,
                                                         uint32_t format_identifier,
                                                         int32_t info_length,
                                                         const uint8_t* info_bytes) {
    // info_bytes is passed on as received, with no copy made here.
    OnPMTRegistrationDescriptor(sectionPos_ + position, format_identifier, info_length, info_bytes);
}

// The three tables share this one callback, unlike OnSection, whose overloads differ in their
// parameters. kind_ therefore has to hold the kind of the section being parsed when the CRC
// arrives.
void MpegTransportParser::OnCRC(int32_t position, uint32_t CRC_32) {
    switch (kind_) {
        case PidKind::PAT:
            OnPATCRC(sectionPos_ + position, CRC_32);
            break;
        case PidKind::CAT:
            OnCATCRC(sectionPos_ + position, CRC_32);
            break;
        case PidKind::ProgramMap:
            OnPMTCRC(sectionPos_ + position, CRC_32);
            break;
        default:
            break;
    }
}

}  // namespace MPEG
