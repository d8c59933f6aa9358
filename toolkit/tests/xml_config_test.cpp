/*
 * Drives the XML settings documents in narrow and wide form: text is read from a stream or file,
 * values are asked for or set by section and key, and the written result is compared. Attributes
 * of a section and the Parameter elements inside it become the same kind of named value, and both
 * are written as Parameter elements in UTF-8. ConfigFile_I is the document itself, while
 * ConfigFile_Env is a handle whose document can be shared until a text setter separates it. One
 * test also needs the xmllint program.
 */
#include "toolkit/xml_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "toolkit/tests/test_support.h"
#include "toolkit/utf.h"

namespace {

using DocA = TK::ConfigFile_I<char>;
using DocW = TK::ConfigFile_I<char16_t>;

// Hands the bytes over undecoded, so the reader has to work out the encoding. The return value is
// the status of Read, 0x20000000 where the tests expect success.
template <class Doc>
uint32_t ReadText(Doc& doc, const std::string& bytes) {
    std::istringstream in(bytes);
    return doc.Read(in);
}

template <class Doc>
std::string WriteText(Doc& doc) {
    std::ostringstream out;
    doc.WriteConfiguration(out);
    return out.str();
}

// The lines after the two header lines.
std::string Body(const std::string& written) {
    // The second header line is a comment whose full text is not compared, so the exact
    // comparisons start after it.
    size_t first = written.find('\n');
    size_t second = written.find('\n', first + 1);
    return written.substr(second + 1);
}

const char* kPlugin =
    "<?xml version=\"1.0\"?>\n<PluginConfiguration>\n  <Web>\n"
    "    <Parameter name=\"WorkerCount\" value=\"8\" />\n  </Web>\n</PluginConfiguration>\n";

TEST(XmlConfig, ReadsPluginFileAndKeepsRootName) {
    DocW doc;
    ASSERT_EQ(ReadText(doc, kPlugin), 0x20000000u);
    // The last three arguments are minimum, default and maximum; 8 lies between 4 and 12 and comes
    // back as it is.
    EXPECT_EQ(doc.GetSignedNumber(u"Web", u"WorkerCount", 4, 4, 12), 8);
    EXPECT_EQ(std::u16string(*doc.RootName()), u"PluginConfiguration");
    EXPECT_EQ(Body(WriteText(doc)),
              "<PluginConfiguration>\n  <Web>\n    <Parameter name=\"WorkerCount\" value=\"8\" />\n"
              "  </Web>\n</PluginConfiguration>\n");
}

TEST(XmlConfig, EmptyDocumentWritesTemplateAndGetterMakesRoot) {
    DocA untouched;
    const std::string written = WriteText(untouched);
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- ", 0), 0u);
    EXPECT_EQ(Body(written),
              "<Configuration>\n<!-- <Group> -->\n"
              "<!--     <Parameter name=\"Enable\" value=\"1\" /> -->\n<!-- </Group> -->\n"
              "</Configuration>\n");
    DocA touched;
    // Asking for a missing value returns the default 6 but also creates a root named Root, so the
    // commented template is no longer written.
    EXPECT_EQ(touched.GetNumber("Cache", "SessionThreads", 1, 6, 50), 6u);
    EXPECT_EQ(Body(WriteText(touched)), "<Root>\n</Root>\n");
}

TEST(XmlConfig, AttributesAndParameters) {
    DocA doc;
    // The second Cache element adds to the section made by the first, which is why Extra is found
    // beside the earlier values.
    ASSERT_EQ(ReadText(doc,
                       "<C><Cache SessionThreads=\"6\" Mode=\"a\">"
                       "<Parameter name=\"Mode\" value=\"b\"/>"
                       "<Parameter name=\"Mode\" value=\"c\"/></Cache>"
                       "<Cache SessionThreads=\"9\" Extra=\"x\"/>"
                       "<Log><Parameter name=\"Filter\" value=\"4\" other=\"ignored\"/>"
                       "<Parameter value=\"2\" name=\"Rotation\"/>"
                       "<Parameter name=\"Lonely\"/></Log></C>"),
              0x20000000u);
    EXPECT_EQ(doc.GetNumber("Cache", "SessionThreads", 1, 1, 50), 6u);  // first attribute wins
    EXPECT_STREQ(doc.GetString("Cache", "Mode", "none"), "c");          // later Parameter wins
    EXPECT_STREQ(doc.GetString("Cache", "Extra", "none"), "x");
    EXPECT_EQ(doc.GetNumber("Log", "Filter", 0, 3, 5), 4u);
    EXPECT_EQ(doc.GetNumber("Log", "Rotation", 1, 5, 50), 2u);  // value before name still reads
    const char* fallback = "fallback";
    // Compares pointers, not text: a Parameter without a value counts as missing, and the caller's
    // own default pointer is handed back.
    EXPECT_EQ(doc.GetString("Log", "Lonely", fallback), fallback);
    const std::string body = Body(WriteText(doc));
    // Extra came in last, as an attribute, yet it is written first in its section and as a
    // Parameter element.
    EXPECT_NE(body.find("  <Cache>\n    <Parameter name=\"Extra\" value=\"x\" />\n"),
              std::string::npos);
}

struct NumberCase {
    const char* text;
    uint64_t unsignedValue;  // GetNumber(min 0, default 77, max 1000)
    int64_t signedValue;     // GetSignedNumber(min -10, default 77, max 1000)
};

TEST(XmlConfig, NumberTextTable) {
    // Hexadecimal needs its 0x prefix, and a plus sign, a leading blank or trailing letters make
    // the whole text no number, which gives the default. A number out of range is clamped instead:
    // 5000 becomes 1000 and -50 becomes -10. 18446744073709551615 is 2^64 - 1, which fits the
    // unsigned getter and is clamped to 1000, but is too large for the signed one, which returns
    // 77.
    const NumberCase cases[] = {
        {"0x1F", 31, 31},
        {"0X1f", 31, 31},
        {"1F", 77, 77},
        {" 5", 77, 77},
        {"", 77, 77},
        {"0x", 77, 77},
        {"-5", 77, -5},
        {"-50", 77, -10},
        {"5000", 1000, 1000},
        {"12abc", 77, 77},
        {"+7", 77, 77},
        {"0", 0, 0},
        {"99999999999999999999", 77, 77},  // does not fit: no number
        {"0x10000000000000000", 77, 77},
        {"18446744073709551615", 1000, 77},
        {"-9223372036854775808", 77, -10},
        {"-9223372036854775809", 77, 77},
    };
    for (const auto& c : cases) {
        DocA doc;
        doc.SetString("S", "K", c.text);
        EXPECT_EQ(doc.GetNumber("S", "K", 0, 77, 1000), c.unsignedValue) << c.text;
        EXPECT_EQ(doc.GetSignedNumber("S", "K", -10, 77, 1000), c.signedValue) << c.text;
    }
    DocA doc;
    doc.SetString("S", "K", "-5");
    // A number below the minimum is raised to it, here from -5 to 0; the default 3 is for missing
    // or unreadable values.
    EXPECT_EQ(doc.GetSignedNumber("S", "K", 0, 3, 10), 0);
    doc.SetString("S", "K", "3");
    EXPECT_EQ(doc.GetNumber("S", "K", 5, 6, 10), 5u);
    EXPECT_EQ(doc.GetNumber("S", "Missing", 5, 99, 10), 99u);  // default unclamped
    doc.SetSignedNumber("S", "N", -42);
    EXPECT_STREQ(doc.GetString("S", "N", ""), "-42");
    doc.SetNumber("S", "U", 0);
    EXPECT_STREQ(doc.GetString("S", "U", ""), "0");
}

TEST(XmlConfig, TextIsTrimmedAndBlankTextDropped) {
    DocA doc;
    ASSERT_EQ(ReadText(doc, "<r><a>  \n\t </a><b>  x y \n</b></r>"), 0x20000000u);
    auto* root = doc.GetRootNode();
    // An element's text is stored as a value under the name $chardata$. Blank text leaves no such
    // value at all.
    EXPECT_FALSE(doc.FindValue(doc.FindChild(root, "a"), "$chardata$"));
    std::string text;
    EXPECT_TRUE(doc.FindValue(doc.FindChild(root, "b"), "$chardata$", &text));
    EXPECT_EQ(text, "x y");
    EXPECT_EQ(Body(WriteText(doc)).find("x y"), std::string::npos);  // text never written
}

TEST(XmlConfig, EmptyAndBrokenInputs) {
    DocA doc;
    doc.SetString("Keep", "K", "v");
    // Empty or blank input counts as success and leaves the earlier values alone.
    EXPECT_EQ(ReadText(doc, ""), 0x20000000u);
    EXPECT_EQ(ReadText(doc, "  \n"), 0x20000000u);
    EXPECT_STREQ(doc.GetString("Keep", "K", ""), "v");
    DocA truncated;
    // The input ends with Cache and the root still open, which is an error even though each tag so
    // far was well formed.
    EXPECT_EQ(ReadText(truncated, "<r><Cache><Parameter name=\"A\" value=\"1\"/>"),
              TK::kXmlParseError);
    DocA cutInTag;
    EXPECT_EQ(ReadText(cutInTag, "<r><Cache a=\"1"), TK::kXmlParseError);
    // A syntax error in the second block keeps what the first block built.
    std::string big = "<r><A><Parameter name=\"k\" value=\"1\"/></A>";
    // The blanks push the mismatched end tag out of the first block the reader takes in, so
    // section A is already built when the error is met.
    big += std::string(3000, ' ');
    big += "<B></C></r>";
    DocA second;
    EXPECT_EQ(ReadText(second, big), TK::kXmlParseError);
    EXPECT_EQ(second.GetNumber("A", "k", 0, 0, 9), 1u);
}

TEST(XmlConfig, FilesFromOtherWriters) {
    // UTF-16 with a byte-order mark, CRLF line ends, entities, attributes in
    // another order.
    const std::u16string text =
        u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Cfg>\r\n  <Web>\r\n"
        u"    <Parameter value=\"a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos; \u00e9\" "
        u"name=\"Referrer\" />\r\n  </Web>\r\n</Cfg>\r\n";
    // Low byte first, so the mark U+FEFF becomes FF FE and announces little-endian text.
    std::string bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    DocW wide;
    ASSERT_EQ(ReadText(wide, bytes), 0x20000000u);
    EXPECT_EQ(std::u16string(wide.GetString(u"Web", u"Referrer", u"")),
              u"a&b <c> \"d\" 'e' \u00e9");
    // The same bytes in a narrow document come out as UTF-8, with U+00E9 as C3 A9.
    DocA narrow;
    ASSERT_EQ(ReadText(narrow, bytes), 0x20000000u);
    EXPECT_STREQ(narrow.GetString("Web", "Referrer", ""), "a&b <c> \"d\" 'e' \xc3\xa9");
    // Written back with entities, as UTF-8, and read back the same.
    const std::string written = WriteText(wide);
    // Reading turned the entities into plain characters, so writing has to escape all five again,
    // while the accented letter goes out as raw UTF-8.
    EXPECT_NE(written.find("value=\"a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos; \xc3\xa9\""),
              std::string::npos);
    DocW again;
    ASSERT_EQ(ReadText(again, written), 0x20000000u);
    EXPECT_EQ(std::u16string(again.GetString(u"Web", u"Referrer", u"")),
              u"a&b <c> \"d\" 'e' \u00e9");
}

TEST(XmlConfig, WrittenFilePassesXmllint) {
    tktest::TempDir dir;
    TK::ConfigFile_Env<char> env;
    // Both the key and the value hold characters that must be escaped inside an attribute.
    env.SetString("Cache", "Name<&>", "x\"y'z");
    env.SetNumber("Cache", "Count", 12);
    // The underscores separate path parts, giving the nested elements Diag, Net and RxHistogram
    // that the XPath query below walks.
    env.SetPathNumber("_Diag_Net_RxHistogram_", "Buckets", 32);
    ASSERT_TRUE(env.WriteFile(dir / "c.xml"));
    std::string out;
    // xmllint reports on the error stream, so it is redirected to have the message in out on
    // failure.
    EXPECT_EQ(tktest::Run("xmllint --noout " + tktest::Quote(dir / "c.xml") + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(
        tktest::Run("xmllint --xpath 'count(//Parameter)' " + tktest::Quote(dir / "c.xml"), &out),
        0);
    // The three are Name, Count and Buckets. The line end printed by xmllint is cut off before
    // comparing.
    EXPECT_EQ(out.substr(0, out.find_last_not_of("\n") + 1), "3");
    EXPECT_EQ(tktest::Run("xmllint --xpath 'string(/Root/Diag/Net/RxHistogram/Parameter/@value)' " +
                              tktest::Quote(dir / "c.xml"),
                          &out),
              0);
    EXPECT_EQ(out.substr(0, out.find_last_not_of("\n") + 1), "32");
    TK::ConfigFile_Env<char> back;
    ASSERT_TRUE(back.ReadFile(dir / "c.xml"));
    EXPECT_STREQ(back.GetString("Cache", "Name<&>", ""), "x\"y'z");
    EXPECT_FALSE(back.ReadFile(dir / "missing.xml"));
}

TEST(XmlConfig, IndentationColumns) {
    DocA doc;
    doc.SetString("Section", "Key", "v");
    EXPECT_EQ(Body(WriteText(doc)),
              "<Root>\n  <Section>\n    <Parameter name=\"Key\" value=\"v\" />\n  </Section>\n"
              "</Root>\n");
}

TEST(XmlConfig, FindPathAndPathNumbers) {
    DocW doc;
    ASSERT_EQ(ReadText(doc, "<r><audio a=\"1\"/></r>"), 0x20000000u);
    DocW::Base::Node* node = nullptr;
    EXPECT_TRUE(doc.FindPath(u"/audio", node, false));
    EXPECT_TRUE(doc.FindValue(node, u"a"));
    // Doubled and trailing slashes make no difference to the path.
    EXPECT_TRUE(doc.FindPath(u"//audio/", node, false));
    EXPECT_TRUE(doc.FindValue(node, u"a"));
    // With false as the last argument a missing path is not created, as the lookup after it shows.
    // An empty path fails even with true.
    EXPECT_FALSE(doc.FindPath(u"/video", node, false));
    EXPECT_EQ(doc.FindChild(doc.GetRootNode(), u"video"), nullptr);
    EXPECT_FALSE(doc.FindPath(u"", node, true));
    EXPECT_EQ(doc.GetPathNumber(u"_Diag_Net_RxHistogram_", u"Buckets", 32, 512), 32u);
    doc.SetPathNumber(u"_Diag_Net_RxHistogram_", u"Buckets", 4);
    // 32 is a default and not a minimum, so a stored 4 comes back unchanged. The last argument is
    // a maximum, which cuts the 1000 set below to 512.
    EXPECT_EQ(doc.GetPathNumber(u"_Diag_Net_RxHistogram_", u"Buckets", 32, 512), 4u);
    // The slash form reaches the same node as the underscore form used to read it back.
    doc.SetPathNumber(u"/Diag/Net/RxHistogram", u"Buckets", 1000);
    EXPECT_EQ(doc.GetPathNumber(u"_Diag_Net_RxHistogram_", u"Buckets", 32, 512), 512u);
}

TEST(XmlConfig, BrokenFileLeavesHandleDocumentUnchanged) {
    TK::ConfigFile_Env<char> env;
    env.SetString("S", "K", "before");
    std::istringstream broken(
        "<r><S><Parameter name=\"K\" value=\"after\"/><Parameter name=\"N\" value=\"1\"/>");
    // Both values were complete before the input broke off, yet neither arrives. ConfigFile_I's
    // own Read differs: it keeps what it built before the error.
    EXPECT_EQ(env.ReadDocument(broken), TK::kXmlParseError);
    EXPECT_STREQ(env.GetString("S", "K", ""), "before");
    EXPECT_STREQ(env.GetString("S", "N", "absent"), "absent");
    std::istringstream good("<r><S><Parameter name=\"K\" value=\"after\"/></S><T a=\"1\"/></r>");
    // A good read is merged into the present document: K is replaced and section T is added.
    EXPECT_EQ(env.ReadDocument(good), 0x20000000u);
    EXPECT_STREQ(env.GetString("S", "K", ""), "after");
    EXPECT_STREQ(env.GetString("T", "a", ""), "1");
    EXPECT_EQ(std::string(*env.Instance()->RootName()), "Root");  // the existing root stays
}

// A settings file that is a FIFO is refused without waiting for a writer; tried in a
// child the alarm ends, should it wait.
TEST(XmlConfig, AFifoIsNoFileToRead) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/kelix_xml_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string fifo = std::string(pattern) + "/settings.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If the open blocked, the alarm signal would kill the child, and WIFEXITED would be false
        // in the parent.
        alarm(20);
        TK::ConfigFile_Env<char> env;
        // Leaves without running the exit handlers inherited from the parent test process; 0 means
        // the FIFO was refused.
        _exit(env.ReadFile(fifo) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const std::string file = std::string(pattern) + "/real.xml";
    kelix_test::WriteFile(file, "<r><S><Parameter name=\"K\" value=\"v\"/></S></r>");
    // A regular file in the same directory is read, which ties the refusal to the FIFO and not to
    // the place.
    TK::ConfigFile_Env<char> env;
    EXPECT_TRUE(env.ReadFile(file));
    EXPECT_STREQ(env.GetString("S", "K", ""), "v");
    std::filesystem::remove_all(pattern);
}

TEST(XmlConfig, HandleCopyOnWrite) {
    TK::ConfigFile_Env<char> a;
    a.SetString("S", "K", "one");
    TK::ConfigFile_Env<char> b;
    // Both handles now refer to one document, so the number set through b is seen through a. The
    // text setter gives b a copy first, hence the different pointers at the end.
    b.DocumentHandle() = a.DocumentHandle();
    b.SetNumber("S", "N", 5);  // number setters do not detach
    EXPECT_EQ(a.GetNumber("S", "N", 0, 0, 9), 5u);
    b.SetString("S", "K", "two");  // text setters do
    EXPECT_STREQ(a.GetString("S", "K", ""), "one");
    EXPECT_STREQ(b.GetString("S", "K", ""), "two");
    EXPECT_NE(a.DocumentHandle().Get(), b.DocumentHandle().Get());
}

}  // namespace
