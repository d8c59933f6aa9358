/*
 * Turns 32-bit result codes into the texts a user reads, and builds longer messages that quote the
 * settings in effect or a measured value. The fixed texts stand in tables by facility, which
 * RegisterImporterTables hands to the shared registry; that has to happen before Lookup can find
 * them there. Lookup answers two codes ahead of the registry, because their texts depend on the
 * limits in effect, and gives a numeric text for a code without an entry. The remaining functions
 * are for callers that know more than a code can carry, such as a byte count, a waiting time or a
 * URL. The texts with settings start from built-in fallbacks and read the process's property bag
 * when there is one.
 */
#include "importer/net/status_texts.h"

#include <iterator>
#include <string>
#include <mutex>

#include "importer/net/cache_server_use.h"
#include "importer/net/number_settings.h"
#include "importer/net/property_bag.h"
#include "toolkit/result.h"
#include "toolkit/utf.h"

namespace ErrorMessages {

namespace {

using Entry = TK::ErrorTextEntry;

// libcurl's "file size exceeded", which the downloader gives a download past a size limit.
constexpr std::uint32_t kDownloadTooLargeCode = 0xB2E8003Fu;
// The wait for room among the downloads in flight that ran out (HLS::kNoRoomInFlight).
constexpr std::uint32_t kNoRoomInFlightCode = 0xB2E700A0u;

// Result codes 0xB2E70001 to 0xB2E70012.
const Entry kHlsTable[] = {
    {1, u"Unable to open URL"},
    {2, u"Invalid CreateSession request"},
    {3, u"Malformed manifest"},
    {4, u"Unable to parse media header"},
    {5, u"HLS Segment load failed"},
    {6, u"Unsupported media type"},
    {7, u"Invalid cache folder location"},
    {8, u"Unable to lock cache folder"},
    {9, u"Unable to access cache folder"},
    {10, u"Unable to access cache file"},
    {11, u"Unable to open cache file"},
    {12, u"Cache Write Failed"},
    {13, u"Cache Read Failed"},
    {14, u"Cache Miss"},
    {15, u"Segment Overrun"},
    {16, u"Bad or missing cache configuraion"},
    {17, u"Failed to start stashd"},
    {18, u"Failed to Connect to stashd"},
    // Refusals and notices of the HLS source, numbered apart from the codes above.
    {0x20, u"Unsupported video codec HEVC (H.265): only H.264 video is read"},
    {0x21, u"Unsupported video codec MPEG-2 Video: only H.264 video is read"},
    {0x22, u"Unsupported video codec MPEG-1 Video: only H.264 video is read"},
    {0x23, u"Unsupported video codec MPEG-4 Part 2: only H.264 video is read"},
    {0x24, u"Unsupported video codec AV1: only H.264 video is read"},
    {0x25, u"Unsupported video codec VP9: only H.264 video is read"},
    {0x26, u"Unsupported video codec VVC (H.266): only H.264 video is read"},
    {0x27, u"Unsupported video codec: only H.264 video is read"},
    {0x28,
     u"No usable frame rate: neither the video's own timing, the playlist's FRAME-RATE nor the "
     u"samples' timestamps give 23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 fps (the report "
     u"before names the rate each gives)"},
    {0x29,
     u"The sound muxed into the video segments is not imported: only sound in an AUDIO "
     u"rendition of a master playlist is read"},
};

// Code n is libcurl's result n.
const Entry kCurlTable[] = {
    {1, u"Unsupported Curl Protocol"},
    {2, u"Curl failed to Initialise"},
    {3, u"Curl malformed URI"},
    {4, u"Obsolete Curl error 4"},
    {5, u"Curl couldn't resolve proxy"},
    {6, u"Curl couldn't resolve host"},
    {7, u"Curl couldn't connect"},
    {8, u"Curl weird server reply"},
    {9, u"Remote Access Denied"},
    {10, u"Curl FTP Accept failed"},
    {11, u"Curl weird pass reply"},
    {12, u"Curl FTP Accept timeout"},
    {13, u"Curl FTP weird pass reply"},
    {14, u"Curl Weird 227 format"},
    {15, u"Curl FTP Can't get host"},
    {16, u"Cur Http2 framing error"},
    {17, u"Curl FTP couldn't set type"},
    {18, u"Curl Partial File"},
    {19, u"Curl couldn't retr file"},
    {20, u"Obsolete Curl error 20"},
    {21, u"Curl quote errot"},
    {22, u"Curl Http returned error"},
    {23, u"Curl Write error"},
    {24, u"Obsolete Curl error 24"},
    {25, u"Curl Upload failed"},
    {26, u"Curl read error"},
    {27, u"Curl out of memory"},
    {28, u"Curl operation timed out"},
    {29, u"Obsolete Curl error 29"},
    {30, u"Curl FTP port failed"},
    {31, u"Curl REST command failed"},
    {32, u"Obsolete Curl error 32"},
    {33, u"Curl range error"},
    {34, u"Curl HTTP POST error"},
    {35, u"Curl SSL connect error"},
    {36, u"Curl bad download resume"},
    {37, u"Curl couldn't read file"},
    {38, u"Curl LDAP cannot bind"},
    {39, u"Curl LDAP search failed"},
    {40, u"Obsolete Curl error 40"},
    {41, u"Curl function not found"},
    {42, u"Curl aborted by callback"},
    {43, u"Curl bad function argument"},
    {44, u"Obsolete Curl error 44"},
    {45, u"Curl CURLOPT interface failed"},
    {46, u"Obsolete Curl error 46"},
    {47, u"Curl too many redirects"},
    {48, u"Curl unknown option"},
    {49, u"Curl bad telnet option"},
    {50, u"Obsolete Curl error 50"},
    {51, u"Obsolete Curl error 51"},
    {52, u"Curl got nothing"},
    {53, u"Curl SSL engine not found"},
    {54, u"Curl SSL engine select failed"},
    {55, u"Curl send error"},
    {56, u"Curl receive error"},
    {57, u"Obsolete Curl error 57"},
    {58, u"Curl local SSL cert error"},
    {59, u"Curl SSL cipher error"},
    {60, u"Curl Peer failed verification"},
    {61, u"Curl bad content encoding"},
    {62, u"Curl invalid URL"},
    {63, u"Curl file size exceeded"},
    {64, u"Curl request SSL level failed"},
    {65, u"Curl send fail rewind error"},
    {66, u"Curl SSL engine init failed"},
    {67, u"Curl login denied"},
    {68, u"Curl TFTP not found error"},
    {69, u"Curl TFTP permission denied"},
    {70, u"Curl remote disk full"},
    {71, u"Curl illegal TFTP operation"},
    {72, u"Curl TFTP unknown transfer ID"},
    {73, u"Curl remote file exists"},
    {74, u"Curl no such user error"},
    {75, u"Curl conversion failed"},
    {76, u"Curl conversion required"},
    {77, u"Curl bad CACERT file"},
    {78, u"Curl remote file not found"},
    {79, u"Curl SSH error"},
    {80, u"Curl SSL shutdown failed"},
    {81, u"Curl socket not ready"},
    {82, u"Curl SSL bad CRL file"},
    {83, u"Curl SSL issuer check error"},
    {84, u"Curl FTP PRET failed"},
    {85, u"Curl RTSP Cseq mismatch"},
    {86, u"Curl RTSP session error"},
    {87, u"Curl bad FTP file list"},
    {88, u"Curl chunk callback error"},
    {89, u"Curl no conection available"},
    {90, u"Curl pinned pub' key mismatch"},
    {91, u"Curl invalid cert'status"},
    {92, u"Curl HTTP2 framing error"},
    {93, u"Curl recursive API error"},
};

// 0xB2E90000 plus the status.
const Entry kHttpTable[] = {
    {400, u"HTTP 400: Bad Request"},
    {401, u"HTTP 401: Unauthorised"},
    {402, u"HTTP 402: Payment Required"},
    {403, u"HTTP 403: Forbidden"},
    {404, u"HTTP 404: Not Found"},
    {405, u"HTTP 405: Method Not Allowed"},
    {406, u"HTTP 406: Not Acceptable"},
    {407, u"HTTP 407: Proxy Authentication Required"},
    {408, u"HTTP 408: Request Timeout"},
    {409, u"HTTP 409: Conflict"},
    {410, u"HTTP 410: Gone"},
    {411, u"HTTP 411: Length Required"},
    {412, u"HTTP 412: Precondition Failed"},
    {413, u"HTTP 413: Payload Too Large"},
    {414, u"HTTP 414: URI Too Long"},
    {415, u"HTTP 415: Unsupported Media Type"},
    {416, u"HTTP 416: Range Not Satisfied"},
    {417, u"HTTP 417: Expectation Failed"},
    {418, u"HTTP 418: I'm a teapot"},
    {421, u"HTTP 421: Misdirected Request"},
    {422, u"HTTP 422: Unprocessable Entity"},
    {423, u"HTTP 423: Locked"},
    {424, u"HTTP 424: Failed Dependency"},
    {425, u"HTTP 425: Too Early"},
    {426, u"HTTP 426: Upgrade Required"},
    {428, u"HTTP 428: Precondition Required"},
    {429, u"HTTP 429: Too Many Requests"},
    {431, u"HTTP 431: Request Header Fields Too Large"},
    {451, u"HTTP 451: Unavailable for Legal Reasons"},
    {500, u"HTTP 500: Internal Server Error"},
    {501, u"HTTP 501: Not Implemented"},
    {502, u"HTTP 502: Bad Gateway"},
    {503, u"HTTP 503: Service Unavailable"},
    {504, u"HTTP 504: Gateway Timeout"},
    {505, u"HTTP 505: HTTP Version Not Supported"},
    {506, u"HTTP 506: Variant Also Negotiates"},
    {507, u"HTTP 507: Insufficient Storage"},
    {508, u"HTTP 508: Loop Detected"},
    {510, u"HTTP 510: Not Extended"},
    {511, u"HTTP 511: Network Authentication Required"},
};

// The codes are not positions: 24 has no entry, so code 25 stands at index 23. An entry has to be
// found by its first member. These codes end at 29, below the 0x30 at which the table of causes
// for the same facility begins, so a new general text has to stay under 0x30 to keep the two
// apart.
const Entry kImporterTable[] = {
    {1, u"Failed to open ZSU file to load URL"},
    {2, u"Failed to load URL from ZSU"},
    {3, u"URL is invalid (cannot contact server)"},
    {4, u"URL is invalid (file open failed)"},
    {5, u"Failed to create server socket"},
    {6, u"Server media format unrecognised"},
    {7, u"Media Headers look wrong"},
    {8, u"Internal buffer management problem"},
    {9, u"Element in wrong state (internal error)"},
    {10, u"Missing Information (internal error - or delayed state)"},
    {11, u"Bad stream selection (idx)"},
    {12, u"Bad stream selection (ID)"},
    {13, u"Internal error during configuration"},
    {14, u"Attempt to read at or past EOS"},
    {15, u"Unrecognised Session ID"},
    {16, u"Sample is pending"},
    {17, u"Seek pending"},
    {18, u"Sample is past EOS"},
    {19, u"Open called on already open stream"},
    {20, u"Unable to load required codec"},
    {21, u"Incompatible Codec DLL"},
    {22, u"Unrecognised or illegal API argument"},
    {23, u"Out of range argument to seek or idxconvert call"},
    {25, u"Unsupported Image Format"},
    {26, u"Undecipherable Image (corrupt data)"},
    {27, u"Unable to load required video codec"},
    {28, u"Unable to load required audio codec"},
    {29, u"Memory ran out: an allocation failed"},
};

// Refusals that name their cause, each facility's from code 0x30 on.
const Entry kHlsCauseTable[] = {
    {0x30, u"Encrypted presentations (EXT-X-KEY) are not supported"},
    {0x31, u"Not an HLS playlist (it does not begin with #EXTM3U)"},
    {0x32, u"A playlist from the network may not name local files (file://)"},
    {0x33, u"A byte range of the playlist (EXT-X-BYTERANGE) lies past any real resource"},
    {0x34, u"The growing playlist (no EXT-X-ENDLIST) brought no new segment within the time-out"},
    {0x35, u"A segment is not an MPEG transport stream (no sync bytes)"},
    {0x36, u"The initialisation section (EXT-X-MAP) is not a readable MP4 header"},
    {0x37,
     u"A media segment is not a readable fragmented MP4 (no moof box, or samples that lie "
     u"outside it)"},
    {0x38, u"The server did not answer within the download time-out (HTTP/LowSpeedSeconds)"},
    {0x39, u"A byte range of the playlist lies past the end of its resource (HTTP 416)"},
    {0x3A,
     u"A line of the playlist is longer than the reader takes: a URI, a quoted value (such "
     u"as EXT-X-DEFINE's VALUE) or a title past 16384 bytes"},
    {0x3B,
     u"The playlist refers to itself: a variant, rendition, map or segment URI is "
     u"the playlist's own"},
    {0x3C,
     u"The server ignores byte ranges (it answers with the whole file) and the range "
     u"lies past the segment size limit (HTTP/MaxSegmentKB)"},
    {0x3D,
     u"The server answered a byte range other than the one asked for (its Content-Range "
     u"differs from the playlist's EXT-X-BYTERANGE)"},
    {0x3E,
     u"A byte range of the playlist (EXT-X-BYTERANGE) has no offset and does not follow a "
     u"byte range of the same resource"},
    {0x3F,
     u"A variable of the playlist ({$name}) has no EXT-X-DEFINE before it, or the playlist's "
     u"URL lacks its QUERYPARAM"},
    // Tags the playlist reader does not take, each named (0x40 + the tag's number).
    {0x45, u"The playlist tag EXT-X-DISCONTINUITY is not supported"},
    {0x49, u"The playlist tag EXT-X-DATERANGE is not supported"},
    {0x4C, u"The playlist tag EXT-X-DISCONTINUITY-SEQUENCE is not supported"},
    {0x4F, u"The playlist tag EXT-X-I-FRAMES-ONLY is not supported"},
    {0x53, u"The playlist tag EXT-X-SESSION-DATA is not supported"},
    {0x56, u"The playlist tag EXT-X-START is not supported"},
    {0x58,
     u"The playlist tag EXT-X-DEFINE with IMPORT (a variable of the master playlist) "
     u"is not supported"},
    // The master playlist's variants.
    {0x60,
     u"A variant or rendition of the master playlist is itself a master playlist: nested "
     u"master playlists are not read"},
    {0x61,
     u"No variant of the master playlist carries a picture: the clip is imported as "
     u"sound only"},
    // A playlist's byte ranges.
    {0x62,
     u"A byte range of the playlist (EXT-X-BYTERANGE or EXT-X-MAP's BYTERANGE) has length 0: "
     u"it names no bytes"},
    // A segment's duration and the media it holds.
    {0x64,
     u"An EXTINF line of the playlist gives no duration: a number of seconds must stand "
     u"before its comma"},
    {0x65,
     u"A segment's media ends before the next segment's begins (a file cut short): the "
     u"frames between are lost"},
    {0x66,
     u"An EXTINF line of the playlist gives a negative duration: a segment lasts 0 seconds "
     u"or more"},
    {0x67, u"The playlist is larger than 32 MiB once its variables ({$name}) are substituted"},
    {0x68, u"The playlist lists more than 50000 segments"},
    {0x69,
     u"A download did not end within the transfer time limit (HTTP/TransferTimeoutSeconds): "
     u"the server sends too slowly"},
    {0x6A,
     u"Pictures or sound are missing from a segment's media (its timestamps skip frames): "
     u"the frames between are lost"},
    {0x6B,
     u"The last segment's media ends inside a picture or sound unit, short of its listed "
     u"end (a file cut short): the frames after it are lost"},
    {0x6C,
     u"The first video segment read carries no H.264 sequence parameter set (SPS): its "
     u"pictures cannot be decoded without those of a segment before it"},
    {0x6F,
     u"The playlist marks a segment as a gap (EXT-X-GAP): it holds no media, its frames are "
     u"lost and its sound is silent"},
    {0x70,
     u"The sound's AAC configuration does not fit its frames: the channel layout it names "
     u"(esds, ADTS header or program config element) does not decode them"},
    // Sound codings not decoded: only AAC is.
    {0x71, u"The sound is AC-3, which is not decoded: only AAC sound is read"},
    {0x72, u"The sound is E-AC-3, which is not decoded: only AAC sound is read"},
    {0x73, u"The sound is MPEG audio (MP3), which is not decoded: only AAC sound is read"},
    {0x74,
     u"The sound is in a coding other than AAC, which is not decoded: only AAC sound is "
     u"read"},
    // Picture renditions left out of a clip (the event names the rendition).
    {0x78,
     u"A VIDEO rendition of the master playlist (EXT-X-MEDIA TYPE=VIDEO) is left out: the "
     u"picture is read from its variant's own playlist only"},
    {0x79,
     u"The picture variant of the master playlist is left out: its playlist names a picture "
     u"(CODECS or RESOLUTION) but no picture is read from its segments; the clip is imported "
     u"as sound only"},
    // Pictures decoded from a segment's bytes (the event names the segment and the frames).
    {0x7A,
     u"The decoder found pictures of a segment damaged (slices it could not decode, concealed "
     u"from their neighbours): the frames named show the damage, and the pictures that refer "
     u"to them may carry it: those decoded after them up to the next key picture, B pictures "
     u"shown on earlier frames among them"},
    // A resource read as byte ranges.
    {0x7C,
     u"A resource changed on its server during the import (its ETag, Last-Modified date or "
     u"length is no longer that of the byte ranges read before): its later byte ranges "
     u"are not read, so no picture joins two versions"},
    {0x7D,
     u"The server answered a byte range of a compressed form of its resource (Content-Encoding), "
     u"though the range was asked for unencoded: its bytes are not those the playlist's "
     u"EXT-X-BYTERANGE names"},
    // What the importer did with a playlist that may still grow.
    {0x7E,
     u"The playlist has no end mark (EXT-X-ENDLIST) and is read as it stands: the clip is "
     u"what it listed when opened (Pipeline/ActiveUpdate=1 follows it as it grows)"},
    {0x7F,
     u"The playlist's live window slides (its EXT-X-MEDIA-SEQUENCE advances, segments leave "
     u"its start): a sliding window is not followed, so the clip ends at the segments listed "
     u"before it slid"},
    // A cached copy asked about, and answers in a coding.
    {0x90,
     u"The server did not answer within the download time-out (HTTP/LowSpeedSeconds) whether "
     u"the copy of a file the cache holds is still current (a revalidation): the file was not "
     u"read"},
    {0x91,
     u"Curl bad content encoding: the server's gzip body (Content-Encoding: gzip) does not "
     u"decode"},
    {0x92,
     u"Curl bad content encoding: the server's deflate body (Content-Encoding: deflate) "
     u"does not decode"},
    {0x93,
     u"Curl bad content encoding: the server's br body (Content-Encoding: br) does not "
     u"decode"},
    {0x94,
     u"Curl bad content encoding: the server's zstd body (Content-Encoding: zstd) does not "
     u"decode"},
    {0x95,
     u"Curl bad content encoding: the server sent its body in the compress coding "
     u"(Content-Encoding: compress), which is not decoded: only gzip, deflate, br and zstd are"},
    {0x96,
     u"Curl bad content encoding: the server sent its body in a coding that is not decoded (a "
     u"Content-Encoding other than gzip, deflate, br and zstd)"},
    {0x97,
     u"The server's compressed body was cut: the answer ended inside its coded stream "
     u"(Content-Encoding gzip, deflate, br or zstd), so the download is refused rather than "
     u"taken shorter"},
    {0xA1,
     u"The first picture did not come within the open's wait for it (the download time limit, "
     u"HTTP/TransferTimeoutSeconds, and 60 s more): a segment it needs was still downloading"},
    {0xA2,
     u"The pipeline did not answer the open within 60 s: its decoder or its buffers could "
     u"not be set up in time"},
    {0xA3,
     u"A segment has not come from its server within a few seconds: the frames that need it "
     u"wait for it until it comes or its download is given up (HTTP/TransferTimeoutSeconds, "
     u"HTTP/LowSpeedSeconds)"},
    {0xA6,
     u"The first picture did not come within the open's wait for it (the download time limit, "
     u"HTTP/TransferTimeoutSeconds, and 60 s more): its segments had come, but no picture had "
     u"been read from them"},
    {0xA7,
     u"The first picture did not come within the open's wait for it (the download time limit, "
     u"HTTP/TransferTimeoutSeconds, and 60 s more): its segments had come and their pictures "
     u"had gone to the decoder, which gave none out"},
    {0xB8,
     u"The cache server could not be reached (nothing takes connections at its socket, which "
     u"the Socket key of the Cache section of stashd's configuration file stashd.xml names): "
     u"the segments are read from their servers and not kept in it; it is asked again at the "
     u"next open"},
    {0xB9,
     u"A sound rendition's timestamps lie nowhere on the picture's time line: the renditions' "
     u"clocks differ (renditions of two packagers), which are not aligned, so its sound is "
     u"not imported with the picture"},
    {0xBA,
     u"The cache server took the connection but did not answer within 5 s (a server whose "
     u"disk hangs does the same): the segments are read from their servers and not kept in "
     u"it; it is asked again at the next open"},
    {0xBB,
     u"The picture begins mid-way (a recording taken up inside a group of pictures): the "
     u"pictures before its first random access point (an IDR picture, an I picture or a "
     u"recovery point) refer to pictures that are not in the media, so their frames are lost"},
};

// Shares its facility with the table of general importer texts and starts at 0x30 (48), above that
// table's last code, 29. Codes 0x30 to 0x35 each name a picture coding, and 0x36 is the one that
// names none, for a picture known only not to be H.264. The media-server address starts a new
// group at 0x40, which leaves 0x37 to 0x3F free between the two.
const Entry kImporterCauseTable[] = {
    {0x30, u"MXF picture is MPEG-2 video: only H.264 video is read"},
    {0x31, u"MXF picture is DV: only H.264 video is read"},
    {0x32, u"MXF picture is JPEG 2000: only H.264 video is read"},
    {0x33, u"MXF picture is VC-3 (DNxHD): only H.264 video is read"},
    {0x34, u"MXF picture is ProRes: only H.264 video is read"},
    {0x35, u"MXF picture is uncompressed: only H.264 video is read"},
    {0x36, u"MXF picture is not H.264: only H.264 video is read"},
    // The media-server address.
    {0x40,
     u"The media server address is an IPv6 address: the media server is reached over IPv4 "
     u"only (give its IPv4 address or host name)"},
};

// Bytes after the end of a body's coded stream, which libcurl does not decode.
const Entry kCodedStreamEndTable[] = {
    {0x98,
     u"The server's gzip body (Content-Encoding: gzip) holds more than one gzip member (gzip "
     u"streams one after another): only a body of one member is decoded, so the download is "
     u"refused rather than taken as its first member"},
    {0x99,
     u"The server's compressed body goes on past the end of its coded stream (Content-Encoding "
     u"gzip, deflate or br): the bytes after it are not decoded, so the download is refused"},
};

}  // namespace

// May be called more than once and from several threads: the first call registers the tables, and
// a call that comes in meanwhile waits until they are all in place. A caller can therefore use
// Lookup as soon as this returns, whichever thread did the work.
void RegisterImporterTables() {
    // The flag has to be static, since a flag made anew for each call would let each call register
    // the tables again. If the registration throws, call_once leaves the flag unset, and the next
    // call starts over from the first table.
    static std::once_flag once;
    std::call_once(once, [] {
        // The number of entries is taken from the array's type, so an entry can be added to a
        // table without changing anything here. The tables have static storage and are constant,
        // so the pointers handed over stay valid for as long as the program runs.
        TK::ErrorText::RegisterCategory(kFacilityHls, std::size(kHlsTable), kHlsTable);
        TK::ErrorText::RegisterCategory(kFacilityCurl, std::size(kCurlTable), kCurlTable);
        TK::ErrorText::RegisterCategory(kFacilityHttp, std::size(kHttpTable), kHttpTable);
        TK::ErrorText::RegisterCategory(kFacilityImporter, std::size(kImporterTable),
                                        kImporterTable);
        // The HLS facility is registered from three tables, whose codes do not overlap: 1 to 0x29
        // in the first, 0x30 to 0xBB with gaps in this one, and 0x98 and 0x99 in the last. No code
        // has two texts, so which table is registered first does not decide what is shown. A new
        // HLS code has to be free in all three tables, and must not be 0xA0, which Lookup answers
        // itself.
        TK::ErrorText::RegisterCategory(kFacilityHls, std::size(kHlsCauseTable), kHlsCauseTable);
        TK::ErrorText::RegisterCategory(kFacilityImporter, std::size(kImporterCauseTable),
                                        kImporterCauseTable);
        // Its two codes, 0x98 and 0x99, fill part of the gap that the table of causes leaves
        // between 0x97 and 0xA1. Anyone looking for a free code has to look here as well, since
        // that gap appears empty from the other table alone.
        TK::ErrorText::RegisterCategory(kFacilityHls, std::size(kCodedStreamEndTable),
                                        kCodedStreamEndTable);
    });
}

namespace {

// A download refused by a size limit: the limits in effect, with the settings that set them.
std::u16string SizeLimitText() {
    // The fallbacks stand when the process has no property bag, so the text still names a figure
    // for each limit.
    std::int64_t segment_kib = HLS::kMaxSegmentKB.fallback;
    std::int64_t playlist_kib = HLS::kMaxPlaylistKB.fallback;
    // The settings are read when the text is made, not when the download was refused. If a script
    // changed a limit in between, the message shows the new value.
    if (PropertyBag* bag = ProcessPropertyBag()) {
        segment_kib = HLS::ReadNumberSetting(*bag, HLS::kMaxSegmentKB);
        playlist_kib = HLS::ReadNumberSetting(*bag, HLS::kMaxPlaylistKB);
    }
    // Both limits are named because the result code is the same for a playlist and for a segment,
    // and nothing else is known here. A caller that knows which of the two it was gets a narrower
    // text from SizeLimitMet. The text is put together as narrow characters and converted once at
    // the end.
    return TK::Utf8ToUtf16(
        "Curl file size exceeded: a download was larger than its size limit, "
        "HTTP/MaxSegmentKB (" +
        HLS::KibText(segment_kib) + ") for a segment or HTTP/MaxPlaylistKB (" +
        HLS::KibText(playlist_kib) + ") for a playlist");
}

// A download that waited for room among the downloads in flight until none was given back
// within the transfer time limit.
std::u16string NoRoomText() {
    // The room shared by the downloads in flight is bounded by the segment limit, so the playlist
    // limit has no part in this text. The two values are those a user can change to get past the
    // refusal: more room, or a longer wait for it.
    std::int64_t segment_kib = HLS::kMaxSegmentKB.fallback;
    std::int64_t seconds = HLS::kTransferTimeoutSeconds.fallback;
    // Without a property bag both values remain the built-in fallbacks. They are taken from the
    // same bag one after the other, so the message describes the settings at the moment it is
    // written.
    if (PropertyBag* bag = ProcessPropertyBag()) {
        segment_kib = HLS::ReadNumberSetting(*bag, HLS::kMaxSegmentKB);
        seconds = HLS::ReadNumberSetting(*bag, HLS::kTransferTimeoutSeconds);
    }
    // The seconds shown are the configured transfer limit, not a measured wait, as the result code
    // carries no time. With a limit of 120, for example, the text ends in
    // "HTTP/TransferTimeoutSeconds (120 s)", however long this download had waited.
    return TK::Utf8ToUtf16(
        "A download waited for room among the downloads in flight, which together hold at "
        "most HTTP/MaxSegmentKB (" +
        HLS::KibText(segment_kib) +
        "), and none of them ended within the transfer time limit, "
        "HTTP/TransferTimeoutSeconds (" +
        std::to_string(seconds) + " s)");
}

}  // namespace

// Tells of one refused download whose kind the caller knows. `bytes` is the size the answer
// announced when `whole` is true, and otherwise the count that had come before the download was
// stopped; 0 means that no size is known. For a segment with 70000000 and true the text ends in ":
// its answer announced 70000000 bytes", and with false in ": at least 70000000 bytes came before
// it was stopped".
std::u16string SizeLimitMet(bool playlist, std::uint64_t bytes, bool whole) {
    // One reference serves for the fallback and for the value read from the bag, so the two cannot
    // come from different settings. The setting's name in the text is chosen by the same flag
    // further down, and has to be changed together with this line.
    const HLS::NumberSetting& setting = playlist ? HLS::kMaxPlaylistKB : HLS::kMaxSegmentKB;
    std::int64_t kib = setting.fallback;
    // Only the limit that applies is read. The fallback set above stays when there is no bag.
    if (PropertyBag* bag = ProcessPropertyBag()) kib = HLS::ReadNumberSetting(*bag, setting);
    // The first piece is made a std::string because two string literals cannot be joined with +.
    // The opening words are the same as in SizeLimitText, so both forms of the refusal read alike
    // to a user.
    std::string text = std::string("Curl file size exceeded: the ") +
                       (playlist ? "playlist" : "segment") +
                       " is larger than the size limit of one download, " +
                       (playlist ? "HTTP/MaxPlaylistKB (" : "HTTP/MaxSegmentKB (") +
                       HLS::KibText(kib) + ")";
    // With 0 the sentence ends after the limit, rather than claiming that 0 bytes were announced
    // or came. The conditional spans both lines and is worked out before the append, so exactly
    // one of the two endings is added.
    if (bytes != 0)
        text += whole ? ": its answer announced " + std::to_string(bytes) + " bytes"
                      : ": at least " + std::to_string(bytes) + " bytes came before it was stopped";
    return TK::Utf8ToUtf16(text);
}

// A notice for a wait that is still going on, not a failure: the segment may yet come. `waited` is
// in seconds, as measured by the caller, and the text goes on to tell when the download would be
// given up.
std::u16string SegmentLate(double waited) {
    // Three settings decide when a slow download ends, and each has its own fallback for a process
    // without a property bag.
    std::int64_t transfer = HLS::kTransferTimeoutSeconds.fallback;
    std::int64_t stall = HLS::kLowSpeedSeconds.fallback;
    std::int64_t slow = HLS::kLowSpeedLimit.fallback;
    // Taken from the bag at the time of the notice, so the text gives the limits as they are set
    // now, which need not be those set when the download began.
    if (PropertyBag* bag = ProcessPropertyBag()) {
        transfer = HLS::ReadNumberSetting(*bag, HLS::kTransferTimeoutSeconds);
        stall = HLS::ReadNumberSetting(*bag, HLS::kLowSpeedSeconds);
        slow = HLS::ReadNumberSetting(*bag, HLS::kLowSpeedLimit);
    }
    // Shown in whole seconds, cut rather than rounded, and at least 1: a wait of 0.4 gives 1, and
    // 3.9 gives 3. Without the lower bound a short wait would read as "has not come in 0 s".
    const long long seconds = waited < 1.0 ? 1 : static_cast<long long>(waited);
    // Names the two ways a download is given up: its total time, and a stretch of too little
    // speed. With settings of 600, 30 and 1 the text says "at HTTP/TransferTimeoutSeconds (600 s)
    // from its start, or after HTTP/LowSpeedSeconds (30 s) of less than HTTP/LowSpeedLimit (1)
    // bytes a second". Each number stands right after the setting it comes from, so the order of
    // the pieces has to be kept when the wording changes.
    return TK::Utf8ToUtf16(
        "A segment has not come from its server in " + std::to_string(seconds) +
        " s: the frames that need it wait for it until it comes, or are lost when its download "
        "is given up (at HTTP/TransferTimeoutSeconds (" +
        std::to_string(transfer) + " s) from its start, or after HTTP/LowSpeedSeconds (" +
        std::to_string(stall) + " s) of less than HTTP/LowSpeedLimit (" + std::to_string(slow) +
        ") bytes a second)");
}

// The counterpart of SegmentLate for a segment whose download is held up by the cache server and
// not by the segment's own server. The download settings are left out, since what ends this wait
// is the limit on the cache server's answer.
std::u16string SegmentLateOnCacheServer(double waited) {
    // Stays empty when there is no property bag, and the text then ends in "(socket: )". The
    // message is still given, because the waiting time and the limit are of use without the path.
    std::u16string socket;
    if (PropertyBag* bag = ProcessPropertyBag()) bag->GetString(u"Cache/Socket", socket);
    const long long seconds = waited < 1.0 ? 1 : static_cast<long long>(waited);
    // A constant of the program and not a setting, so it is not looked up in the bag. The text
    // prints this count with " s" behind it, so the constant has to stay in whole seconds: the
    // same limit held in milliseconds would be shown a thousand times too long.
    const long long bound = HLS::CacheServerUse::kAnswerLimit.count();
    // The socket path is UTF-16 already, so it is appended after the conversion of the rest.
    // Passing it through UTF-8 and back would gain nothing, and could change a path that is not
    // well-formed UTF-16, where the user needs to see what is configured.
    return TK::Utf8ToUtf16("A segment has not come in " + std::to_string(seconds) +
                           " s: its download waits for the cache server's answer, which is "
                           "given up after " +
                           std::to_string(bound) +
                           " s without one; the segment then comes from its server, and the "
                           "cache server is not asked again until an open finds it answering "
                           "(socket: ") +
           socket + u")";
}

// Goes from the most specific text to the least: the two codes whose text is built from settings,
// then the registered tables, then a text made of the code's numbers. There is thus a text for
// every code, known or not, and a caller need not test for an empty result.
TK::String_Env<char16_t> Lookup(std::uint32_t result) {
    // The code's lower half is 0x3F, or 63, which also has a fixed entry in the curl table. This
    // test has to come before the search, or the short table text would be given and the limits
    // would not be named. The temporary string lasts until the end of the statement, so its
    // characters are there while Construct runs.
    if (result == kDownloadTooLargeCode)
        return TK::String_Env<char16_t>::Construct(SizeLimitText().c_str());
    // The code's lower half, 0xA0, is left out of the HLS tables above, whose causes go from 0x97
    // to 0xA1. The text for it comes from this line, so removing the test would lose the
    // explanation and not merely shorten it.
    if (result == kNoRoomInFlightCode)
        return TK::String_Env<char16_t>::Construct(NoRoomText().c_str());
    // A null pointer means that no text is registered for the code, which is also the case for the
    // importer's own codes as long as RegisterImporterTables has not run.
    if (const char16_t* text = TK::ErrorText::Find(result))
        return TK::String_Env<char16_t>::Construct(text);
    // The category is the upper half of the code without its top three bits, and the error is the
    // lower half. For 0xB2E90258, an HTTP status of 600 that the table lacks, 0xB2E9 masked with
    // 0x1FFF is 0x12E9, which gives "Unknown category 4841 error 600". Both parts are cast to int
    // because that is what %d takes, and both fit.
    return TK::String_Env<char16_t>::Format(u"Unknown category %d error %d",
                                            static_cast<int>((result >> 16) & 0x1FFFu),
                                            static_cast<int>(result & 0xFFFFu));
}

// Says the same as the fixed text of HLS code 0x90, but names the file in question, for a caller
// that has its URL at hand. No setting's value is quoted, so the property bag is not needed.
std::u16string RevalidationUnanswered(const std::string& url) {
    // Counted in bytes of the URL and without the dots that mark a cut.
    constexpr std::size_t kShown = 1024;
    // A URL of exactly 1024 bytes is shown whole, while one of 1500 is cut to its first 1024 bytes
    // with "..." after them, 1027 in all. The bound keeps a URL with a very long query from
    // burying the rest of the sentence, which goes on after it.
    const std::string shown = url.size() > kShown ? url.substr(0, kShown) + "..." : url;
    return TK::Utf8ToUtf16(
        "The server did not answer within the download time-out (HTTP/LowSpeedSeconds) whether "
        "the copy the cache holds of " +
        shown + " is still current (a revalidation): the file was not read");
}

}  // namespace ErrorMessages
