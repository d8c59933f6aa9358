/*
 * Hands each item of a video's per-frame metadata to a chain of interested parties, through one
 * virtual operation per kind of item. An interface names the operations, a base class supplies a
 * default for each, and a dispatcher built on that base works through the listener list. An item
 * enters by one of the dispatcher's forwarding methods, visits the listeners and ends at the
 * dispatcher's own operation. Nothing is stored on the way, so listeners see items in the order
 * the caller forwards them. A new kind of item needs an operation, a default and a forwarding
 * method.
 */
#pragma once

#include <cstdint>

#include "framework/media/plugin_handler.h"

// Listeners of the per-frame metadata carried in video user data. The
// user-data decoder reports every item it reads through these operations.
namespace QXMetaData {

// The position that stands for "unknown"; it stays unknown when advanced.
inline constexpr std::uint64_t kUnknownPosition = ~std::uint64_t{0};

// One operation per kind of item. Every operation gets the byte position of
// the item (kUnknownPosition when not known) and the index the decoder's
// caller gave (inside item and word blocks: the block number). A result of
// true consumes the item: later listeners of a forwarding list do not see it.
class IQXMetaData_UserData {
public:
    // Virtual, so that deleting a listener through an interface pointer runs the destructor of its
    // real class.
    virtual ~IQXMetaData_UserData() = default;

    // A true result hides this one call, not the whole list: the items that follow and the
    // matching end are offered to later listeners afresh. A listener that wants to keep a complete
    // list from them has to return true for the begin, for each item and for the end.
    virtual bool OnItemListBegin(std::uint64_t position, std::int32_t index, std::int32_t list) = 0;
    virtual bool OnItemListEnd(std::uint64_t position, std::int32_t index, std::int32_t list) = 0;
    virtual bool OnWidePacketBegin(std::uint64_t position, std::int32_t index,
                                   std::uint32_t header) = 0;
    virtual bool OnWidePacketMarker(std::uint64_t position, std::int32_t index) = 0;
    // 64 bytes; n 0..1.
    virtual bool OnWide64(std::uint64_t position, std::int32_t index, std::int32_t n,
                          const std::uint8_t* bytes) = 0;
    // 32 bytes; n 0..3.
    virtual bool OnWide32(std::uint64_t position, std::int32_t index, std::int32_t n,
                          const std::uint8_t* bytes) = 0;
    // n 0..190.
    virtual bool OnWidePrivate(std::uint64_t position, std::int32_t index, std::int32_t n,
                               const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual bool OnWidePacketEnd(std::uint64_t position, std::int32_t index) = 0;
    virtual bool OnFrameNumber(std::uint64_t position, std::int32_t index,
                               std::uint32_t frameNumber) = 0;
    // value 0..15, flag 0 or 1.
    virtual bool OnFrameNibble(std::uint64_t position, std::int32_t index, std::uint32_t value,
                               std::uint32_t flag) = 0;
    // n 0..7; BCD timecode with hours on top, user bits, six flags of 0 or 1
    // (flag 0 is the drop-frame flag of timecode 0).
    virtual bool OnTimecode(std::uint64_t position, std::int32_t index, std::int32_t n,
                            std::uint32_t timecode, std::uint32_t userBits, std::uint32_t flag0,
                            std::uint32_t flag1, std::uint32_t flag2, std::uint32_t flag3,
                            std::uint32_t flag4, std::uint32_t flag5) = 0;
    // 4 bytes; n 0..7.
    virtual bool OnTimecodeExtension(std::uint64_t position, std::int32_t index, std::int32_t n,
                                     const std::uint8_t* bytes) = 0;
    // 2 bytes; n is 0.
    virtual bool OnShortValue(std::uint64_t position, std::int32_t index, std::int32_t n,
                              const std::uint8_t* bytes) = 0;
    // Statistic 1 of the three planes, 3 bytes; n is 0.
    virtual bool OnFirstPlaneStatistics(std::uint64_t position, std::int32_t index, std::int32_t n,
                                        const std::uint8_t* bytes) = 0;
    // OnWordB has the same parameters, so a mix-up between the two compiles without complaint;
    // only the name tells a listener which kind of word it has.
    virtual bool OnWordA(std::uint64_t position, std::int32_t index, std::uint32_t value) = 0;
    // n 0..190.
    virtual bool OnPrivate(std::uint64_t position, std::int32_t index, std::int32_t n,
                           const std::uint8_t* bytes, std::uint32_t length) = 0;
    // 8 bytes of 0..127.
    virtual bool OnSevenBitBytes(std::uint64_t position, std::int32_t index,
                                 const std::uint8_t* bytes) = 0;
    // Nine statistics, statistic-major (statistic 1 of planes 1..3, then 2,
    // then 3); n is 0.
    virtual bool OnPlaneStatistics(std::uint64_t position, std::int32_t index, std::int32_t n,
                                   const std::uint8_t* bytes) = 0;
    // The interface has no begin operation to match this end, unlike the wide packet. A listener
    // that gathers values for one frame packet has to close and reset them here, ready for the
    // next.
    virtual bool OnFramePacketEnd(std::uint64_t position, std::int32_t index) = 0;
    virtual bool OnTextBegin(std::uint64_t position, std::int32_t index) = 0;
    // No length comes with the text, here or in OnNamedValue, so a listener has to rely on a
    // terminating zero.
    virtual bool OnKeyword(std::uint64_t position, std::int32_t index, const char* text) = 0;
    virtual bool OnNamedValue(std::uint64_t position, std::int32_t index, const char* key,
                              const char* value) = 0;
    virtual bool OnTextEnd(std::uint64_t position, std::int32_t index) = 0;
    virtual bool OnItemBlockBegin(std::uint64_t position, std::int32_t index) = 0;
    virtual bool OnItemBlockEnd(std::uint64_t position, std::int32_t index) = 0;
    // The end is declared ahead of the begin, which says nothing about the order of the calls.
    // Declaration order does fix the layout of the virtual table on the usual compilers, so moving
    // an operation means rebuilding every listener.
    virtual bool OnWordBlockEnd(std::uint64_t position, std::int32_t index) = 0;
    virtual bool OnWordBlockBegin(std::uint64_t position, std::int32_t index) = 0;
    virtual bool OnWordB(std::uint64_t position, std::int32_t index, std::uint32_t value) = 0;
};

// Ignores every item (false: later listeners still see it).
class CQXMetaData_UserData : public IQXMetaData_UserData {
public:
    // These defaults make the class concrete, so a listener derived from it overrides just the
    // items it cares about. Marking them as overrides makes the compiler reject a default whose
    // parameters no longer match the interface.
    bool OnItemListBegin(std::uint64_t, std::int32_t, std::int32_t) override { return false; }
    bool OnItemListEnd(std::uint64_t, std::int32_t, std::int32_t) override { return false; }
    bool OnWidePacketBegin(std::uint64_t, std::int32_t, std::uint32_t) override { return false; }
    bool OnWidePacketMarker(std::uint64_t, std::int32_t) override { return false; }
    bool OnWide64(std::uint64_t, std::int32_t, std::int32_t, const std::uint8_t*) override {
        return false;
    }
    bool OnWide32(std::uint64_t, std::int32_t, std::int32_t, const std::uint8_t*) override {
        return false;
    }
    bool OnWidePrivate(std::uint64_t, std::int32_t, std::int32_t, const std::uint8_t*,
                       std::uint32_t) override {
        return false;
    }
    bool OnWidePacketEnd(std::uint64_t, std::int32_t) override { return false; }
    bool OnFrameNumber(std::uint64_t, std::int32_t, std::uint32_t) override { return false; }
    bool OnFrameNibble(std::uint64_t, std::int32_t, std::uint32_t, std::uint32_t) override {
        return false;
    }
    bool OnTimecode(std::uint64_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t) override {
        return false;
    }
    bool OnTimecodeExtension(std::uint64_t, std::int32_t, std::int32_t,
                             const std::uint8_t*) override {
        return false;
    }
    bool OnShortValue(std::uint64_t, std::int32_t, std::int32_t, const std::uint8_t*) override {
        return false;
    }
    bool OnFirstPlaneStatistics(std::uint64_t, std::int32_t, std::int32_t,
                                const std::uint8_t*) override {
        return false;
    }
    bool OnWordA(std::uint64_t, std::int32_t, std::uint32_t) override { return false; }
    bool OnPrivate(std::uint64_t, std::int32_t, std::int32_t, const std::uint8_t*,
                   std::uint32_t) override {
        return false;
    }
    bool OnSevenBitBytes(std::uint64_t, std::int32_t, const std::uint8_t*) override {
        return false;
    }
    bool OnPlaneStatistics(std::uint64_t, std::int32_t, std::int32_t,
                           const std::uint8_t*) override {
        return false;
    }
    bool OnFramePacketEnd(std::uint64_t, std::int32_t) override { return false; }
    bool OnTextBegin(std::uint64_t, std::int32_t) override { return false; }
    bool OnKeyword(std::uint64_t, std::int32_t, const char*) override { return false; }
    bool OnNamedValue(std::uint64_t, std::int32_t, const char*, const char*) override {
        return false;
    }
    bool OnTextEnd(std::uint64_t, std::int32_t) override { return false; }
    bool OnItemBlockBegin(std::uint64_t, std::int32_t) override { return false; }
    bool OnItemBlockEnd(std::uint64_t, std::int32_t) override { return false; }
    bool OnWordBlockEnd(std::uint64_t, std::int32_t) override { return false; }
    bool OnWordBlockBegin(std::uint64_t, std::int32_t) override { return false; }
    bool OnWordB(std::uint64_t, std::int32_t, std::uint32_t) override { return false; }
};

// Forwards every item to a list of listeners, in list order, stopping after
// the first that consumes it; then offers it to this object's own operation,
// whose result the forwarding method returns. The forwarding methods are
// plain methods beside the virtual operations; the decoder calls them.
class XQXMetaData_UserData : public CQXMetaData_UserData,
                             public QXLibrary::PLUGINHANDLER<IQXMetaData_UserData*> {
public:
    // An override of OnItemListBegin must not call this method on its own object: Forward finishes
    // by calling that same override, and the two would call each other without end. The same holds
    // for each operation and its forwarding method below.
    bool ForwardItemListBegin(std::uint64_t p, std::int32_t i, std::int32_t list) {
        return Forward(&IQXMetaData_UserData::OnItemListBegin, p, i, list);
    }
    bool ForwardItemListEnd(std::uint64_t p, std::int32_t i, std::int32_t list) {
        return Forward(&IQXMetaData_UserData::OnItemListEnd, p, i, list);
    }
    bool ForwardWidePacketBegin(std::uint64_t p, std::int32_t i, std::uint32_t header) {
        return Forward(&IQXMetaData_UserData::OnWidePacketBegin, p, i, header);
    }
    bool ForwardWidePacketMarker(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnWidePacketMarker, p, i);
    }
    // Several operations share this exact signature, with item sizes of 64, 32, 9, 4, 3 and 2
    // bytes, and no size is passed. Naming the wrong operation here would compile, and a listener
    // could then read 64 bytes from an item that has 2.
    bool ForwardWide64(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b) {
        return Forward(&IQXMetaData_UserData::OnWide64, p, i, n, b);
    }
    bool ForwardWide32(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b) {
        return Forward(&IQXMetaData_UserData::OnWide32, p, i, n, b);
    }
    // The length travels beside the pointer because private data has no fixed size; a listener
    // must not read past it.
    bool ForwardWidePrivate(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b,
                            std::uint32_t length) {
        return Forward(&IQXMetaData_UserData::OnWidePrivate, p, i, n, b, length);
    }
    bool ForwardWidePacketEnd(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnWidePacketEnd, p, i);
    }
    bool ForwardFrameNumber(std::uint64_t p, std::int32_t i, std::uint32_t frameNumber) {
        return Forward(&IQXMetaData_UserData::OnFrameNumber, p, i, frameNumber);
    }
    bool ForwardFrameNibble(std::uint64_t p, std::int32_t i, std::uint32_t value,
                            std::uint32_t flag) {
        return Forward(&IQXMetaData_UserData::OnFrameNibble, p, i, value, flag);
    }
    bool ForwardTimecode(std::uint64_t p, std::int32_t i, std::int32_t n, std::uint32_t timecode,
                         std::uint32_t userBits, std::uint32_t f0, std::uint32_t f1,
                         std::uint32_t f2, std::uint32_t f3, std::uint32_t f4, std::uint32_t f5) {
        // The eight arguments from timecode to f5 have the same type, so the compiler cannot
        // notice two that are swapped. Their order has to stay that of OnTimecode.
        return Forward(&IQXMetaData_UserData::OnTimecode, p, i, n, timecode, userBits, f0, f1, f2,
                       f3, f4, f5);
    }
    bool ForwardTimecodeExtension(std::uint64_t p, std::int32_t i, std::int32_t n,
                                  const std::uint8_t* b) {
        return Forward(&IQXMetaData_UserData::OnTimecodeExtension, p, i, n, b);
    }
    bool ForwardShortValue(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b) {
        return Forward(&IQXMetaData_UserData::OnShortValue, p, i, n, b);
    }
    bool ForwardFirstPlaneStatistics(std::uint64_t p, std::int32_t i, std::int32_t n,
                                     const std::uint8_t* b) {
        return Forward(&IQXMetaData_UserData::OnFirstPlaneStatistics, p, i, n, b);
    }
    bool ForwardWordA(std::uint64_t p, std::int32_t i, std::uint32_t value) {
        return Forward(&IQXMetaData_UserData::OnWordA, p, i, value);
    }
    // Takes the same parameters as ForwardWidePrivate; the two differ only in the operation they
    // name, which is how a listener tells the two sources of private data apart.
    bool ForwardPrivate(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b,
                        std::uint32_t length) {
        return Forward(&IQXMetaData_UserData::OnPrivate, p, i, n, b, length);
    }
    bool ForwardSevenBitBytes(std::uint64_t p, std::int32_t i, const std::uint8_t* b) {
        return Forward(&IQXMetaData_UserData::OnSevenBitBytes, p, i, b);
    }
    bool ForwardPlaneStatistics(std::uint64_t p, std::int32_t i, std::int32_t n,
                                const std::uint8_t* b) {
        return Forward(&IQXMetaData_UserData::OnPlaneStatistics, p, i, n, b);
    }
    bool ForwardFramePacketEnd(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnFramePacketEnd, p, i);
    }
    bool ForwardTextBegin(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnTextBegin, p, i);
    }
    bool ForwardKeyword(std::uint64_t p, std::int32_t i, const char* text) {
        return Forward(&IQXMetaData_UserData::OnKeyword, p, i, text);
    }
    // Both pointers are passed on as they are and no text is copied, so each listener reads the
    // caller's memory. A listener that needs the key or value after its operation returns has to
    // make its own copy.
    bool ForwardNamedValue(std::uint64_t p, std::int32_t i, const char* key, const char* value) {
        return Forward(&IQXMetaData_UserData::OnNamedValue, p, i, key, value);
    }
    bool ForwardTextEnd(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnTextEnd, p, i);
    }
    bool ForwardItemBlockBegin(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnItemBlockBegin, p, i);
    }
    bool ForwardItemBlockEnd(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnItemBlockEnd, p, i);
    }
    // End and begin take the same arguments, so exchanging the two operations would still compile
    // and would have listeners close a block where it opens.
    bool ForwardWordBlockEnd(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnWordBlockEnd, p, i);
    }
    bool ForwardWordBlockBegin(std::uint64_t p, std::int32_t i) {
        return Forward(&IQXMetaData_UserData::OnWordBlockBegin, p, i);
    }
    bool ForwardWordB(std::uint64_t p, std::int32_t i, std::uint32_t value) {
        return Forward(&IQXMetaData_UserData::OnWordB, p, i, value);
    }

private:
    // The operation's parameter types and the argument types are deduced as separate packs, so an
    // argument may differ from its parameter as long as it converts. The arguments are held by
    // value and passed again for each call, so a listener that changes its own parameters does not
    // affect the next one.
    template <typename... Params, typename... Args>
    bool Forward(bool (IQXMetaData_UserData::*operation)(Params...), Args... args) {
        // Index-based, so a listener that changes the list while it is being
        // called cannot make the loop read a freed block.
        for (std::size_t i = 0; i < HandlerCount(); ++i) {
            // An empty slot is passed over and does not end the walk. With listeners that answer
            // false, true and false, the first two are called and the third is not. The call is
            // virtual, so it lands in the listener's own override.
            IQXMetaData_UserData* listener = HandlerAt(i);
            if (listener != nullptr && (listener->*operation)(args...)) break;
        }
        // This step runs even when a listener has consumed the item, and the caller learns only
        // this object's answer: a listener's true is not reported, and an operation left at its
        // default gives false. An object placed in its own list would have its operation called
        // twice when the walk reaches it. Placed in another dispatcher's list, it gets only the
        // plain operation, so its own listeners are not reached.
        IQXMetaData_UserData* self = this;
        return (self->*operation)(args...);
    }
};

}  // namespace QXMetaData
