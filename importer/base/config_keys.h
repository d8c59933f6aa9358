/*
 * Lists the settings as tables that take a macro X and apply it to each row, so whoever needs code
 * per key defines X, expands the list and gets one piece per row. The configuration check builds
 * its set of known keys and its range checks this way, so a row added here reaches both without an
 * edit there. X must take as many arguments as the rows have columns: six for unsigned and signed
 * keys, four for text keys, three for the histogram keys. A number row keeps its default between
 * minimum and maximum, since unreadable text falls back to the default and a value out of range to
 * the nearest bound.
 */
#pragma once
// The importer's settings: section, key, minimum, default, maximum, and whether a
// newly written "ingestor.xml" lists the key. Each list expands into one getter
// and one setter per key, in this order.

// Unsigned keys of the pipeline (section, key, min, default, max, new file).
#define DPIPEL_UNSIGNED_KEYS(X)                                           \
    X(ActiveFile, Enable, 0, 1, 1, true)                                  \
    X(ActiveFile, RefreshInterval, 5, 10, 3600, true)                     \
    X(FrontEnd, BufferCount, 10, 100, 1000, true)                         \
    X(FrontEnd, BufferSize, 4096, 4096, 16384, true)                      \
    X(FrontEnd, AccelerationRate, 1, 5, 10, false)                        \
    X(FrontEnd, AccelerationRateVid, 1, 5, 10, true)                      \
    X(FrontEnd, AccelerationRateAud, 1, 25, 50, true)                     \
    X(Pipeline, YUVDecode, 0, 0, 1, true)                                 \
    X(Pipeline, AudioBlockSamples, 0, 65536, 262144, true)                \
    X(Pipeline, ActiveUpdate, 0, 0, 1, true)                              \
    X(Pipeline, UpdateSeconds, 0, 10, 1000, true)                         \
    X(Pipeline, ForceAudioTags, 0, 0, 1, true)                            \
    X(Pipeline, DisableAlpha, 0, 0, 1, true)                              \
    X(Support, ASFWMVWMA, 0, 1, 1, false)                                 \
    X(Support, MXFAVCAAC, 0, 1, 1, false)                                 \
    X(Cache, StatInterval, 0, 10, 500, false)                             \
    X(Cache, KeepFiles, 0, 0, 1, false)                                   \
    X(Cache, FolderMegabytes, 0, 1024, 16384, true)                       \
    X(CompressedCache, VideoMemoryLimit, 65536, 10485760, 52428800, true) \
    X(CompressedCache, AudioMemoryLimit, 65536, 102400, 10485760, true)   \
    X(CompressedCache, VideoDiskLimit, 0, 0, 1073741824, false)           \
    X(CompressedCache, AudioDiskLimit, 0, 0, 268435456, false)            \
    X(CompressedCache, VideoSampleHeadroom, 1, 600, 800, true)            \
    X(CompressedCache, AudioSampleHeadroom, 1, 10, 200, true)             \
    X(CompressedCache, PauseMark, 1, 50, 100, true)                       \
    X(CompressedCache, DecelMark, 1, 40, 100, true)                       \
    X(CompressedCache, UnpauseMark, 1, 30, 100, true)                     \
    X(CompressedCache, AccelMark, 1, 20, 100, true)                       \
    X(RawCache, VideoMemoryLimit, 524288, 104857600, 1073741824, true)    \
    X(RawCache, AudioMemoryLimit, 102400, 2097152, 1073741824, true)      \
    X(RawCache, VideoDiskLimit, 0, 0, 1073741824, true)                   \
    X(RawCache, AudioDiskLimit, 0, 0, 104857600, true)                    \
    X(RawCache, PauseMark, 1, 50, 100, true)                              \
    X(RawCache, UnpauseMark, 1, 30, 100, true)                            \
    X(RawCache, SampleWaitSeconds, 1, 30, 3600, false)                    \
    X(WebCache, InstanceLimit, 0, 10, 100, true)                          \
    X(WebCache, ExternalCache, 0, 1, 1, true)                             \
    X(Tuning, DelayAiFrameNotFoundMS, 0, 0, 1000, true)                   \
    X(Debug, MaxAudio, 0, 32, 32, true)                                   \
    X(Debug, AlertErrors, 0, 0, 1, true)                                  \
    X(Debug, DumpRawMedia, 0, 0, 1, true)                                 \
    X(Debug, ForceActive, 0, 0, 1, true)                                  \
    X(Debug, DisableAsync, 0, 0, 1, true)                                 \
    X(Debug, DisableCodecMP, 0, 0, 1, true)                               \
    X(Debug, DisableHLSRunOn, 0, 1, 1, true)                              \
    X(Application, Code, 0, 0, 4, false)

// Signed keys of the pipeline.
#define DPIPEL_SIGNED_KEYS(X)            \
    X(Web, WorkerCount, 4, 4, 12, false) \
    X(AudioCodec, DecodePrimeDelay, -1, -1, 2147483647, true)

// Text keys of the pipeline whose default is a fixed text (section, key,
// default, new file). Cache/DiskFolder, WebCache/DiskFolder and
// Debug/RawDumpPath have defaults made from the system's folders.
#define DPIPEL_TEXT_KEYS(X) X(WebCache, SubFolder, u"HLSSource", true)

// Keys under the node path "_Diag_Net_RxHistogram_" (key, default, maximum).
#define DPIPEL_DIAG_KEYS(X) \
    X(Min, 0, 268435456)    \
    X(Max, 0, 268435456)    \
    X(Buckets, 32, 512)

// The importer front's own keys.
#define IMPORTER_UNSIGNED_KEYS(X)                   \
    X(Importer, ImportAsComp, 0, 0, 1, true)        \
    X(Importer, PeakAudioMode, 0, 1, 1, true)       \
    X(Importer, Capabilities, 0, 3392, 12287, true) \
    X(Importer, Priority, 0, 0, 500, true)          \
    X(Debug, Console, 0, 0, 1, false)               \
    X(Web, AuthLogLevel, 0, 0, 2, false)

// Text rows carry no range, only section, key, default and the new-file mark, and the defaults are
// UTF-16 literals. Debug and Web also occur in the pipeline's lists, so a section may be spread
// over several lists, but a pair of section and key belongs in one of them: the set of known keys
// would merge a repeat without a word. There the row for LogLevels becomes the key
// "Debug/LogLevels" and its default is dropped. Each row but the last ends in a backslash, and a
// line comment on a continued row would swallow the rows after it.
#define IMPORTER_TEXT_KEYS(X)                \
    X(Importer, AudioOnlyPattern, u"", true) \
    X(Debug, LogFilePath, u"", true)         \
    X(Debug, LogLevels, u"1:4", true)        \
    X(Web, TLSMinLevel, u"1.2", true)
