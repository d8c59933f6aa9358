/*
 * Fills four lists of packed (type, vendor) entries, one for each pairing of audio or video with
 * decoder or encoder, from an XML file. Load runs the XML reader until it stops. OnElements
 * receives the elements, collects the text fields of a codec in a Record and lets FileRecord
 * translate the names and append to the matching list. Records filed before a failure stay in the
 * lists.
 */
#include "framework/media/codec_table.h"

#include <cstdio>

#include "contract/codec_enums.h"
#include "framework/core/basesocket.h"
#include "framework/core/xml_paths.h"

namespace {

constexpr std::int32_t kFailed = static_cast<std::int32_t>(0xB0000001u);
constexpr std::int32_t kNoCodecFile = static_cast<std::int32_t>(0xB003005Eu);

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A record field: taken once, and only with a non-empty value.
bool TakeField(STRINGBUFFER& field, const XMLPATHVALUE* entry) {
    if (field.IsSet()) return false;
    if (entry->valueText == nullptr || entry->valueText[0] == 0) return false;
    return field.Assign(entry->valueText);
}

bool HasText(const STRINGBUFFER& field) {
    return field.IsSet() && field.CStr()[0] != 0;
}

}  // namespace

bool EqualNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    for (;; ++a, ++b) {
        // The mismatch test comes before the end test, so strings of unequal length stop at the
        // shorter one's terminator: "ab" against "abc" fails at 0 against 'c', and neither is read
        // past its end.
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
        if (*a == 0) return true;
    }
}

std::int32_t LookupMediaTypeName(const char* name) {
    return CODEC::ENUMTABLE<CODEC::MEDIATYPE>::ValueOf(name);
}

std::int32_t LookupVideoTypeName(const char* name) {
    return CODEC::ENUMTABLE<CODEC::VIDEOTYPE>::ValueOf(name);
}

std::int32_t LookupAudioTypeName(const char* name) {
    return CODEC::ENUMTABLE<CODEC::AUDIOTYPE>::ValueOf(name);
}

std::int32_t LookupVendorName(const char* name) {
    return CODEC::ENUMTABLE<CODEC::VENDOR>::ValueOf(name);
}

// ---- KelixCodecTable ----

void KelixCodecTable::Construct() {
    audioDecoders_.Construct();
    videoDecoders_.Construct();
    audioEncoders_.Construct();
    videoEncoders_.Construct();
}

void KelixCodecTable::Destroy() {
    audioDecoders_.Destroy();
    videoDecoders_.Destroy();
    audioEncoders_.Destroy();
    videoEncoders_.Destroy();
}

bool KelixCodecTable::Add(VALUEARRAY& list, std::int32_t type, std::int32_t vendor) {
    // Type 0 is what the name look-ups return for an unknown name, so it never enters a list. The
    // vendor is not checked here; type 5 with vendor 2 is stored as 0x0000000200000005.
    if (type == 0) return false;
    return list.Append(Pack(type, vendor));
}

bool KelixCodecTable::AddAudioDecoder(std::int32_t type, std::int32_t vendor) {
    return Add(audioDecoders_, type, vendor);
}

bool KelixCodecTable::AddVideoDecoder(std::int32_t type, std::int32_t vendor) {
    return Add(videoDecoders_, type, vendor);
}

bool KelixCodecTable::AddAudioEncoder(std::int32_t type, std::int32_t vendor) {
    return Add(audioEncoders_, type, vendor);
}

bool KelixCodecTable::AddVideoEncoder(std::int32_t type, std::int32_t vendor) {
    return Add(videoEncoders_, type, vendor);
}

// ---- KelixCodecTableXML ----

std::int32_t KelixCodecTableXML::Load(const char* path) {
    if (path == nullptr) return kNoCodecFile;
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return kNoCodecFile;
    QXLibrary::FPSOCKET socket;
    socket.AttachFile(file);
    std::int32_t result = 0;
    if (AttachSocket(&socket)) {
        // The first step parses the whole file; the next meets its end.
        do {
            result = ReadAndParse();
        } while (result >= 0);
        // Detached while the local socket still exists, so the reader does not stay tied to an
        // object that ends with this call.
        DetachSocket(&socket);
    } else {
        result = kNoCodecFile;
    }
    // A path that opens but cannot be read (a folder) is no codec file.
    if (std::ferror(file) != 0) result = kNoCodecFile;
    std::fclose(file);
    // The loop ends only on a negative result, so reaching the end of the file is the success case
    // and becomes 0.
    return result == XmlResult::kEndOfFile ? 0 : result;
}

std::int32_t KelixCodecTableXML::OnError(std::int32_t) {
    return 0;
}

bool KelixCodecTableXML::FileRecord(Record& record) {
    if (!HasText(record.type) || !HasText(record.media) || !HasText(record.format) ||
        !HasText(record.vendor))
        return false;
    const std::int32_t media = LookupMediaTypeName(record.media.CStr());
    const std::int32_t vendor = LookupVendorName(record.vendor.CStr());
    std::int32_t type = 0;
    if (media == CODEC::MEDIATYPE_AUDIO)
        type = LookupAudioTypeName(record.type.CStr());
    else if (media == CODEC::MEDIATYPE_VIDEO)
        type = LookupVideoTypeName(record.type.CStr());
    else
        return false;
    if (type == 0) return false;
    const bool audio = media == CODEC::MEDIATYPE_AUDIO;
    bool filed = false;
    if (EqualNoCase(record.format.CStr(), "decoder"))
        filed = audio ? AddAudioDecoder(type, vendor) : AddVideoDecoder(type, vendor);
    else if (EqualNoCase(record.format.CStr(), "encoder"))
        filed = audio ? AddAudioEncoder(type, vendor) : AddVideoEncoder(type, vendor);
    if (!filed) return false;
    // Empties the record for the next codec; TakeField refuses a field that is still set, so the
    // second codec would otherwise fail at its first field.
    record.type.Clear();
    record.media.Clear();
    record.format.Clear();
    record.vendor.Clear();
    return true;
}

std::int32_t KelixCodecTableXML::OnElements(const char*, XMLPATHVALUE* const* entries,
                                            std::size_t count) {
    // The fields must come before their codecs/codec entry, since that entry files what has been
    // gathered: type H264, media video, format encoder, vendor Default, then codecs/codec leads to
    // AddVideoEncoder. The record lives for one call, so a codec cannot be split over two.
    Record record;
    for (std::size_t i = 0; i < count; ++i) {
        const XMLPATHVALUE* entry = entries[i];
        if (entry == nullptr) return kFailed;
        bool ok = false;
        if (XmlIsPath("codecs", entry)) {
            ok = XmlIsEmptyValue(entry);
        } else if (XmlIsPath("codecs/codec", entry)) {
            ok = XmlIsEmptyValue(entry) && FileRecord(record);
        } else if (XmlIsPath("codecs/codec/type", entry)) {
            ok = TakeField(record.type, entry);
        } else if (XmlIsPath("codecs/codec/media", entry)) {
            ok = TakeField(record.media, entry);
        } else if (XmlIsPath("codecs/codec/format", entry)) {
            ok = TakeField(record.format, entry);
        } else if (XmlIsPath("codecs/codec/vendor", entry)) {
            ok = TakeField(record.vendor, entry);
        }
        // A path not listed above leaves ok false and fails the same way as a repeated or empty
        // field.
        if (!ok) return kFailed;
    }
    return 0;
}
