/*
 * Declares two attribute sets whose data members are the named attributes themselves. Each member
 * is handed the owning set through "this" in its initializer, so constructing a set also fills it,
 * with no separate registration step to call. The key strings and, for enumerated attributes, the
 * value tables are given here, while the switch sets and the timecode source supply their own. The
 * members are private and have no accessors, so components reach them through the attribute set
 * interface. Both sets get their behaviour from the common base and differ only in vocabulary.
 */
#pragma once

#include <cstdint>

#include "framework/media/attribute_set.h"
#include "framework/media/parameter_tables.h"
#include "framework/media/switch_sets.h"

// The configuration vocabulary of the transcoding framework: 116 named
// attributes, undefined until set (a component applies its own default),
// except the six switch sets, which start defined as "none". Registered, and
// so read, written and copied, in the order of the members below.
class KelixParameterSet : public KelixAttributeSet {
public:
    // The empty body is enough: C++ builds the base first and then runs the member initializers in
    // declaration order. The base must come first because each member is given a pointer to this
    // set while it is being built.
    KelixParameterSet() : KelixAttributeSet("parameterset") {}

    // A new set with a count of 0 (the caller takes the first reference);
    // null when it cannot be allocated.
    static IKelixAttributeSet* Create();

    // Written by hand and not derived from the members, so adding or removing an attribute means
    // changing this number as well.
    static constexpr std::int32_t kParameterCount = 116;

private:
    // An enumerated attribute takes a table and its entry count separately, because the array
    // turns into a bare pointer when passed. Both arguments must name the same table: a count from
    // a longer one would let a lookup run past the end. The tables have static storage, so the
    // pointer outlives every set.
    Member<KelixAttributeEnumerated> vidcoding_{
        this, "VIDCODING", ParameterTables::kVidCoding,
        ParameterTables::Count(ParameterTables::kVidCoding)};
    // The numbers are codes and not rates: "25" is stored as 1 and "24df" as 4. Code that sets or
    // reads this attribute by number must use the table's codes.
    Member<KelixAttributeEnumerated> vidframerate_{
        this, "VIDFRAMERATE", ParameterTables::kVidFrameRate,
        ParameterTables::Count(ParameterTables::kVidFrameRate)};
    // A yes/no attribute has three states: undefined, "yes" (1) and "no" (0). A component has to
    // test whether it is defined before it reads 0 as a deliberate "no".
    Member<KelixAttributeEnumerated> vidframeratehalf_{
        this, "VIDFRAMERATEHALF", ParameterTables::kYesNo,
        ParameterTables::Count(ParameterTables::kYesNo)};
    Member<KelixAttributeEnumerated> vidsize_{this, "VIDSIZE", ParameterTables::kVidSize,
                                              ParameterTables::Count(ParameterTables::kVidSize)};
    // Nothing in this class ties "custom" to the VIDASPECTX and VIDASPECTY attributes below; each
    // is set and defined on its own.
    Member<KelixAttributeEnumerated> vidaspect_{
        this, "VIDASPECT", ParameterTables::kVidAspect,
        ParameterTables::Count(ParameterTables::kVidAspect)};
    // Plain numeric attributes are given no bounds here, unlike the range attributes further down.
    // A component that divides by such a value must rule out zero itself.
    Member<KelixAttributeNumeric> vidaspectx_{this, "VIDASPECTX"};
    Member<KelixAttributeNumeric> vidaspecty_{this, "VIDASPECTY"};
    Member<KelixAttributeNumeric> vidoverlay_{this, "VIDOVERLAY"};
    // The key is the quoted text, not the member name: this one and the next contain an underscore
    // that the member names lack.
    Member<KelixAttributeNumeric> vidoverlaypositiontimecode_{this, "VIDOVERLAYPOSITION_TIMECODE"};
    Member<KelixAttributeNumeric> vidoverlaypositionbitrate_{this, "VIDOVERLAYPOSITION_BITRATE"};
    // Attributes are set by number through a signed 32-bit argument, so 2147483647 is the largest
    // bitrate that can be passed that way.
    Member<KelixAttributeNumeric> vidbitrate_{this, "VIDBITRATE"};
    Member<KelixAttributeNumeric> vidgopsize_{this, "VIDGOPSIZE"};
    Member<KelixAttributeEnumerated> vidgopstructure_{
        this, "VIDGOPSTRUCTURE", ParameterTables::kGopStructure,
        ParameterTables::Count(ParameterTables::kGopStructure)};
    Member<KelixAttributeEnumerated> vidgopvariable_{
        this, "VIDGOPVARIABLE", ParameterTables::kYesNo,
        ParameterTables::Count(ParameterTables::kYesNo)};
    Member<KelixAttributeEnumerated> vidvbr_{this, "VIDVBR", ParameterTables::kYesNo,
                                             ParameterTables::Count(ParameterTables::kYesNo)};
    // Held as free text. This class neither parses nor checks it, so a malformed value comes to
    // light only in the component that reads it.
    Member<KelixAttributeString> vidcropbox_{this, "VIDCROPBOX"};
    Member<KelixAttributeString> vidscale_{this, "VIDSCALE"};
    Member<KelixAttributeNumeric> vidinputwidth_{this, "VIDINPUTWIDTH"};
    Member<KelixAttributeNumeric> vidinputheight_{this, "VIDINPUTHEIGHT"};
    Member<KelixAttributeNumeric> vidoutputwidth_{this, "VIDOUTPUTWIDTH"};
    Member<KelixAttributeNumeric> vidoutputheight_{this, "VIDOUTPUTHEIGHT"};
    Member<KelixAttributeString> av1configuration_{this, "AV1CONFIGURATION"};
    // Uses other codes than AUDIOTYPE below: "aac" is 4 here and 13 there, "pcm" is 5 here and 1
    // there. Carry a choice from one to the other by name, never by number.
    Member<KelixAttributeEnumerated> audcoding_{
        this, "AUDCODING", ParameterTables::kAudCoding,
        ParameterTables::Count(ParameterTables::kAudCoding)};
    // Separate from AUDIOBITRATE below, which has its own key and value; a component must read the
    // one it means.
    Member<KelixAttributeNumeric> audbitrate_{this, "AUDBITRATE"};
    Member<KelixAttributeNumeric> audsampfreq_{this, "AUDSAMPFREQ"};
    Member<KelixAttributeString> audconfig_{this, "AUDCONFIG"};
    Member<KelixAttributeNumeric> streamident_{this, "STREAMIDENT"};
    Member<KelixAttributeString> logofile_{this, "LOGOFILE"};
    Member<KelixAttributeString> logoalpha_{this, "LOGOALPHA"};
    Member<KelixAttributeString> logopos_{this, "LOGOPOS"};
    Member<KelixAttributeString> logoorigin_{this, "LOGOORIGIN"};
    Member<KelixAttributeString> logobounce_{this, "LOGOBOUNCE"};
    // The first choice, "dsp", is 0, so a zero is a real setting and cannot stand for "not set".
    Member<KelixAttributeEnumerated> fullencodertype_{
        this, "FULLENCODERTYPE", ParameterTables::kFullEncoderType,
        ParameterTables::Count(ParameterTables::kFullEncoderType)};
    Member<KelixAttributeEnumerated> wrappertype_{
        this, "WRAPPERTYPE", ParameterTables::kWrapperType,
        ParameterTables::Count(ParameterTables::kWrapperType)};
    // The stored number is one less than the version in the name: "version1" is 0 and "version2"
    // is 1.
    Member<KelixAttributeEnumerated> metadatatype_{
        this, "METADATATYPE", ParameterTables::kMetadataType,
        ParameterTables::Count(ParameterTables::kMetadataType)};
    Member<KelixAttributeString> shotchangetype_{this, "SHOTCHANGETYPE"};
    Member<KelixAttributeString> shotchangefile_{this, "SHOTCHANGEFILE"};
    Member<KelixAttributeString> shotchangeinputdir_{this, "SHOTCHANGEINPUTDIR"};
    Member<KelixAttributeString> shotchangeoutputdir_{this, "SHOTCHANGEOUTPUTDIR"};
    Member<KelixAttributeString> codecsfile_{this, "CODECSFILE"};
    Member<KelixAttributeString> languagesfile_{this, "LANGUAGESFILE"};
    Member<KelixAttributeEnumerated> imxworkaround_{
        this, "IMXWORKAROUND", ParameterTables::kYesNo,
        ParameterTables::Count(ParameterTables::kYesNo)};
    Member<KelixAttributeString> qtreflocale_{this, "QTREFLOCALE"};
    Member<KelixAttributeNumeric> frameorigin_{this, "FRAMEORIGIN"};
    Member<KelixAttributeNumeric> frameduration_{this, "FRAMEDURATION"};
    Member<KelixAttributeNumeric> framecount_{this, "FRAMECOUNT"};
    Member<KelixAttributeNumeric> frameskip_{this, "FRAMESKIP"};
    Member<KelixAttributeString> muxprofile_{this, "MUXPROFILE"};
    // Its codes differ from those of VIDCODING: "mpeg2" is 2 here but 3 there, and 2 there means
    // "mpeg1". A number copied between the two would change its meaning without any error.
    Member<KelixAttributeEnumerated> videotype_{
        this, "VIDEOTYPE", ParameterTables::kVideoType,
        ParameterTables::Count(ParameterTables::kVideoType)};
    Member<KelixAttributeEnumerated> audiotype_{
        this, "AUDIOTYPE", ParameterTables::kAudioType,
        ParameterTables::Count(ParameterTables::kAudioType)};
    Member<KelixAttributeNumeric> audiobitrate_{this, "AUDIOBITRATE"};
    Member<KelixAttributeEnumerated> audiotrackmode_{
        this, "AUDIOTRACKMODE", ParameterTables::kAudioTrackMode,
        ParameterTables::Count(ParameterTables::kAudioTrackMode)};
    Member<KelixAttributeEnumerated> h264processing_{
        this, "H264PROCESSING", ParameterTables::kH264Processing,
        ParameterTables::Count(ParameterTables::kH264Processing)};
    // The bounds are 0 and 10. As 0 lies within them, a caller can ask for no retries explicitly,
    // which differs from leaving the attribute undefined.
    Member<KelixAttributeNumericRange> retrycount_{this, "RETRYCOUNT", 0, 10};
    Member<KelixAttributeEnumerated> transformhandling_{
        this, "TRANSFORMHANDLING", ParameterTables::kTransformHandling,
        ParameterTables::Count(ParameterTables::kTransformHandling)};
    // A plain yes/no, separate from DEINTERLACE and MPEGDEINTERLACE below, which choose a method
    // from a table of four.
    Member<KelixAttributeEnumerated> deinterlacefilter_{
        this, "DEINTERLACEFILTER", ParameterTables::kYesNo,
        ParameterTables::Count(ParameterTables::kYesNo)};
    Member<KelixAttributeEnumerated> rotatefilter_{
        this, "ROTATEFILTER", ParameterTables::kRotateFilter,
        ParameterTables::Count(ParameterTables::kRotateFilter)};
    Member<KelixAttributeString> scalefilter_{this, "SCALEFILTER"};
    Member<KelixAttributeString> temporalfilter_{this, "TEMPORALFILTER"};
    Member<KelixAttributeString> spatialfilter_{this, "SPATIALFILTER"};
    Member<KelixAttributeString> audiofilter_{this, "AUDIOFILTER"};
    // The bounds of this and the next attribute meet at 1000: the longest duration equals the
    // shortest interval. Any pair within bounds therefore has a duration no greater than its
    // interval, as numbers; raising the upper bound here or lowering the next one's lower bound
    // would end that.
    Member<KelixAttributeNumericRange> spoilduration_{this, "SPOILDURATION", 10, 1000};
    Member<KelixAttributeNumericRange> spoilinterval_{this, "SPOILINTERVAL", 1000, 60000};
    Member<KelixAttributeNumericRange> spoilfrequency_{this, "SPOILFREQUENCY", 100, 10000};
    // The lower bound is 1, so 0 is outside the range.
    Member<KelixAttributeNumericRange> spoilvolume_{this, "SPOILVOLUME", 1, 10};
    Member<KelixAttributeString> filetype_{this, "FILETYPE"};
    Member<KelixAttributeString> inputurl_{this, "INPUTURL"};
    Member<KelixAttributeString> outputurl_{this, "OUTPUTURL"};
    // Only the owning set is passed: the attribute's class provides the key and the accepted
    // values, so a change to either belongs there.
    Member<KelixAttributeTimecodeSource> timecodesource_{this};
    Member<KelixAttributeString> logopath_{this, "LOGOPATH"};
    Member<KelixAttributeString> pluginpath_{this, "PLUGINPATH"};
    Member<KelixAttributeString> rawvideofile_{this, "RAWVIDEOFILE"};
    Member<KelixAttributeString> rawaudiofile_{this, "RAWAUDIOFILE"};
    Member<KelixAttributeString> rawsmptefile_{this, "RAWSMPTEFILE"};
    Member<KelixAttributeString> rawextrafile_{this, "RAWEXTRAFILE"};
    Member<KelixAttributeString> cookedvideofile_{this, "COOKEDVIDEOFILE"};
    Member<KelixAttributeString> cookedaudiofile_{this, "COOKEDAUDIOFILE"};
    Member<KelixAttributeString> cookedsmptefile_{this, "COOKEDSMPTEFILE"};
    Member<KelixAttributeString> cookedextrafile_{this, "COOKEDEXTRAFILE"};
    Member<KelixAttributeNumeric> transcodetimeout_{this, "TRANSCODETIMEOUT"};
    // "off" is 3 and not 0, so a test for zero does not detect it. "default" (4) is a value like
    // the others: an attribute set to it is defined, unlike one never set.
    Member<KelixAttributeEnumerated> smp_{this, "SMP", ParameterTables::kSmp,
                                          ParameterTables::Count(ParameterTables::kSmp)};
    Member<KelixAttributeEnumerated> deinterlace_{
        this, "DEINTERLACE", ParameterTables::kDeinterlace,
        ParameterTables::Count(ParameterTables::kDeinterlace)};
    // Says when to deinterlace, while DEINTERLACE says how. They are independent attributes, so
    // either may be defined without the other.
    Member<KelixAttributeEnumerated> deinterlacecondition_{
        this, "DEINTERLACECONDITION", ParameterTables::kDeinterlaceCondition,
        ParameterTables::Count(ParameterTables::kDeinterlaceCondition)};
    Member<KelixAttributeEnumerated> audiomappingmode_{
        this, "AUDIOMAPPINGMODE", ParameterTables::kAudioMappingMode,
        ParameterTables::Count(ParameterTables::kAudioMappingMode)};
    Member<KelixAttributeEnumerated> stripuserdata_{
        this, "STRIPUSERDATA", ParameterTables::kYesNo,
        ParameterTables::Count(ParameterTables::kYesNo)};
    Member<KelixAttributeEnumerated> outputinterlacemode_{
        this, "OUTPUTINTERLACEMODE", ParameterTables::kOutputInterlaceMode,
        ParameterTables::Count(ParameterTables::kOutputInterlaceMode)};
    // "default" is 3 here but 4 in OUTPUTINTERLACEMODE above, so the number for "default" cannot
    // be shared between attributes.
    Member<KelixAttributeEnumerated> outputfieldorder_{
        this, "OUTPUTFIELDORDER", ParameterTables::kOutputFieldOrder,
        ParameterTables::Count(ParameterTables::kOutputFieldOrder)};
    Member<KelixAttributeNumeric> mp4fragmentseconds_{this, "MP4FRAGMENTSECONDS"};
    Member<KelixAttributeNumeric> hlsfragmentseconds_{this, "HLSFRAGMENTSECONDS"};
    Member<KelixAttributeNumeric> hlsthumbnailseconds_{this, "HLSTHUMBNAILSECONDS"};
    Member<KelixAttributeNumeric> hlsthumbnailxcount_{this, "HLSTHUMBNAILXCOUNT"};
    Member<KelixAttributeNumeric> hlsthumbnailycount_{this, "HLSTHUMBNAILYCOUNT"};
    Member<KelixAttributeNumeric> hlsthumbnailwidth_{this, "HLSTHUMBNAILWIDTH"};
    Member<KelixAttributeString> hlsfolderts_{this, "HLSFOLDERTS"};
    Member<KelixAttributeString> hlsfolderfmp4_{this, "HLSFOLDERFMP4"};
    Member<KelixAttributeNumeric> hlsstartfragmentseconds_{this, "HLSSTARTFRAGMENTSECONDS"};
    Member<KelixAttributeNumeric> hlsstartfragmentcount_{this, "HLSSTARTFRAGMENTCOUNT"};
    // The switch sets take no key or table here because their constructors supply both. Setting
    // one merges into its present value instead of replacing it, so a caller who wants an exact
    // choice by text starts the list with "none".
    Member<KelixAttributeQXComplianceSwitches> qxcomplianceswitches_{this};
    Member<KelixAttributeControlSwitches> controlswitches_{this};
    Member<KelixAttributeZELSwitches> zelswitches_{this};
    Member<KelixAttributeMuxControlSwitches> muxcontrolswitches_{this};
    Member<KelixAttributeString> device_{this, "DEVICE"};
    Member<KelixAttributeString> microcode_{this, "MICROCODE"};
    Member<KelixAttributeEnumerated> loadmicrocode_{
        this, "LOADMICROCODE", ParameterTables::kYesNo,
        ParameterTables::Count(ParameterTables::kYesNo)};
    Member<KelixAttributeEnumerated> verifymicrocode_{
        this, "VERIFYMICROCODE", ParameterTables::kYesNo,
        ParameterTables::Count(ParameterTables::kYesNo)};
    // The codes are not track counts: "8audiotracks" is 0 and "12audiotracks" is 1.
    Member<KelixAttributeEnumerated> encoderconfiguration_{
        this, "ENCODERCONFIGURATION", ParameterTables::kEncoderConfiguration,
        ParameterTables::Count(ParameterTables::kEncoderConfiguration)};
    // Shares its value table with DEINTERLACE, so a new entry or a changed number there affects
    // both attributes. The same holds for the condition attribute below and DEINTERLACECONDITION.
    Member<KelixAttributeEnumerated> mpegdeinterlace_{
        this, "MPEGDEINTERLACE", ParameterTables::kDeinterlace,
        ParameterTables::Count(ParameterTables::kDeinterlace)};
    Member<KelixAttributeEnumerated> mpegdeinterlacecondition_{
        this, "MPEGDEINTERLACECONDITION", ParameterTables::kDeinterlaceCondition,
        ParameterTables::Count(ParameterTables::kDeinterlaceCondition)};
    Member<KelixAttributeEnumerated> mpegstripuserdata_{
        this, "MPEGSTRIPUSERDATA", ParameterTables::kYesNo,
        ParameterTables::Count(ParameterTables::kYesNo)};
    Member<KelixAttributeString> logsfolder_{this, "LOGSFOLDER"};
    Member<KelixAttributeSysLogSwitches> logswitches_{this};
    Member<KelixAttributeString> mediadumpfolder_{this, "MEDIADUMPFOLDER"};
    Member<KelixAttributeMediaDumpSwitches> mediadumpswitches_{this};
    // The three limits are strings, not numbers, so a component that needs an amount must convert
    // the text and deal with text that does not convert.
    Member<KelixAttributeString> mediadumplimit_{this, "MEDIADUMPLIMIT"};
    Member<KelixAttributeString> audmediadumplimit_{this, "AUDMEDIADUMPLIMIT"};
    Member<KelixAttributeString> vidmediadumplimit_{this, "VIDMEDIADUMPLIMIT"};
};

// The vocabulary for reporting a job's state and progress; no component of
// this system creates one.
class KelixResultSet : public KelixAttributeSet {
public:
    // Works as in the parameter set: the base is built first, then the members register in the
    // order they are declared.
    KelixResultSet() : KelixAttributeSet("resultset") {}

    static IKelixAttributeSet* Create();

    // Kept by hand, like the parameter count; it must follow the members below.
    static constexpr std::int32_t kResultCount = 9;

private:
    Member<KelixAttributeNumeric> currenttime_{this, "CURRENTTIME"};
    Member<KelixAttributeNumeric> starttime_{this, "STARTTIME"};
    Member<KelixAttributeNumeric> stoptime_{this, "STOPTIME"};
    // "started" is 0, so a reader must check that the state is defined before trusting a zero;
    // otherwise a job that reported nothing looks started.
    Member<KelixAttributeEnumerated> state_{this, "STATE", ParameterTables::kResultState,
                                            ParameterTables::Count(ParameterTables::kResultState)};
    Member<KelixAttributeNumeric> errornumber_{this, "ERRORNUMBER"};
    Member<KelixAttributeString> errorstring_{this, "ERRORSTRING"};
    // Progress is a fraction held in two attributes: 1 and 4 stand for a quarter done. They are
    // set one at a time, so a reader must expect a missing or zero denominator before dividing.
    Member<KelixAttributeNumeric> progressnumerator_{this, "PROGRESSNUMERATOR"};
    Member<KelixAttributeNumeric> progressdenominator_{this, "PROGRESSDENOMINATOR"};
    Member<KelixAttributeNumeric> transcodetime_{this, "TRANSCODETIME"};
};
