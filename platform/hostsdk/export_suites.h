#pragma once

#include "platform/hostsdk/exporter_host.h"

// The suites of the host's export side (export_media.cpp): output path,
// export loop with its rendered pictures, sequence sound, captions and
// errors. They serve ExportHost::Get().
namespace hostsdk::exportside {

extern const ExportFileSuite kFileSuite;
extern const ExporterUtilitySuite kUtilitySuite;
extern const SequenceAudioSuite kAudioSuite;
extern const PPixSuite kPPixSuite;
extern const PPix2Suite kPPix2Suite;
extern const CaptioningSuite kCaptionSuite;
extern const ErrorSuite kErrorSuite;

// Key 19 of the info suite: a timecode record from the memory manager.
Result TimecodeRecord(SourceProperty* property);
// The memory manager frees a block: a timecode record is no longer alive.
void Forget(void* pointer);

}  // namespace hostsdk::exportside
