#include "contract/typed_creation.h"

#include <gtest/gtest.h>

#include <vector>

#include "contract/tests/index_only_encoder.h"
#include "framework/core/plugin_list.h"

namespace {

using KelixDLL::KELIXPLUGINLIST;

// Makes a fresh list current for one test and puts the module's list back.
class TypedCreationTest : public ::testing::Test {
protected:
    // The body runs after list_ has been constructed, so the pointer made current refers to a
    // finished object.
    TypedCreationTest() { KelixDLL::SetPluginList(&list_); }
    // Runs before list_ is destroyed, so the current pointer is moved off this list while the list
    // still exists. It also undoes the null list that one test installs.
    ~TypedCreationTest() override { KelixDLL::SetPluginList(KelixDLL::ModulePluginList()); }

    KELIXPLUGINLIST list_;
};

// Keeps the index it is given, so a test can read back what the creation function passed on. No
// decoding takes place.
class TestDecoder : public KELIXDECODER {
public:
    TestDecoder() : KELIXDECODER(CODEC::MEDIATYPE_AUDIO) {}
    void SetIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t GetIndex() override { return index_; }
};

using TestEncoder = IndexOnlyEncoder;

// An inert socket: calls succeed, Recv reports zero bytes and Send claims the full count. It
// derives from USECOUNT so that Dispose can delete it through its reference count.
class TestSocket : public IKelixSocket, public QXLibrary::USECOUNT {
public:
    // Returning this lets a test make one virtual call and compare addresses, which shows that the
    // pointer really is a usable IKelixSocket.
    IKelixSocket* GetInterface() override { return this; }
    std::int32_t Open(const char*) override { return 0; }
    std::int32_t Recv(void*, std::uint64_t, std::uint64_t* received) override {
        *received = 0;
        return 0;
    }
    std::int32_t Send(const void*, std::uint64_t count, std::uint64_t* sent) override {
        *sent = count;
        return 0;
    }
    std::int32_t Close() override { return 0; }
    std::int32_t Seek(std::int64_t) override { return 0; }
    std::int32_t Tell(std::int64_t* position) override {
        *position = 0;
        return 0;
    }
    std::int32_t Reopen() override { return 0; }
    std::int32_t Flush() override { return 0; }
};

// Objects made by the fabricators, with the id each was made for.
struct Made {
    std::uint32_t id;
    void* object;
};
// The log lives for the whole run and is not cleared between tests. Older entries may therefore
// point at deleted objects and must not be followed.
std::vector<Made>& MadeObjects() {
    static std::vector<Made> made;
    return made;
}

// Each fabricator hands out the object as its main interface, as a module's
// fabricators do; the multiplexer and demultiplexer ids get a plain token.
bool FabricateDecoderObject(std::uint32_t id, void** object) {
    // The conversion to the interface has to happen before the pointer becomes void*. The receiver
    // turns the void* straight back into the interface, and with several bases the address of the
    // whole object may differ from that of the interface part.
    IKelixDecoder* decoder = new TestDecoder();
    *object = decoder;
    MadeObjects().push_back({id, *object});
    return true;
}

// One encoder class serves the four encoder interfaces, and the template argument chooses which
// one's address is stored. Registering an id with the wrong argument would hand the caller a
// pointer to the wrong base.
template <typename Interface>
bool FabricateEncoderObject(std::uint32_t id, void** object) {
    Interface* encoder = new TestEncoder();
    *object = encoder;
    MadeObjects().push_back({id, *object});
    return true;
}

bool FabricateSocketObject(std::uint32_t id, void** object) {
    IKelixSocket* socket = new TestSocket();
    *object = socket;
    MadeObjects().push_back({id, *object});
    return true;
}

// Only its address is used. It is not an interface object, so a pointer obtained from
// FabricateToken must not be called through or given to Dispose.
int token;
bool FabricateToken(std::uint32_t id, void** object) {
    *object = &token;
    MadeObjects().push_back({id, *object});
    return true;
}

// Leaves the output pointer untouched and logs nothing, so the caller has only the false result to
// go by.
bool RefuseToFabricate(std::uint32_t, void**) {
    return false;
}

// Looks at the newest entry alone and gives null when its id differs, so a comparison with a
// non-null result fails if the wrong id was asked for. Call it before the next object is made.
void* LastMade(std::uint32_t id) {
    if (MadeObjects().empty() || MadeObjects().back().id != id) return nullptr;
    return MadeObjects().back().object;
}

// Takes and drops the first reference, which deletes a counted object.
void Dispose(QXLibrary::IUseCount* object) {
    // A failed creation can be passed in without a check at the call site.
    if (object == nullptr) return;
    object->AddRef();
    object->Release();
}

// Goes through the ways to get nothing: no fabricator for the id, a fabricator that refuses, and
// no current list at all.
TEST_F(TypedCreationTest, NothingServedGivesNull) {
    EXPECT_EQ(FabricateMxfMultiplexer(), nullptr);
    EXPECT_EQ(FabricateH264Decoder(3), nullptr);
    EXPECT_EQ(FabricateFileWriter(), nullptr);
    list_.SetFabricator(KelixObjectId::kMxfMultiplexer, RefuseToFabricate);
    EXPECT_EQ(FabricateMxfMultiplexer(), nullptr);

    // The fabricator set next goes into list_, which is no longer current, so the working entry
    // for the same id must not be found.
    KelixDLL::SetPluginList(nullptr);
    list_.SetFabricator(KelixObjectId::kMxfMultiplexer, FabricateToken);
    EXPECT_EQ(FabricateMxfMultiplexer(), nullptr) << "no current list";
    EXPECT_EQ(FabricateObjectById<IKelixSocket>(55), nullptr);
}

TEST_F(TypedCreationTest, DecodersGetTheCallersIndex) {
    // Covers the decoder ids both with and without a named function; 91 and 104 do not appear in
    // the table below. The registrations stay in list_, and the second loop relies on them.
    for (std::int32_t id : {0, 1, 3, 4, 6, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 104}) {
        list_.SetFabricator(id, FabricateDecoderObject);
        IKelixDecoder* decoder = FabricateDecoderById(id, 7);
        ASSERT_NE(decoder, nullptr) << id;
        EXPECT_EQ(decoder, LastMade(static_cast<std::uint32_t>(id)));
        EXPECT_EQ(decoder->GetIndex(), 7u);
        Dispose(decoder);
    }
    using Named = IKelixDecoder* (*)(std::uint32_t);
    const struct {
        Named function;
        std::int32_t id;
    } named[] = {
        {FabricateAacDecoder, 0},        {FabricateAc3Decoder, 1},
        {FabricateMpegLayer2Decoder, 3}, {FabricateMpegLayer3Decoder, 4},
        {FabricateWmaDecoder, 6},        {FabricateDvDecoder, 85},
        {FabricateH264Decoder, 86},      {FabricateH265Decoder, 87},
        {FabricateJpeg2000Decoder, 88},  {FabricateMotionJpegDecoder, 89},
        {FabricateMpeg2Decoder, 90},     {FabricateProResDecoder, 92},
        {FabricateVc3Decoder, 93},       {FabricateWmvDecoder, 94},
    };
    for (const auto& n : named) {
        // The index is derived from the id, so it differs for each function: the H264 entry with
        // id 86 must report 186. A dropped or fixed index would show up here.
        IKelixDecoder* decoder = n.function(static_cast<std::uint32_t>(n.id) + 100);
        ASSERT_NE(decoder, nullptr) << n.id;
        EXPECT_EQ(decoder, LastMade(static_cast<std::uint32_t>(n.id)));
        EXPECT_EQ(decoder->GetIndex(), static_cast<std::uint32_t>(n.id) + 100);
        Dispose(decoder);
    }
}

TEST_F(TypedCreationTest, EncodersComeBackAsTheirInterface) {
    // Each id is registered with the interface its creation function returns, since the void*
    // between them carries no type to check.
    list_.SetFabricator(122, FabricateEncoderObject<IKelixVideoEncoder>);
    list_.SetFabricator(119, FabricateEncoderObject<IKelixAudioEncoder>);
    list_.SetFabricator(53, FabricateEncoderObject<IKelixSmpteEncoder>);
    list_.SetFabricator(24, FabricateEncoderObject<IKelixExtraEncoder>);

    IKelixVideoEncoder* video = FabricateH264Encoder();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(static_cast<void*>(video), LastMade(122));
    // The value -1 is what the test encoder reports before an index has been set.
    EXPECT_EQ(video->GetIndex(), -1) << "the plain typed form sets no index";
    Dispose(video);
    IKelixAudioEncoder* audio = FabricateAacEncoder();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(static_cast<void*>(audio), LastMade(119));
    Dispose(audio);
    IKelixSmpteEncoder* smpte = FabricateSmpteEncoder();
    ASSERT_NE(smpte, nullptr);
    EXPECT_EQ(static_cast<void*>(smpte), LastMade(53));
    Dispose(smpte);
    IKelixExtraEncoder* extra = FabricateExtraEncoder();
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(static_cast<void*>(extra), LastMade(24));
    Dispose(extra);

    // The by-id form takes the same fabricator as the named call above but also passes an index,
    // here 3.
    IKelixAudioEncoder* indexed = FabricateEncoderById<IKelixAudioEncoder>(119, 3);
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->GetIndex(), 3);
    Dispose(indexed);
    // Zero is a real index and differs from the unset -1, so this proves that a zero is passed on
    // and not skipped.
    IKelixSmpteEncoder* timecode = FabricateEncoderById<IKelixSmpteEncoder>(53, 0);
    ASSERT_NE(timecode, nullptr);
    EXPECT_EQ(timecode->GetIndex(), 0);
    Dispose(timecode);
    // Id 96 has neither a fabricator nor an alias in this list, so the result is null. The alias
    // test below gives the same id a target.
    EXPECT_EQ(FabricateEncoderById<IKelixVideoEncoder>(96, 1), nullptr);
}

TEST_F(TypedCreationTest, SocketsAndMultiplexersByName) {
    using SocketFunction = IKelixSocket* (*)();
    // Pairs each function with the id it must ask for. Entries from earlier rounds stay
    // registered, so it is the id check in LastMade that catches a function using a neighbour's
    // id.
    const struct {
        SocketFunction function;
        std::int32_t id;
    } sockets[] = {
        {FabricateFileReader, 54},
        {FabricateFileWriter, 55},
        {FabricateFtpReader, 56},
        {FabricateFtpWriter, 57},
        {FabricateFtpsReader, 58},
        {FabricateFtpsWriter, 59},
        {FabricateHttpReader, 60},
        {FabricateHttpWriter, 61},
        {FabricateHttpsReader, 62},
        {FabricateHttpsWriter, 63},
        {FabricateSftpReader, 64},
        {FabricateSftpWriter, 65},
        {FabricateServerReader, 66},
        {FabricateZelServerReader, 67},
        {FabricateServerWriter, 68},
        {FabricateZelServerWriter, 69},
        {FabricatePremiereServerWriter, 70},
    };
    for (const auto& s : sockets) {
        list_.SetFabricator(s.id, FabricateSocketObject);
        IKelixSocket* socket = s.function();
        ASSERT_NE(socket, nullptr) << s.id;
        EXPECT_EQ(socket, LastMade(static_cast<std::uint32_t>(s.id)));
        // This call goes through the vtable, so it would go wrong if the void* had been stored
        // from a different base.
        EXPECT_EQ(socket->GetInterface(), socket);
        Dispose(socket);
    }

    using MuxFunction = IKelixMultiplexer* (*)();
    const struct {
        MuxFunction function;
        std::int32_t id;
    } multiplexers[] = {
        {FabricateAmtMultiplexer, 29},
        {FabricateHlsClosedCaptionMultiplexer, 32},
        {FabricateHlsMetadataMultiplexer, 33},
        {FabricateHlsThumbnailMultiplexer, 34},
        {FabricateMoofMultiplexer, 35},
        {FabricateHlsFmp4Multiplexer, 36},
        {FabricateHlsFmp4RenditionMultiplexer, 37},
        {FabricateMovMultiplexer, 38},
        {FabricateMp4Multiplexer, 40},
        {FabricateHlsTsMultiplexer, 45},
        {FabricateMxfMultiplexer, 46},
        {FabricateNullMultiplexer, 47},
        {FabricateWavMultiplexer, 48},
    };
    for (const auto& m : multiplexers) {
        list_.SetFabricator(m.id, FabricateToken);
        EXPECT_EQ(static_cast<void*>(m.function()), &token) << m.id;
        // The token's address is the same for every id, so the comparison above cannot tell two
        // functions apart; the logged id does.
        EXPECT_EQ(LastMade(static_cast<std::uint32_t>(m.id)), &token) << m.id;
    }

    using DemuxFunction = IKelixDemultiplexer* (*)();
    const struct {
        DemuxFunction function;
        std::int32_t id;
    } demultiplexers[] = {
        {FabricateC300Demultiplexer, 14}, {FabricateHlsDemultiplexer, 15},
        {FabricateMxfDemultiplexer, 16},  {FabricateMxfOpAtomDemultiplexer, 17},
        {FabricateMovDemultiplexer, 18},  {FabricateP2Demultiplexer, 19},
        {FabricatePfrDemultiplexer, 20},  {FabricateSccDemultiplexer, 21},
        {FabricateWavDemultiplexer, 22},
    };
    for (const auto& d : demultiplexers) {
        list_.SetFabricator(d.id, FabricateToken);
        EXPECT_EQ(static_cast<void*>(d.function()), &token) << d.id;
        // As with the multiplexers, this line proves that the id is right, while the one above
        // proves that the pointer came through unchanged.
        EXPECT_EQ(LastMade(static_cast<std::uint32_t>(d.id)), &token) << d.id;
    }
}

// The function asks for 96, which has only an alias. LastMade(122) also shows that the fabricator
// received the target id, not the one asked for.
TEST_F(TypedCreationTest, AliasesApplyToTypedCreation) {
    list_.SetFabricator(122, FabricateEncoderObject<IKelixVideoEncoder>);
    list_.AddAlias(96, 122);
    IKelixVideoEncoder* encoder = FabricateGenericH264Encoder();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(static_cast<void*>(encoder), LastMade(122));
    Dispose(encoder);
}

TEST(TypedCreationShapes, MatchTheIdTable) {
    std::vector<std::int32_t> decoders;
    std::vector<std::int32_t> none;
    int interfaces = 0;
    // Runs from -1 to 194, so a negative id is classified too. Of these 196 ids, 16 must be
    // decoders and 81 interfaces, which leaves 99 with no shape.
    for (std::int32_t id = -1; id <= 194; ++id) {
        switch (TypedCreationShapeOf(id)) {
            case TypedCreationShape::Decoder:
                decoders.push_back(id);
                break;
            case TypedCreationShape::Interface:
                ++interfaces;
                break;
            case TypedCreationShape::None:
                none.push_back(id);
                break;
        }
    }
    EXPECT_EQ(decoders, (std::vector<std::int32_t>{0, 1, 3, 4, 6, 85, 86, 87, 88, 89, 90, 91, 92,
                                                   93, 94, 104}));
    EXPECT_EQ(interfaces, 1 + 21 + 17 + 32 + 2 + 6 + 2);
    // Samples ids that have no typed creation, many of them right beside ids that do, such as 2
    // between the decoders 1 and 3.
    for (std::int32_t id : {2, 5, 8, 9, 31, 49, 50, 51, 84, 97, 105, 118, 120, 121, 123, 193})
        EXPECT_EQ(TypedCreationShapeOf(id), TypedCreationShape::None) << id;
}

}  // namespace
