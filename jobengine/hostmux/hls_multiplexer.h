#pragma once

#include <cstdint>
#include <string>

#include "contract/multiplexer_interface.h"
#include "contract/typed_creation.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"

// The multiplexer of a job output of type "hls": it writes nothing itself.
// It fabricates the 'hls-ts' multiplexer (45) and the 'hls-fmp4' one (36)
// through the plug-in list, gives each its own parameter set whose OUTPUTURL
// names a sub-folder of the job's output folder, and passes every call on to
// both. Starts with a count of 0.
class HLSMULTIPLEXER : public IKelixMultiplexer,
                       public QXLibrary::USECOUNT,
                       public QXLibrary::QXLOGX {
public:
    static constexpr std::int32_t kTsId = KelixObjectId::kHlsTsMultiplexer;
    static constexpr std::int32_t kFmp4Id = KelixObjectId::kHlsFmp4Multiplexer;

    HLSMULTIPLEXER() = default;
    ~HLSMULTIPLEXER() override;

    IKelixMultiplexer* GetInterface() override { return this; }
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override;
    std::int32_t Begin() override;
    std::int32_t End() override;
    std::int32_t Reset() override;
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnError(std::int32_t code) override;
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, const void* data, std::uint64_t length,
                             std::uint64_t argument) override;

    struct ChildUrls {
        std::string ts;
        std::string fmp4;
    };
    // The children's output URLs: folder + sub-folder + '/' (when the
    // sub-folder is not empty) + name + query. 0 or 0xB00E0024 when both
    // sub-folders are the same.
    static std::int32_t SplitUrl(const std::string& url, const std::string& tsFolder,
                                 const std::string& fmp4Folder, ChildUrls* out);

private:
    std::int32_t InitialiseHeld(VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio,
                                SMPTETRACKLIST** smpte, EXTRATRACKLIST** extra);
    std::int32_t ResetLocked();
    // The TS child's failure first, else the fMP4 child's result.
    template <class Call>
    std::int32_t Both(Call call);

    QXLibrary::CriticalSection lock_;
    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* output_ = nullptr;
    IKelixAttributeSet* tsParameters_ = nullptr;
    IKelixAttributeSet* fmp4Parameters_ = nullptr;
    IKelixMultiplexer* ts_ = nullptr;
    IKelixMultiplexer* fmp4_ = nullptr;
    bool initialised_ = false;
};
