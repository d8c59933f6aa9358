/*
 * Checks how the importer's settings are found, parsed, bounded and reported, by writing small XML
 * files into a temporary tree and reading the getters of a freshly loaded configuration. The
 * fixture points the global host program path at a pretend host, and a load looks both there and
 * in the plug-in folder, so a case must write its file and set its host before it loads. Other
 * cases hand the loaded object to the checks for unread names, numbers not taken and repeats, and
 * compare their full text. The rest cover the writing of a new file, the raw dump name, the base
 * class's own search and the refusals given to scripts.
 */
#include "importer/base/importer_configuration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "importer/base/configuration_check.h"
#include "importer/base/disk_cleanup.h"
#include "importer/net/setting_names.h"
#include "platform/os/known_folders.h"
#include "toolkit/tests/test_support.h"
#include "toolkit/utf.h"

namespace {

// The configuration hands out UTF-16 while the tests build their paths in UTF-8, so values are
// brought to UTF-8 for comparing and for failure messages.
std::string U8(const std::u16string& s) {
    return TK::Utf16ToUtf8(s);
}

// A host program and a plug-in folder in a temporary tree.
class IngestorConfiguration : public ::testing::Test {
protected:
    // Both folders start without a configuration file, so a test that writes none sees the
    // built-in defaults. Plug-ins/Common is made because it is the second place searched.
    void SetUp() override {
        host_ = dir_ / "host";
        plugin_ = dir_ / "plugin";
        std::filesystem::create_directories(host_ + "/Plug-ins/Common");
        std::filesystem::create_directories(plugin_);
        Host("Some Host.exe");
    }
    // The host program path is global and outlives the fixture, so without this reset a later test
    // in the same process would still see this test's host.
    void TearDown() override { platform::SetHostProgramPath(""); }

    // Only the path is set and no such file is created: the folder and the application code are
    // derived from the path alone.
    void Host(const std::string& name) { platform::SetHostProgramPath(host_ + "/" + name); }
    // Each call builds a new object, so nothing read by an earlier load can carry over. The result
    // of Load() is not looked at here; a missing or broken file shows only through the getters,
    // the loaded path and FilesNotRead().
    ImporterConfiguration Loaded() {
        ImporterConfiguration config;
        config.SetPluginFolder(plugin_);
        config.Load();
        return config;
    }
    // The body goes in unescaped, so a caller passes whole elements and can also break the
    // document with an unclosed one. Several tests call this repeatedly and rely on each call
    // replacing the earlier content.
    void PluginFile(const std::string& body) {
        tktest::WriteFile(plugin_ + "/ingestor.xml",
                          "<PluginConfiguration>" + body + "</PluginConfiguration>");
    }
    // Reads the file with xmllint instead of the importer's own parser, so a written file is
    // judged by an independent reader. The exit code is not looked at: a missing tool or a bad
    // expression shows up as an unexpected string.
    std::string XPath(const std::string& file, const std::string& expression) {
        std::string out;
        tktest::Run("xmllint --xpath " + tktest::Quote(expression) + " " + tktest::Quote(file),
                    &out);
        // Cuts the newlines at the end of the output. If there is nothing else, find_last_not_of
        // gives npos, npos + 1 wraps to 0, and the result is an empty string.
        return out.substr(0, out.find_last_not_of("\n") + 1);
    }

    tktest::TempDir dir_;
    // The two folders are siblings, so a file found in one cannot have been reached by searching
    // below the other.
    std::string host_, plugin_;
};

TEST_F(IngestorConfiguration, DefaultsWithoutAnyFile) {
    ImporterConfiguration config = Loaded();
    EXPECT_EQ(config.LoadedPath(), u"");
    EXPECT_EQ(config.GetFrontEndBufferCount(), 100u);
    EXPECT_EQ(config.GetWebWorkerCount(), 4);
    EXPECT_EQ(config.GetAudioCodecDecodePrimeDelay(), -1);
    EXPECT_EQ(config.GetDiagRxHistogramBuckets(), 32u);
    EXPECT_EQ(config.GetImporterCapabilities(), 3392u);
    // The fixture's host name is none of the recognised ones, so no code is derived from it.
    EXPECT_EQ(config.GetApplicationCode(), 0u);
    EXPECT_EQ(std::u16string(config.GetDebugLogLevels()), u"1:4");
    EXPECT_EQ(std::u16string(config.GetWebTLSMinLevel()), u"1.2");
    EXPECT_EQ(std::u16string(config.GetWebHttpReferrer()), ImporterConfiguration::kDefaultReferrer);
    // The default referrer belongs to ImporterConfiguration alone: a plain PipelineConfiguration
    // starts with an empty one.
    DPIPEL::PipelineConfiguration base;
    EXPECT_EQ(std::u16string(base.GetWebHttpReferrer()), u"");
}

// One written text and the number its getter must return. The expected value is a signed 64-bit
// number so that unsigned counts and the -1 of the prime delay fit the same column.
struct ValueCase {
    const char* section;
    const char* key;
    const char* text;
    int64_t expected;
};

// A number outside the range goes to the nearest bound (5 becomes 10, 2000 becomes 1000),
// hexadecimal is understood (0x40 is 64), and text that is no number leaves the default (many
// gives 100). For WorkerCount -3 and DecodePrimeDelay -5 the expected result is also the key's
// default.
TEST_F(IngestorConfiguration, ValueRulesTable) {
    const ValueCase cases[] = {
        {"FrontEnd", "BufferCount", "5", 10},
        {"FrontEnd", "BufferCount", "2000", 1000},
        {"FrontEnd", "BufferCount", "0x40", 64},
        {"FrontEnd", "BufferCount", "many", 100},
        {"Web", "WorkerCount", "-3", 4},
        {"Web", "WorkerCount", "20", 12},
        {"AudioCodec", "DecodePrimeDelay", "-5", -1},
        {"AudioCodec", "DecodePrimeDelay", "1024", 1024},
        {"Importer", "Priority", "600", 500},
    };
    for (const auto& c : cases) {
        PluginFile(std::string("<") + c.section + "><Parameter name=\"" + c.key + "\" value=\"" +
                   c.text + "\"/></" + c.section + ">");
        ImporterConfiguration config = Loaded();
        // No row expects 0, so a row whose key has no branch below fails instead of passing
        // unnoticed. A new key in the table therefore needs a branch here as well.
        int64_t value = 0;
        const std::string key = std::string(c.section) + "/" + c.key;
        if (key == "FrontEnd/BufferCount") value = config.GetFrontEndBufferCount();
        if (key == "Web/WorkerCount") value = config.GetWebWorkerCount();
        if (key == "AudioCodec/DecodePrimeDelay") value = config.GetAudioCodecDecodePrimeDelay();
        if (key == "Importer/Priority") value = config.GetImporterPriority();
        EXPECT_EQ(value, c.expected) << key << "=" << c.text;
    }
}

// A bucket count of 4 lies far below the default 32 and is still taken as written. The upper ends
// do hold: 999999999 comes back as 268435456, and 1000 buckets come back as 512.
TEST_F(IngestorConfiguration, HistogramKeysHaveNoLowerBound) {
    PluginFile(
        "<Diag><Net><RxHistogram><Parameter name=\"Buckets\" value=\"4\"/>"
        "<Parameter name=\"Max\" value=\"999999999\"/></RxHistogram></Net></Diag>");
    ImporterConfiguration config = Loaded();
    EXPECT_EQ(config.GetDiagRxHistogramBuckets(), 4u);
    EXPECT_EQ(config.GetDiagRxHistogramMax(), 268435456u);
    PluginFile(
        "<Diag><Net><RxHistogram><Parameter name=\"Buckets\" value=\"1000\"/>"
        "</RxHistogram></Net></Diag>");
    EXPECT_EQ(Loaded().GetDiagRxHistogramBuckets(), 512u);
}

// The code is derived from the host program's file name, and a name that only resembles a known
// one gives 0, even with the marker file present, as premiere.exe shows. The first two rows differ
// in the marker as well as in the name and give 3 and 2.
TEST_F(IngestorConfiguration, ApplicationCodeFromHostName) {
    struct Case {
        const char* host;
        // Tells whether Configuration/UIConfiguration.txt exists beside the host program.
        bool marker;
        uint32_t code;
    } cases[] = {
        {"Adobe Premiere Pro.exe", true, 3},
        {"Adobe Premiere Pro 2024.exe", false, 2},
        {"Adobe Media Encoder.exe", false, 4},
        {"Adobe Media.exe", false, 0},
        {"premiere.exe", true, 0},
    };
    for (const auto& c : cases) {
        // All rows share one host folder, so the marker of the row before has to go first;
        // otherwise the second row would still find the first row's file.
        std::filesystem::remove_all(host_ + "/Configuration");
        if (c.marker) {
            std::filesystem::create_directories(host_ + "/Configuration");
            tktest::WriteFile(host_ + "/Configuration/UIConfiguration.txt", "x");
        }
        Host(c.host);
        EXPECT_EQ(Loaded().GetApplicationCode(), c.code) << c.host;
    }
    // A file that sets the code replaces the derived one; one without it keeps it.
    Host("Adobe Media Encoder.exe");
    PluginFile("<Application><Parameter name=\"Code\" value=\"1\"/></Application>");
    EXPECT_EQ(Loaded().GetApplicationCode(), 1u);
    PluginFile("<Web/>");
    EXPECT_EQ(Loaded().GetApplicationCode(), 4u);
    EXPECT_EQ(std::u16string(ImporterConfiguration::ApplicationCodeName(4)), u"Adobe_AME");
}

// The file beside the plug-in is preferred to the one in the host's common folder. Three loads
// show the common file alone, a broken file beside the plug-in, and a valid one there; the loaded
// path tells which was taken.
TEST_F(IngestorConfiguration, HostCommonFolderOnlyWhenPluginFolderHasNone) {
    const std::string common = host_ + "/Plug-ins/Common/ingestor.xml";
    // The root element is P here and not PluginConfiguration, yet the file is read: the name of
    // the root does not matter.
    tktest::WriteFile(common,
                      "<P><FrontEnd><Parameter name=\"BufferCount\" value=\"20\"/>"
                      "</FrontEnd></P>");
    ImporterConfiguration first = Loaded();
    EXPECT_EQ(first.GetFrontEndBufferCount(), 20u);
    EXPECT_EQ(first.LoadedPathUtf8(), common);
    // A broken file beside the plug-in counts as none, and leaves nothing behind.
    PluginFile("<FrontEnd><Parameter name=\"BufferSize\" value=\"8192\"/>");
    ImporterConfiguration second = Loaded();
    EXPECT_EQ(second.GetFrontEndBufferCount(), 20u);
    // The broken file sets BufferSize to 8192 before the point where it breaks. Getting 4096, the
    // default, shows that keys ahead of the error are not kept.
    EXPECT_EQ(second.GetFrontEndBufferSize(), 4096u);
    PluginFile("<FrontEnd><Parameter name=\"BufferCount\" value=\"30\"/></FrontEnd>");
    ImporterConfiguration third = Loaded();
    EXPECT_EQ(third.GetFrontEndBufferCount(), 30u);
    EXPECT_EQ(third.LoadedPathUtf8(), plugin_ + "/ingestor.xml");
}

// The file is written by an object that was never loaded, then examined with xmllint and at last
// read back through a second object, so writer and reader are checked against each other.
TEST_F(IngestorConfiguration, NewFileHoldsTheNewFileKeysAtTheirDefaults) {
    ImporterConfiguration config;
    config.SetPluginFolder(plugin_);
    std::u16string path;
    ASSERT_EQ(config.WriteNewFile(&path), ImporterConfiguration::SetupResult::Written);
    const std::string file = plugin_ + "/ingestor.xml";
    EXPECT_EQ(U8(path), file);
    std::string lint;
    // The redirection puts the messages of xmllint into lint, so that a failure prints the reason.
    EXPECT_EQ(tktest::Run("xmllint --noout " + tktest::Quote(file) + " 2>&1", &lint), 0) << lint;
    EXPECT_EQ(XPath(file, "name(/*)"), "PluginConfiguration");
    // This total and the next pin the set of keys a new file offers, so adding a section or a key
    // to that set means raising them here.
    EXPECT_EQ(XPath(file, "count(/PluginConfiguration/*)"), "12");
    EXPECT_EQ(XPath(file, "count(//Parameter)"), "50");
    // The next three lines name what a new file leaves out. A written application code would
    // replace the one derived from the host's name, as ApplicationCodeFromHostName shows.
    EXPECT_EQ(XPath(file, "count(//Application)"), "0");
    EXPECT_EQ(XPath(file, "count(/PluginConfiguration/Cache/Parameter[@name='DiskFolder'])"), "0");
    EXPECT_EQ(XPath(file, "count(/PluginConfiguration/Web/Parameter[@name='WorkerCount'])"), "0");
    EXPECT_EQ(XPath(file, "string(//FrontEnd/Parameter[@name='BufferCount']/@value)"), "100");
    EXPECT_EQ(XPath(file, "string(//AudioCodec/Parameter[@name='DecodePrimeDelay']/@value)"), "-1");
    EXPECT_EQ(XPath(file, "string(//Debug/Parameter[@name='LogLevels']/@value)"), "1:4");
    EXPECT_EQ(XPath(file, "string(//Web/Parameter[@name='HttpReferrer']/@value)"),
              U8(ImporterConfiguration::kDefaultReferrer));
    // The home folder is written as a placeholder and not as the path of the current user.
    EXPECT_EQ(XPath(file, "string(//WebCache/Parameter[@name='DiskFolder']/@value)"),
              "${HOME}/.cache/ZEL/Cache");
    // A second request finds the file and writes nothing.
    EXPECT_EQ(config.WriteNewFile(&path), ImporterConfiguration::SetupResult::FileExists);
    // Every key reads back as the default it was written with.
    ImporterConfiguration reread = Loaded();
    EXPECT_EQ(reread.GetCompressedCacheVideoSampleHeadroom(), 600u);
    EXPECT_EQ(reread.GetDebugDisableHLSRunOn(), 1u);
}

// A section or key the importer does not read (misspelt, of another letter case, a
// Parameter element misspelt) is named with the names near it; a new file has none.
TEST_F(IngestorConfiguration, KeysAndSectionsNotReadAreNamed) {
    ImporterConfiguration config;
    config.SetPluginFolder(plugin_);
    ASSERT_EQ(config.WriteNewFile(), ImporterConfiguration::SetupResult::Written);
    ImporterConfiguration fresh = Loaded();
    // This is the baseline: each name the writer puts into a new file must be one the reader
    // knows, otherwise this list would not be empty.
    EXPECT_TRUE(DPIPEL::UnreadConfiguration(fresh).empty());
    std::filesystem::remove(plugin_ + "/ingestor.xml");
    PluginFile(
        "<FrontEnd><Parameter name=\"BuferCount\" value=\"50\"/>"
        "<Parameter name=\"BufferSize\" value=\"8192\"/></FrontEnd>"
        "<Frontend><Parameter name=\"BufferCount\" value=\"50\"/></Frontend>"
        "<Web><Parameter name=\"WorkerCount\" value=\"6\"/><Paramter name=\"TLSMinLevel\" "
        "value=\"1.3\"/></Web>"
        "<Diag><Net><RxHistogram><Parameter name=\"Buckets\" value=\"64\"/>"
        "<Parameter name=\"Bucket\" value=\"64\"/></RxHistogram></Net></Diag>"
        "<Volume><Parameter name=\"Level\" value=\"3\"/></Volume>");
    ImporterConfiguration loaded = Loaded();
    // BufferSize stands beside a misspelt key and is still taken, so one unread key does not spoil
    // its section.
    EXPECT_EQ(loaded.GetFrontEndBufferSize(), 8192u);
    EXPECT_EQ(loaded.GetFrontEndBufferCount(), 100u);  // the misspelt keys leave the default
    const std::vector<std::string> unread = DPIPEL::UnreadConfiguration(loaded);
    // The list is compared whole, order included: keys come first and then sections. Bucket and
    // Frontend have a near name to offer, Volume has none. The misspelt Paramter element counts as
    // a section within Web, and the key inside Frontend gets no line of its own because the line
    // for the section covers it.
    const std::vector<std::string> expected = {
        "key \"Diag/Net/RxHistogram/Bucket\" is not read: the importer has no key of that name "
        "(near it: Diag/Net/RxHistogram/Buckets); its default holds",
        "key \"FrontEnd/BuferCount\" is not read: the importer has no key of that name (near it: "
        "FrontEnd/BufferCount); its default holds",
        "section \"Frontend\" is not read: the importer has no section of that name (near it: "
        "FrontEnd); the defaults of its keys hold",
        "section \"Volume\" is not read: the importer has no section of that name; the defaults "
        "of its keys hold",
        "section \"Web/Paramter\" is not read: the importer has no section of that name; the "
        "defaults of its keys hold",
    };
    EXPECT_EQ(unread, expected);
}

// A number the importer cannot take as written is told: no whole number (its default holds),
// or one outside its range (the nearest bound is used); a new file has none.
TEST_F(IngestorConfiguration, NumbersNotTakenAsWrittenAreNamed) {
    ImporterConfiguration config;
    config.SetPluginFolder(plugin_);
    ASSERT_EQ(config.WriteNewFile(), ImporterConfiguration::SetupResult::Written);
    ImporterConfiguration fresh = Loaded();
    // Each default written to a new file must lie within its own key's range, or the importer
    // would complain about a file it wrote itself.
    EXPECT_TRUE(DPIPEL::ValuesNotTaken(fresh).empty());
    std::filesystem::remove(plugin_ + "/ingestor.xml");
    PluginFile(
        "<FrontEnd><Parameter name=\"BufferCount\" value=\"99999999\"/>"
        "<Parameter name=\"BufferSize\" value=\"0\"/></FrontEnd>"
        "<Web><Parameter name=\"WorkerCount\" value=\"x\"/></Web>"
        "<Pipeline><Parameter name=\"ActiveUpdate\" value=\"1\"/></Pipeline>");
    ImporterConfiguration loaded = Loaded();
    EXPECT_EQ(loaded.GetFrontEndBufferCount(), 1000u);
    EXPECT_EQ(loaded.GetFrontEndBufferSize(), 4096u);
    EXPECT_EQ(loaded.GetWebWorkerCount(), 4);
    // For BufferSize the lower bound and the default are both 4096, so the getter cannot tell
    // which applied; the text can, by saying below its least. ActiveUpdate is given as 1 and gets
    // no line, which shows that a number taken as written stays out of the list.
    const std::vector<std::string> expected = {
        "key \"FrontEnd/BufferCount\" has the value \"99999999\", past its most 1000: 1000 is "
        "used",
        "key \"FrontEnd/BufferSize\" has the value \"0\", below its least 4096: 4096 is used",
        "key \"Web/WorkerCount\" has the value \"x\", which is no whole number: its default 4 "
        "holds",
    };
    EXPECT_EQ(DPIPEL::ValuesNotTaken(loaded), expected);
}

// A key or a section given twice in one section is told; the last key acts, and a section's
// keys are joined.
TEST_F(IngestorConfiguration, KeysAndSectionsGivenTwiceAreNamed) {
    PluginFile(
        "<FrontEnd><Parameter name=\"BufferCount\" value=\"50\"/>"
        "<Parameter name=\"BufferCount\" value=\"60\"/></FrontEnd>"
        "<Web><Parameter name=\"WorkerCount\" value=\"6\"/></Web>"
        "<FrontEnd><Parameter name=\"BufferSize\" value=\"8192\"/></FrontEnd>");
    ImporterConfiguration loaded = Loaded();
    EXPECT_EQ(loaded.GetFrontEndBufferCount(), 60u);
    // The size comes from the second FrontEnd element while the count of 60 comes from the first,
    // so a repeated section adds to the earlier one and does not replace it.
    EXPECT_EQ(loaded.GetFrontEndBufferSize(), 8192u);
    const std::vector<std::string> expected = {
        "key \"FrontEnd/BufferCount\" is given more than once: the last one acts",
        "section \"FrontEnd\" is given more than once: its keys are read from each, the last "
        "of a key acting",
    };
    EXPECT_EQ(DPIPEL::GivenMoreThanOnce(loaded), expected);
    // The repeated names are known and their numbers are in range, so a repeat is reported by its
    // own check and by neither of the other two.
    EXPECT_TRUE(DPIPEL::UnreadConfiguration(loaded).empty());
    EXPECT_TRUE(DPIPEL::ValuesNotTaken(loaded).empty());
}

// A file that is there but is no XML document is told, with its path and why; the importer
// goes on with the defaults. A missing file is no such text.
TEST_F(IngestorConfiguration, AFileThatIsNoXmlIsTold) {
    EXPECT_TRUE(Loaded().FilesNotRead().empty());
    tktest::WriteFile(plugin_ + "/ingestor.xml", "BufferCount = 50\n");
    ImporterConfiguration config;
    config.SetPluginFolder(plugin_);
    // The object is loaded directly and not through Loaded(), because the result of Load() is part
    // of the check.
    EXPECT_FALSE(config.Load());
    ASSERT_EQ(config.FilesNotRead().size(), 1u);
    const std::string text = config.FilesNotRead()[0];
    // A search that may only start at position 0 finds the text there or not at all, so a result
    // of 0 means the message begins with it. The reason inside the brackets is left open, and the
    // words after it are looked for separately.
    EXPECT_EQ(text.rfind(plugin_ + "/ingestor.xml: the file is not read, it is no XML document "
                                   "the importer reads (",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("): the importer goes on without it"), std::string::npos) << text;
    EXPECT_EQ(config.GetFrontEndBufferCount(), 100u);
}

TEST_F(IngestorConfiguration, BrokenFileIsNeverReplaced) {
    PluginFile("<broken");
    ImporterConfiguration config;
    config.SetPluginFolder(plugin_);
    // An unparsable file gives NotWritten, while a valid one gives FileExists in the test of the
    // new file, so a caller can tell the two apart. The bytes are compared afterwards because the
    // result alone would not prove the file was left as it was.
    EXPECT_EQ(config.WriteNewFile(), ImporterConfiguration::SetupResult::NotWritten);
    EXPECT_EQ(tktest::ReadFile(plugin_ + "/ingestor.xml"),
              "<PluginConfiguration><broken</PluginConfiguration>");
}

// In a pattern %d becomes the number and %% one percent sign, and a pattern without either comes
// back unchanged. The other specifiers in the table, and a lone percent sign at the end, make the
// call return false; a printf-style function would look for arguments that were not passed.
TEST_F(IngestorConfiguration, RawDumpPathFillsOnlyTheTag) {
    struct Case {
        const char16_t* pattern;
        bool ok;
        // Null for the refused patterns: the name is compared only after a success, so what it
        // holds after a refusal is left open.
        const char16_t* name;
    } cases[] = {
        {u"/tmp/RawMedia%d.bin", true, u"/tmp/RawMedia7.bin"},
        {u"/tmp/100%%_%d.bin", true, u"/tmp/100%_7.bin"},
        {u"/tmp/plain.bin", true, u"/tmp/plain.bin"},
        {u"/tmp/%s.bin", false, nullptr},
        {u"/tmp/%n%d", false, nullptr},
        {u"/tmp/%08x", false, nullptr},
        {u"/tmp/end%", false, nullptr},
    };
    for (const auto& c : cases) {
        ImporterConfiguration config;
        config.SetDebugRawDumpPath(c.pattern);
        std::u16string name;
        EXPECT_EQ(config.RawDumpFileName(7, name), c.ok) << U8(c.pattern);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
        }
    }
    // The environment belongs to the whole process. TEMP is read while withTemp is being built, so
    // it must be set before that line and can be put back right after it, ahead of the
    // expectations.
    const auto savedTemp = platform::EnvironmentValue("TEMP");
    setenv("TEMP", "/scratch", 1);
    ImporterConfiguration withTemp;
    // A TEMP that was not set before has to be removed again; setting it to an empty string would
    // be a different state.
    if (savedTemp) {
        setenv("TEMP", savedTemp->c_str(), 1);
    } else {
        unsetenv("TEMP");
    }
    EXPECT_EQ(std::u16string(withTemp.GetDebugRawDumpPath()), u"/scratch/RawMedia%d.bin");
    // The sample cache stays per user, away from the shared temporary folder.
    EXPECT_EQ(std::u16string(withTemp.GetCacheDiskFolder()),
              TK::Utf8ToUtf16(CACHE::DefaultDiskCacheFolder()));
    // Looks for /scratch at the very start of the path only; npos means the folder does not begin
    // with it.
    EXPECT_EQ(std::u16string(withTemp.GetCacheDiskFolder()).rfind(u"/scratch", 0),
              std::u16string::npos);
}

TEST_F(IngestorConfiguration, BaseConfigurationLooksBesideTheHostProgram) {
    Host("Host.bin");
    tktest::WriteFile(host_ + "/Host.xml",
                      "<X><Pipeline><Parameter name=\"YUVDecode\" value=\"1\"/></Pipeline></X>");
    DPIPEL::PipelineConfiguration base;
    ASSERT_TRUE(base.Load());
    EXPECT_EQ(base.GetPipelineYUVDecode(), 1u);
    EXPECT_EQ(base.LoadedPathUtf8(), host_ + "/Host.xml");
    std::u16string path;
    // The base class has no path to give for 1, even though it has just read a file beside the
    // host.
    EXPECT_FALSE(base.LocateFile(path, 1));
}

}  // namespace

namespace {

// A key of the configuration file given to a panel script is refused saying where it is
// set, of any letter case; a setting is taken, other names are refused as before.
TEST(ScriptSettingRefusal, AKeyOfTheConfigurationFileIsSaidToBeSetThere) {
    // Both refusals that point to the file share this ending, one for the exact name and one for
    // the name in another letter case.
    const std::string there =
        " a key of the importer's configuration file ingestor.xml, read from there when the "
        "importer starts: it is set there, not by a script";
    EXPECT_EQ(DPIPEL::ScriptSettingRefusal(u"FrontEnd/BufferCount"),
              "\"FrontEnd/BufferCount\" is not taken: it is" + there);
    EXPECT_EQ(DPIPEL::ScriptSettingRefusal(u"frontend/buffercount"),
              "\"frontend/buffercount\" is not taken: the importer has no setting of that name; "
              "FrontEnd/BufferCount (of another letter case) is" +
                  there);
    // An empty string means the name is accepted. This is a setting's name and not the file's key,
    // which is Web/HttpReferrer.
    EXPECT_EQ(DPIPEL::ScriptSettingRefusal(u"HTTP/Referrer"), "");
    // A name that is neither a setting nor a key of the file gets the ordinary refusal, so the
    // expected text is taken from that function and not spelt out here.
    EXPECT_EQ(DPIPEL::ScriptSettingRefusal(u"HTTP/MaxSegmentKb"),
              HLS::UnknownSettingRefusal(u"HTTP/MaxSegmentKb"));
    EXPECT_EQ(DPIPEL::ScriptSettingRefusal(u"Cache/Socket"),
              HLS::UnknownSettingRefusal(u"Cache/Socket"));
}

}  // namespace
