/*
 * Takes header-metadata properties one at a time, already typed, and turns them into items in the
 * image's tree of containers. A setter typically asks TopIs, PictureDescriptor or SoundDescriptor
 * whether the open container suits the property; when the test fails the value is dropped without
 * a report. Plain values go in through AddValue, while links to other sets go through
 * AddValueAndReference. Arrays span several calls: Begin pushes a batch, Add calls fill it while
 * it is on top, and End closes it. Text properties share one buffer, wideText_, between their
 * Begin and End. Call order therefore matters throughout, because the container on top decides
 * where a value lands.
 */
#include "formats/mxf/batch.h"
#include "formats/mxf/descriptors.h"
#include "formats/mxf/image.h"
#include "formats/mxf/values.h"

// The image's header-metadata property operations: each checks the current
// container, builds its value item and appends it there.
namespace MXF {
namespace {

// Items receive these keys by address. A namespace-scope constant lives as long as the program, so
// the pointer stays valid however long an item is kept; a local or temporary label would not give
// that guarantee. The eighth byte varies from key to key, so a new key has to be entered whole and
// not adapted from its neighbour.
constexpr UL kDropFrameKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x04, 0x01, 0x01,
                            0x05, 0x00, 0x00, 0x00}};
constexpr UL kLockedKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x04, 0x02, 0x03, 0x01,
                         0x04, 0x00, 0x00, 0x00}};
constexpr UL kReversedByteOrderKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x01,
                                    0x02, 0x01, 0x0a, 0x00, 0x00, 0x00}};
constexpr UL kBodySIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x03, 0x04, 0x04,
                          0x00, 0x00, 0x00, 0x00}};
constexpr UL kIndexSIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x03, 0x04, 0x05,
                           0x00, 0x00, 0x00, 0x00}};
constexpr UL kTrackIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x01, 0x07, 0x01, 0x01,
                          0x00, 0x00, 0x00, 0x00}};
constexpr UL kLinkedTrackIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01,
                                0x03, 0x05, 0x00, 0x00, 0x00}};
constexpr UL kSourceTrackIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01,
                                0x03, 0x02, 0x00, 0x00, 0x00}};
constexpr UL kTrackNumberKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x01, 0x04, 0x01,
                              0x03, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kRoundedTimecodeBaseKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x04,
                                      0x01, 0x01, 0x02, 0x06, 0x00, 0x00}};
constexpr UL kHorizontalSubsamplingKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01,
                                        0x05, 0x01, 0x05, 0x00, 0x00, 0x00}};
constexpr UL kVerticalSubsamplingKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01,
                                      0x05, 0x01, 0x10, 0x00, 0x00, 0x00}};
// This key and the seven after it, up to kDisplayYOffsetKey, differ only in the thirteenth byte,
// which runs from 0x07 to 0x0e with height before width. A slip of one step still compiles and
// files the value under a neighbouring property.
constexpr UL kSampledHeightKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                                0x01, 0x07, 0x00, 0x00, 0x00}};
constexpr UL kSampledWidthKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                               0x01, 0x08, 0x00, 0x00, 0x00}};
constexpr UL kSampledXOffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                                 0x01, 0x09, 0x00, 0x00, 0x00}};
constexpr UL kSampledYOffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                                 0x01, 0x0a, 0x00, 0x00, 0x00}};
constexpr UL kDisplayHeightKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                                0x01, 0x0b, 0x00, 0x00, 0x00}};
constexpr UL kDisplayWidthKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                               0x01, 0x0c, 0x00, 0x00, 0x00}};
constexpr UL kDisplayXOffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                                 0x01, 0x0d, 0x00, 0x00, 0x00}};
constexpr UL kDisplayYOffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                                 0x01, 0x0e, 0x00, 0x00, 0x00}};
constexpr UL kStoredHeightKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                               0x02, 0x01, 0x00, 0x00, 0x00}};
constexpr UL kStoredWidthKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                              0x02, 0x02, 0x00, 0x00, 0x00}};
constexpr UL kBlackRefLevelKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                                0x03, 0x03, 0x00, 0x00, 0x00}};
constexpr UL kWhiteReflevelKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                                0x03, 0x04, 0x00, 0x00, 0x00}};
constexpr UL kAudioRefLevelKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x02, 0x01,
                                0x01, 0x03, 0x00, 0x00, 0x00}};
constexpr UL kFieldDominanceKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x03,
                                 0x01, 0x06, 0x00, 0x00, 0x00}};
constexpr UL kColorRangeKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x05, 0x03,
                             0x05, 0x00, 0x00, 0x00}};
constexpr UL kComponentDepthKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x05,
                                 0x03, 0x0a, 0x00, 0x00, 0x00}};
constexpr UL kImageAlignmentOffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18,
                                       0x01, 0x01, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kImageStartOffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18, 0x01,
                                   0x02, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kImageEndOffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18, 0x01,
                                 0x03, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kPaddingBitsKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18, 0x01,
                              0x04, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kQuantizationBitsKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x04, 0x02, 0x03,
                                   0x03, 0x04, 0x00, 0x00, 0x00}};
constexpr UL kDisplayF2OffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x03,
                                  0x02, 0x07, 0x00, 0x00, 0x00}};
constexpr UL kStoredF2OffsetKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x03,
                                 0x02, 0x08, 0x00, 0x00, 0x00}};
constexpr UL kChannelCountKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x01,
                               0x01, 0x04, 0x00, 0x00, 0x00}};
constexpr UL kBlockAlignKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x03, 0x02,
                             0x01, 0x00, 0x00, 0x00}};
constexpr UL kBitRateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02,
                          0x01, 0x0b, 0x00, 0x00}};
constexpr UL kBPictureCountKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06,
                                0x02, 0x01, 0x09, 0x00, 0x00}};
constexpr UL kAvgBpsKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x03, 0x03,
                         0x05, 0x00, 0x00, 0x00}};
constexpr UL kMaxGOPKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02,
                         0x01, 0x08, 0x00, 0x00}};
constexpr UL kOriginKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x03,
                         0x01, 0x03, 0x00, 0x00}};
constexpr UL kDurationKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x02, 0x01,
                           0x01, 0x03, 0x00, 0x00}};
constexpr UL kStartPositionKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01,
                                0x03, 0x01, 0x04, 0x00, 0x00}};
constexpr UL kStartTimecodeKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01,
                                0x03, 0x01, 0x05, 0x00, 0x00}};
constexpr UL kIndexStartPositionKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x07, 0x02,
                                     0x01, 0x03, 0x01, 0x0a, 0x00, 0x00}};
constexpr UL kInstanceUIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15,
                              0x02, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kDescriptorRefKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01,
                                0x04, 0x02, 0x03, 0x00, 0x00}};
constexpr UL kSequenceRefKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01,
                              0x04, 0x02, 0x04, 0x00, 0x00}};
constexpr UL kDataDefinitionKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x07, 0x01,
                                 0x00, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kEssenceContainerKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01,
                                   0x04, 0x01, 0x02, 0x00, 0x00}};
constexpr UL kContentStorageRefKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01,
                                    0x01, 0x04, 0x02, 0x01, 0x00, 0x00}};
constexpr UL kThisGenerationUIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20,
                                    0x07, 0x01, 0x01, 0x00, 0x00, 0x00}};
constexpr UL kOperationalPatternKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x02,
                                     0x02, 0x03, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kProductUIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01,
                             0x07, 0x00, 0x00, 0x00}};
constexpr UL kTransferCharacteristicKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01,
                                         0x02, 0x01, 0x01, 0x01, 0x02, 0x00}};
constexpr UL kPictureEssenceCodingKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01,
                                       0x06, 0x01, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kSoundEssenceCompressionKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04,
                                          0x02, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kEditRateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x30, 0x04, 0x05,
                           0x00, 0x00, 0x00, 0x00}};
constexpr UL kSampleRateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x06, 0x01, 0x01,
                             0x00, 0x00, 0x00, 0x00}};
constexpr UL kAspectRatioKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01,
                              0x01, 0x01, 0x00, 0x00, 0x00}};
constexpr UL kAudioSamplingRateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02,
                                    0x03, 0x01, 0x01, 0x01, 0x00, 0x00}};
constexpr UL kSignalStandardKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x05, 0x01,
                                 0x13, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kFrameLayoutKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x03,
                              0x01, 0x04, 0x00, 0x00, 0x00}};
constexpr UL kColorSitingKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05,
                              0x01, 0x06, 0x00, 0x00, 0x00}};
// An array key names the array as a whole and goes to its BatchArray_Impl. The entries inside are
// built with kZeroLabel instead, since they have no key of their own.
constexpr UL kStructuralComponentsKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01,
                                       0x01, 0x04, 0x06, 0x09, 0x00, 0x00}};
constexpr UL kSubDescriptorsKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x06, 0x01, 0x01,
                                 0x04, 0x06, 0x0b, 0x00, 0x00}};
constexpr UL kTracksKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04,
                         0x06, 0x05, 0x00, 0x00}};
constexpr UL kCompanyNameKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07,
                              0x01, 0x02, 0x01, 0x00, 0x00}};
constexpr UL kProductNameKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07,
                              0x01, 0x03, 0x01, 0x00, 0x00}};
constexpr UL kVersionStringKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07,
                                0x01, 0x05, 0x01, 0x00, 0x00}};
constexpr UL kEssenceContainersKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x02,
                                    0x02, 0x10, 0x02, 0x01, 0x00, 0x00}};
constexpr UL kDMSchemesKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x02, 0x02, 0x10,
                            0x02, 0x02, 0x00, 0x00}};
constexpr UL kPackagesKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04,
                           0x05, 0x01, 0x00, 0x00}};
constexpr UL kEssenceContainerDataKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01,
                                       0x01, 0x04, 0x05, 0x02, 0x00, 0x00}};
constexpr UL kIdentificationsKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01,
                                  0x04, 0x06, 0x04, 0x00, 0x00}};
constexpr UL kVideoLineMapKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x03,
                               0x02, 0x05, 0x00, 0x00, 0x00}};
constexpr UL kDMTrackIDsKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x07, 0x01, 0x05,
                             0x00, 0x00, 0x00, 0x00}};
// This key, kModificationDateKey and kPackageModifiedDateKey differ only in the fourteenth byte
// (0x04, 0x03 and 0x05), yet their setters demand three different containers: preface,
// identification and package.
constexpr UL kLastModifiedDateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01,
                                   0x10, 0x02, 0x04, 0x00, 0x00}};
constexpr UL kModificationDateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01,
                                   0x10, 0x02, 0x03, 0x00, 0x00}};
constexpr UL kPackageCreationDateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02,
                                      0x01, 0x10, 0x01, 0x03, 0x00, 0x00}};
constexpr UL kPackageModifiedDateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02,
                                      0x01, 0x10, 0x02, 0x05, 0x00, 0x00}};
constexpr UL kVersionKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x01,
                          0x05, 0x00, 0x00, 0x00}};

}  // namespace

// The leading int32_t is unnamed here and in the operations below because nothing reads it;
// placement comes from the container on top. The test runs before Make, so a rejected value
// creates no item at all. The flag stays a raw byte, so 1 and 255 are passed on as different
// values.
void Image_Impl::SetDropFrame(int32_t, uint8_t value) {
    if (TopIs(kTypeTimecodeComponent)) AddValue(Make<ScalarU8_Impl>(&kDropFrameKey, 19, value));
}

// The pointer from SoundDescriptor serves only as a yes or no answer. The item itself still goes
// in through AddValue, like those guarded by TopIs.
void Image_Impl::SetLocked(int32_t, uint8_t value) {
    if (SoundDescriptor() != nullptr) AddValue(Make<ScalarU8_Impl>(&kLockedKey, 69, value));
}

void Image_Impl::SetReversedByteOrder(int32_t, uint8_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU8_Impl>(&kReversedByteOrderKey, 70, value));
}

// There is no container test and no keepIndexTables test here, so a body SID is added to whatever
// container is open, even when index data is not being kept.
void Image_Impl::SetBodySID(int32_t, uint32_t value) {
    AddValue(Make<ScalarU32_Impl>(&kBodySIDKey, 29, value));
}

// The gate is the keepIndexTables setting and not a container type: with it off, the index SID
// leaves no trace in the tree.
void Image_Impl::SetIndexSID(int32_t, uint32_t value) {
    if (keepIndexTables) AddValue(Make<ScalarU32_Impl>(&kIndexSIDKey, 28, value));
}

// The number 30 is also passed by SetLinkedTrackID and SetSourceTrackID. Code that must tell the
// three apart has to look at the key or the parent container, not at the number alone.
void Image_Impl::SetTrackID(int32_t, uint32_t value) {
    if (TopIs(kTypeTrack)) AddValue(Make<ScalarU32_Impl>(&kTrackIDKey, 30, value));
}

// Any open descriptor will do, picture or sound, because the link from a descriptor to its track
// does not depend on the kind of essence.
void Image_Impl::SetLinkedTrackID(int32_t, uint32_t value) {
    if (TopIs(kTypeDescriptor)) AddValue(Make<ScalarU32_Impl>(&kLinkedTrackIDKey, 30, value));
}

// This is the track ID that a source clip points at, so it belongs to the clip and is kept apart
// from the ID of the track that contains the clip.
void Image_Impl::SetSourceTrackID(int32_t, uint32_t value) {
    if (TopIs(kTypeSourceClip)) AddValue(Make<ScalarU32_Impl>(&kSourceTrackIDKey, 30, value));
}

// Track number and track ID are separate items in the same track. Neither is derived from the
// other, and either may arrive first.
void Image_Impl::SetTrackNumber(int32_t, uint32_t value) {
    if (TopIs(kTypeTrack)) AddValue(Make<ScalarU32_Impl>(&kTrackNumberKey, 31, value));
}

// The base is a whole number of frames per second, so 30000/1001 material carries 30 here. The
// exact rate has to come from the track's edit rate, and SetDropFrame records separately whether
// the count skips numbers.
void Image_Impl::SetRoundedTimecodeBase(int32_t, uint16_t value) {
    if (TopIs(kTypeTimecodeComponent))
        AddValue(Make<ScalarU16_Impl>(&kRoundedTimecodeBaseKey, 25, value));
}

// Horizontal and vertical factors arrive in separate calls and are stored separately. For example,
// 4:2:2 gives 2 and 1, while 4:2:0 gives 2 and 2; a reader needs both items to tell them apart.
void Image_Impl::SetHorizontalSubsampling(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kHorizontalSubsamplingKey, 44, value));
}

void Image_Impl::SetVerticalSubsampling(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kVerticalSubsamplingKey, 45, value));
}

// Stored, sampled and display sizes are independent items, and no setter compares them, so they
// may arrive in any order while the descriptor is open.
void Image_Impl::SetSampledHeight(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kSampledHeightKey, 38, value));
}

void Image_Impl::SetSampledWidth(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kSampledWidthKey, 39, value));
}

// Offsets use the signed item type because they may be negative. An offset of -8 put through
// ScalarU32_Impl would become 4294967288.
void Image_Impl::SetSampledXOffset(int32_t, int32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarS32_Impl>(&kSampledXOffsetKey, 50, value));
}

void Image_Impl::SetSampledYOffset(int32_t, int32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarS32_Impl>(&kSampledYOffsetKey, 51, value));
}

// The display size does not replace the stored one. A picture stored as 1920 by 1088 but shown as
// 1920 by 1080 keeps 1088 under the stored height key and 1080 under this one.
void Image_Impl::SetDisplayHeight(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kDisplayHeightKey, 34, value));
}

void Image_Impl::SetDisplayWidth(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kDisplayWidthKey, 35, value));
}

// Signed like the sampled offsets, but under its own key and number, so both rectangles can be
// placed independently within one descriptor.
void Image_Impl::SetDisplayXOffset(int32_t, int32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarS32_Impl>(&kDisplayXOffsetKey, 52, value));
}

void Image_Impl::SetDisplayYOffset(int32_t, int32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarS32_Impl>(&kDisplayYOffsetKey, 53, value));
}

void Image_Impl::SetStoredHeight(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kStoredHeightKey, 36, value));
}

void Image_Impl::SetStoredWidth(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr) AddValue(Make<ScalarU32_Impl>(&kStoredWidthKey, 37, value));
}

// Reference levels are passed on as sample code values with no scaling to the component depth.
// Typical 8-bit video gives 16 for black here and 235 for white in SetWhiteReflevel.
void Image_Impl::SetBlackRefLevel(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kBlackRefLevelKey, 46, value));
}

void Image_Impl::SetWhiteReflevel(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kWhiteReflevelKey, 47, value));
}

// The level is a signed byte, so it spans -128 to 127 and needs ScalarS8_Impl; the unsigned byte
// item would turn -4 into 252.
void Image_Impl::SetAudioRefLevel(int32_t, int8_t value) {
    if (SoundDescriptor() != nullptr) AddValue(Make<ScalarS8_Impl>(&kAudioRefLevelKey, 23, value));
}

// The field number is forwarded as received, with no range check, so code that reads the item must
// cope with values it does not know.
void Image_Impl::SetFieldDominance(int32_t, uint8_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU8_Impl>(&kFieldDominanceKey, 24, value));
}

// One call adds one line number, and position gives it its meaning, so entries must arrive in file
// order. For interlaced 1080-line video, calls with 21 and then 584 append two signed items, first
// field first. The batch they belong in is the one opened by BeginVideoLineMap.
void Image_Impl::AddVideoLineMapEntry(int32_t, int32_t value) {
    AddValue(Make<ScalarS32_Impl>(&kZeroLabel, 27, value));
}

// The range counts the levels used by the colour difference signals and is not computed from the
// black and white levels. Typical 8-bit video gives 225.
void Image_Impl::SetColorRange(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr) AddValue(Make<ScalarU32_Impl>(&kColorRangeKey, 48, value));
}

void Image_Impl::SetComponentDepth(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kComponentDepthKey, 43, value));
}

void Image_Impl::SetImageAlignmentOffset(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kImageAlignmentOffsetKey, 40, value));
}

// Start and end offsets are separate optional values. A descriptor that carries just one of them
// ends up with just one item, which is different from carrying the other as zero.
void Image_Impl::SetImageStartOffset(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kImageStartOffsetKey, 41, value));
}

void Image_Impl::SetImageEndOffset(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kImageEndOffsetKey, 42, value));
}

// Padding is a signed 16-bit quantity, the one property here that uses ScalarS16_Impl, so a
// negative count keeps its sign.
void Image_Impl::SetPaddingBits(int32_t, int16_t value) {
    if (PictureDescriptor() != nullptr) AddValue(Make<ScalarS16_Impl>(&kPaddingBitsKey, 26, value));
}

void Image_Impl::SetQuantizationBits(int32_t, uint32_t value) {
    if (SoundDescriptor() != nullptr)
        AddValue(Make<ScalarU32_Impl>(&kQuantizationBitsKey, 33, value));
}

// The second-field offsets are signed because that field may start above or below the first. The
// display and stored variants have their own keys and do not affect each other.
void Image_Impl::SetDisplayF2Offset(int32_t, int32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarS32_Impl>(&kDisplayF2OffsetKey, 54, value));
}

void Image_Impl::SetStoredF2Offset(int32_t, int32_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarS32_Impl>(&kStoredF2OffsetKey, 49, value));
}

void Image_Impl::SetChannelCount(int32_t, uint32_t value) {
    if (SoundDescriptor() != nullptr) AddValue(Make<ScalarU32_Impl>(&kChannelCountKey, 32, value));
}

// The block size is taken as given and not worked out from SetChannelCount and
// SetQuantizationBits. Two channels of 24-bit samples would normally give 2 x 3 = 6 bytes, but
// nothing here enforces that the three items agree.
void Image_Impl::SetBlockAlign(int32_t, uint16_t value) {
    if (SoundDescriptor() != nullptr) AddValue(Make<ScalarU16_Impl>(&kBlockAlignKey, 65, value));
}

// This rate is for picture descriptors only; sound has its own in SetAvgBps, with a separate key
// and number.
void Image_Impl::SetBitRate(int32_t, uint32_t value) {
    if (PictureDescriptor() != nullptr) AddValue(Make<ScalarU32_Impl>(&kBitRateKey, 66, value));
}

void Image_Impl::SetBPictureCount(int32_t, uint16_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU16_Impl>(&kBPictureCountKey, 67, value));
}

void Image_Impl::SetAvgBps(int32_t, uint32_t value) {
    if (SoundDescriptor() != nullptr) AddValue(Make<ScalarU32_Impl>(&kAvgBpsKey, 63, value));
}

// A value of 0 still creates an item, so a reader can tell a stated zero from a property that
// never arrived. SetBPictureCount behaves the same way.
void Image_Impl::SetMaxGOP(int32_t, uint16_t value) {
    if (PictureDescriptor() != nullptr) AddValue(Make<ScalarU16_Impl>(&kMaxGOPKey, 68, value));
}

// The batch type tested here is the one BeginDMTrackIDs pushes, so an ID arriving outside that
// array is ignored. Entries share kZeroLabel with other arrays' elements, and the enclosing batch
// says what they are.
void Image_Impl::AddDMTrackID(int32_t, uint32_t value) {
    if (TopIs(kTypeTrackIDBatch)) AddValue(Make<ScalarU32_Impl>(&kZeroLabel, 31, value));
}

// Positions are signed 64-bit counts, so long material does not overflow and a negative origin
// survives.
void Image_Impl::SetOrigin(int32_t, int64_t value) {
    if (TopIs(kTypeTrack)) AddValue(Make<ScalarS64_Impl>(&kOriginKey, 55, value));
}

// Several kinds of set carry a duration in MXF, so no type is tested and the item joins whatever
// is open. Code that reads it has to take its meaning from the parent container.
void Image_Impl::SetDuration(int32_t, int64_t value) {
    AddValue(Make<ScalarS64_Impl>(&kDurationKey, 56, value));
}

// A clip's start position goes only into a source clip; a timecode component has its own start in
// SetStartTimecode.
void Image_Impl::SetStartPosition(int32_t, int64_t value) {
    if (TopIs(kTypeSourceClip)) AddValue(Make<ScalarS64_Impl>(&kStartPositionKey, 57, value));
}

// The start is a frame count, not packed hours, minutes and seconds. At a base of 30 without drop
// frame, 01:00:00:00 arrives as 3600 x 30 = 108000, so it can be shown as a time only together
// with the rounded base and the drop-frame flag.
void Image_Impl::SetStartTimecode(int32_t, int64_t value) {
    if (TopIs(kTypeTimecodeComponent))
        AddValue(Make<ScalarS64_Impl>(&kStartTimecodeKey, 71, value));
}

// Kept or dropped by the same setting as the index SID, so the two index properties appear or
// vanish together.
void Image_Impl::SetIndexStartPosition(int32_t, int64_t value) {
    if (keepIndexTables) AddValue(Make<ScalarS64_Impl>(&kIndexStartPositionKey, 58, value));
}

// Any kind of set can have an instance UID, so no type is tested. It is the identity that the
// reference setters below use to point at a set, and for that reason it is stored with AddValue
// and not as a reference itself.
void Image_Impl::SetInstanceUID(int32_t, const UL& uid) {
    AddValue(Make<UL_Impl>(&kInstanceUIDKey, 1, uid));
}

// The uid is passed twice: inside the item, so that it shows as a value, and beside it, so that
// the link to the descriptor's set is recorded. Using plain AddValue would keep the value but lose
// the link.
void Image_Impl::SetDescriptorRef(int32_t, const UL& uid) {
    if (TopIs(kTypePackage)) AddValueAndReference(Make<UL_Impl>(&kDescriptorRefKey, 2, uid), uid);
}

void Image_Impl::SetSequenceRef(int32_t, const UL& uid) {
    if (TopIs(kTypeTrack)) AddValueAndReference(Make<UL_Impl>(&kSequenceRefKey, 10, uid), uid);
}

// Three container types share this property. TopIs compares against one type at a time, hence the
// chain; supporting another type means adding a test here, or its label is ignored.
void Image_Impl::SetDataDefinition(int32_t, const UL& label) {
    if (TopIs(kTypeTimecodeComponent) || TopIs(kTypeSequence) || TopIs(kTypeSourceClip))
        AddValue(Make<UL_Impl>(&kDataDefinitionKey, 13, label));
}

// This UL is a label that classifies the essence, not the instance UID of another set, so it must
// not be registered as a reference.
void Image_Impl::SetEssenceContainer(int32_t, const UL& label) {
    if (TopIs(kTypeDescriptor)) AddValue(Make<UL_Impl>(&kEssenceContainerKey, 2, label));
}

// Entries of a reference array differ from single references in having no container test here and
// no key of their own. They land in whichever container is open, which is the sub-descriptor batch
// between BeginSubDescriptors and EndSubDescriptors.
void Image_Impl::AddSubDescriptorRef(int32_t, const UL& uid) {
    AddValueAndReference(Make<UL_Impl>(&kZeroLabel, 12, uid), uid);
}

void Image_Impl::AddStructuralComponentRef(int32_t, const UL& uid) {
    AddValueAndReference(Make<UL_Impl>(&kZeroLabel, 11, uid), uid);
}

// The element number is what separates array entries built with kZeroLabel: 9 here, 8 for
// packages, 3 for tracks. A new kind of entry needs a number that the others do not use.
void Image_Impl::AddEssenceContainerDataRef(int32_t, const UL& uid) {
    AddValueAndReference(Make<UL_Impl>(&kZeroLabel, 9, uid), uid);
}

void Image_Impl::AddPackageRef(int32_t, const UL& uid) {
    AddValueAndReference(Make<UL_Impl>(&kZeroLabel, 8, uid), uid);
}

// Scheme entries are labels, so unlike the neighbouring reference entries they go through AddValue
// and create no link.
void Image_Impl::AddDMScheme(int32_t, const UL& label) {
    AddValue(Make<UL_Impl>(&kZeroLabel, 7, label));
}

void Image_Impl::AddTrackRef(int32_t, const UL& uid) {
    AddValueAndReference(Make<UL_Impl>(&kZeroLabel, 3, uid), uid);
}

// Accepted only while the batch from BeginIdentifications is on top, so a stray reference adds
// neither an item nor a link.
void Image_Impl::AddIdentificationRef(int32_t, const UL& uid) {
    if (TopIs(kTypeIdentificationBatch))
        AddValueAndReference(Make<UL_Impl>(&kZeroLabel, 6, uid), uid);
}

// The preface points directly at one content storage set, so this is a keyed single reference and
// needs no batch.
void Image_Impl::SetContentStorageRef(int32_t, const UL& uid) {
    if (TopIs(kTypePreface))
        AddValueAndReference(Make<UL_Impl>(&kContentStorageRefKey, 5, uid), uid);
}

void Image_Impl::SetThisGenerationUID(int32_t, const UL& uid) {
    if (TopIs(kTypeIdentification)) AddValue(Make<UL_Impl>(&kThisGenerationUIDKey, 17, uid));
}

// The operational pattern is a label compared by value, so it is added to the preface without a
// link.
void Image_Impl::SetOperationalPattern(int32_t, const UL& label) {
    if (TopIs(kTypePreface)) AddValue(Make<UL_Impl>(&kOperationalPatternKey, 4, label));
}

// The product UID identifies an application and not a set in the file, so no reference is recorded
// for it.
void Image_Impl::SetProductUID(int32_t, const UL& uid) {
    if (TopIs(kTypeIdentification)) AddValue(Make<UL_Impl>(&kProductUIDKey, 18, uid));
}

// Coding, compression and transfer properties hold registered labels. They are kept whole and not
// mapped to an enumeration here, so a label unknown to the program still survives in the tree.
void Image_Impl::SetTransferCharacteristic(int32_t, const UL& label) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<UL_Impl>(&kTransferCharacteristicKey, 14, label));
}

void Image_Impl::SetPictureEssenceCoding(int32_t, const UL& label) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<UL_Impl>(&kPictureEssenceCodingKey, 15, label));
}

void Image_Impl::SetSoundEssenceCompression(int32_t, const UL& label) {
    if (SoundDescriptor() != nullptr)
        AddValue(Make<UL_Impl>(&kSoundEssenceCompressionKey, 16, label));
}

// Numerator and denominator stay separate so the rate remains exact: 30000 and 1001 are kept as
// they are, where a decimal 29.97 would drift over a long track. The pair is neither reduced nor
// tested for a zero denominator here, so code that divides must check first.
void Image_Impl::SetEditRate(int32_t, int32_t numerator, int32_t denominator) {
    if (TopIs(kTypeTrack)) AddValue(Make<Rational_Impl>(&kEditRateKey, 75, numerator, denominator));
}

// Both picture and sound descriptors have a sample rate, hence the general descriptor test. It is
// separate from the audio sampling rate: a sound descriptor may carry 25/1 here for its edit units
// and 48000/1 in SetAudioSamplingRate.
void Image_Impl::SetSampleRate(int32_t, int32_t numerator, int32_t denominator) {
    if (TopIs(kTypeDescriptor))
        AddValue(Make<Rational_Impl>(&kSampleRateKey, 76, numerator, denominator));
}

// The ratio is given explicitly and not derived from the pixel dimensions. A 720 by 576 picture
// can carry 16 and 9, although its dimensions alone reduce to 5 and 4.
void Image_Impl::SetAspectRatio(int32_t, int32_t numerator, int32_t denominator) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<Rational_Impl>(&kAspectRatioKey, 79, numerator, denominator));
}

void Image_Impl::SetAudioSamplingRate(int32_t, int32_t numerator, int32_t denominator) {
    if (SoundDescriptor() != nullptr)
        AddValue(Make<Rational_Impl>(&kAudioSamplingRateKey, 77, numerator, denominator));
}

// Signal standard, frame layout and colour siting are enumerated codes forwarded as raw bytes, so
// unknown codes reach the item unchanged.
void Image_Impl::SetSignalStandard(int32_t, uint8_t value) {
    if (PictureDescriptor() != nullptr)
        AddValue(Make<ScalarU8_Impl>(&kSignalStandardKey, 20, value));
}

void Image_Impl::SetFrameLayout(int32_t, uint8_t value) {
    if (PictureDescriptor() != nullptr) AddValue(Make<ScalarU8_Impl>(&kFrameLayoutKey, 21, value));
}

void Image_Impl::SetColorSiting(int32_t, uint8_t value) {
    if (PictureDescriptor() != nullptr) AddValue(Make<ScalarU8_Impl>(&kColorSitingKey, 22, value));
}

// The new batch is appended to the sequence and then becomes the open container, which is why the
// Add calls that follow need no pointer to it. The unnamed uint32_t is not read, so nothing is
// sized from it here; the batch grows as entries arrive.
void Image_Impl::BeginStructuralComponents(int32_t, uint32_t) {
    if (TopIs(kTypeSequence))
        AppendAndPush(
            Make<BatchArray_Impl>(&kStructuralComponentsKey, kTypeComponentBatch, kTypeUL));
}

// Arrays close through the same EndArray call whatever their kind, so nothing here names the batch
// being closed. Begin and End calls have to nest properly for the right one to be closed.
void Image_Impl::EndStructuralComponents(int32_t) {
    EndArray(0);
}

void Image_Impl::BeginSubDescriptors(int32_t, uint32_t) {
    if (TopIs(kTypeDescriptor))
        AppendAndPush(Make<BatchArray_Impl>(&kSubDescriptorsKey, kTypeSubDescriptorBatch, kTypeUL));
}

void Image_Impl::EndSubDescriptors(int32_t) {
    EndArray(0);
}

// For a package with two tracks the calls run BeginTracks, AddTrackRef, AddTrackRef, EndTracks:
// one batch is pushed onto the package, two linked entries join it, and then it is closed so that
// later properties go to the package again.
void Image_Impl::BeginTracks(int32_t, uint32_t) {
    if (TopIs(kTypePackage))
        AppendAndPush(Make<BatchArray_Impl>(&kTracksKey, kTypeTrackBatch, kTypeUL));
}

void Image_Impl::EndTracks(int32_t) {
    EndArray(0);
}

// Emptying the buffer first is essential, because all three strings here gather in wideText_ and
// leftover characters would otherwise run into this name. Sharing also means that one string must
// end before the next begins.
void Image_Impl::BeginCompanyName(int32_t, uint32_t) {
    wideText_.SetLength(0);
}

// The container is tested only now, when the item is about to be made. If the test fails the text
// is not used, and the next string's Begin clears it.
void Image_Impl::EndCompanyName(int32_t) {
    if (TopIs(kTypeIdentification)) EndWideString(&kCompanyNameKey, 82);
}

void Image_Impl::BeginProductName(int32_t, uint32_t) {
    wideText_.SetLength(0);
}

void Image_Impl::EndProductName(int32_t) {
    if (TopIs(kTypeIdentification)) EndWideString(&kProductNameKey, 81);
}

// The version string is free text from the identification and has nothing to do with the two-byte
// version that SetVersion puts in the preface.
void Image_Impl::BeginVersionString(int32_t, uint32_t) {
    wideText_.SetLength(0);
}

void Image_Impl::EndVersionString(int32_t) {
    if (TopIs(kTypeIdentification)) EndWideString(&kVersionStringKey, 83);
}

// Batches of the preface cannot overlap. While this one is on top, TopIs(kTypePreface) is false,
// so a BeginDMSchemes or BeginIdentifications arriving before EndEssenceContainers would open
// nothing.
void Image_Impl::BeginEssenceContainers(int32_t, uint32_t) {
    if (TopIs(kTypePreface))
        AppendAndPush(
            Make<BatchArray_Impl>(&kEssenceContainersKey, kTypeEssenceContainerBatch, kTypeUL));
}

void Image_Impl::EndEssenceContainers(int32_t) {
    EndArray(0);
}

void Image_Impl::BeginDMSchemes(int32_t, uint32_t) {
    if (TopIs(kTypePreface))
        AppendAndPush(Make<BatchArray_Impl>(&kDMSchemesKey, kTypeDMSchemeBatch, kTypeUL));
}

void Image_Impl::EndDMSchemes(int32_t) {
    EndArray(0);
}

// Packages and essence container data are sibling batches of the content storage, so the first has
// to be closed before the second can open.
void Image_Impl::BeginPackages(int32_t, uint32_t) {
    if (TopIs(kTypeContentStorage))
        AppendAndPush(Make<BatchArray_Impl>(&kPackagesKey, kTypePackageBatch, kTypeUL));
}

void Image_Impl::EndPackages(int32_t) {
    EndArray(0);
}

void Image_Impl::BeginEssenceContainerData(int32_t, uint32_t) {
    if (TopIs(kTypeContentStorage))
        AppendAndPush(
            Make<BatchArray_Impl>(&kEssenceContainerDataKey, kTypeContainerDataBatch, kTypeUL));
}

void Image_Impl::EndEssenceContainerData(int32_t) {
    EndArray(0);
}

// The batch type given here must match the one AddIdentificationRef tests; changing one without
// the other would drop every identification reference.
void Image_Impl::BeginIdentifications(int32_t, uint32_t) {
    if (TopIs(kTypePreface))
        AppendAndPush(
            Make<BatchArray_Impl>(&kIdentificationsKey, kTypeIdentificationBatch, kTypeUL));
}

void Image_Impl::EndIdentifications(int32_t) {
    EndArray(0);
}

// The element type is kTypeScalar32 because the entries are numbers, not ULs as in the reference
// arrays. It covers the signed entries of this map as well as the unsigned ones of
// BeginDMTrackIDs.
void Image_Impl::BeginVideoLineMap(int32_t, uint32_t) {
    if (PictureDescriptor() != nullptr)
        AppendAndPush(Make<BatchArray_Impl>(&kVideoLineMapKey, kTypeVideoLineMap, kTypeScalar32));
}

void Image_Impl::EndVideoLineMap(int32_t) {
    EndArray(0);
}

// Only a descriptive metadata segment opens this batch. AddDMTrackID tests for the batch type, so
// when the segment test fails its IDs are skipped too.
void Image_Impl::BeginDMTrackIDs(int32_t, uint32_t) {
    if (TopIs(kTypeDMSegment))
        AppendAndPush(Make<BatchArray_Impl>(&kDMTrackIDsKey, kTypeTrackIDBatch, kTypeScalar32));
}

void Image_Impl::EndDMTrackIDs(int32_t) {
    EndArray(0);
}

// StampOf converts the decoded DateTime into the form TimeStamp_Impl takes. The date items and the
// version pass -1 where the other items pass a number of their own, so they can be told apart only
// by key.
void Image_Impl::SetLastModifiedDate(int32_t, const DateTime& date) {
    if (TopIs(kTypePreface))
        AddValue(Make<TimeStamp_Impl>(&kLastModifiedDateKey, -1, StampOf(date)));
}

void Image_Impl::SetModificationDate(int32_t, const DateTime& date) {
    if (TopIs(kTypeIdentification))
        AddValue(Make<TimeStamp_Impl>(&kModificationDateKey, -1, StampOf(date)));
}

// Creation and modification dates sit side by side in one package under different keys, and
// nothing checks that the first precedes the second.
void Image_Impl::SetPackageCreationDate(int32_t, const DateTime& date) {
    if (TopIs(kTypePackage))
        AddValue(Make<TimeStamp_Impl>(&kPackageCreationDateKey, -1, StampOf(date)));
}

void Image_Impl::SetPackageModifiedDate(int32_t, const DateTime& date) {
    if (TopIs(kTypePackage))
        AddValue(Make<TimeStamp_Impl>(&kPackageModifiedDateKey, -1, StampOf(date)));
}

// The two bytes are kept apart and not joined into one number, so version 1.3 is passed on as
// major 1 and minor 3, and 1.10 cannot be mistaken for 1.1.
void Image_Impl::SetVersion(int32_t, uint8_t major, uint8_t minor) {
    if (TopIs(kTypePreface)) AddValue(Make<Version_Impl>(&kVersionKey, -1, major, minor));
}

}  // namespace MXF
