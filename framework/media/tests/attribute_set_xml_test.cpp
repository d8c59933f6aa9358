// The XML form of a fully set parameter set checked by independent tools:
// xmllint reads what the set writes, and Python's ElementTree writes the
// child-element form (with a declaration and CRLF line ends) that the set reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/core/xml_diagnostics.h"
#include "framework/media/parameter_set.h"
#include "media_test_support.h"

namespace {

using media_test::Quote;
using media_test::RunTool;
using media_test::StringSink;
using media_test::StringSource;
using media_test::TempFolder;

// Gives every parameter a value its kind accepts: texts with characters that
// need escaping and non-ASCII letters, numbers and enumerations by number.
void SetEverything(KelixParameterSet& p) {
    for (std::int32_t i = 0; i < p.GetCount(); ++i) {
        IKelixAttribute* attribute = p.RegisteredAt(i);
        const std::string name = attribute->GetName();
        if (dynamic_cast<KelixAttributeString*>(attribute) != nullptr) {
            const std::string text =
                "file:///m\xC3\xA9"
                "dia/\xE2\x82\xAC " +
                name + " <a&b> \"q\" 'p' \xF0\x9F\x8E\xAC";
            ASSERT_TRUE(attribute->SetString(text.c_str())) << name;
        } else if (name == "TIMECODESOURCE") {
            ASSERT_TRUE(attribute->SetString("internal:10000000"));
        } else if (dynamic_cast<KelixAttributeSwitches*>(attribute) != nullptr) {
            // The media-dump list names an entry "all", which reads as the
            // whole-set keyword: only "none" and "all" survive its text form.
            attribute->Reset();
            ASSERT_TRUE(attribute->SetNumeric(name == "MEDIADUMPSWITCHES" ? 0x7 : 0x5));
        } else {
            bool set = false;
            for (std::int32_t v : {i + 1, 1, 0, 2, 13, 16, 33, 100, 1000}) {
                if (attribute->SetNumeric(v)) {
                    set = true;
                    break;
                }
            }
            ASSERT_TRUE(set) << name;
        }
    }
}

void ExpectEqualSets(KelixAttributeSet& a, KelixAttributeSet& b) {
    ASSERT_EQ(a.GetCount(), b.GetCount());
    for (std::int32_t i = 0; i < a.GetCount(); ++i) {
        IKelixAttribute* x = a.RegisteredAt(i);
        IKelixAttribute* y = b.RegisteredAt(i);
        ASSERT_EQ(x->IsDefined(), y->IsDefined()) << x->GetName();
        EXPECT_STREQ(x->GetString(), y->GetString()) << x->GetName();
        EXPECT_EQ(x->GetNumeric(), y->GetNumeric()) << x->GetName();
        EXPECT_STREQ(x->GetQualifiedString(), y->GetQualifiedString()) << x->GetName();
        EXPECT_EQ(x->GetQualifiedNumeric(), y->GetQualifiedNumeric()) << x->GetName();
    }
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

class FullParameterSet : public ::testing::Test {
protected:
    FullParameterSet() {
        set_->AddRef();
        SetEverything(*set_);
    }
    ~FullParameterSet() override { set_->Release(); }

    KelixParameterSet* set_ = new KelixParameterSet();
    TempFolder folder_;
};

TEST_F(FullParameterSet, WrittenFormPassesXmllintAndReadsBack) {
    StringSink sink;
    ASSERT_EQ(set_->WriteXML(sink.Socket()), 0);
    const std::string xml = sink.Text();
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 118);
    EXPECT_EQ(xml.find('\r'), std::string::npos);
    EXPECT_EQ(xml.rfind("<parameterset>\n <attribute name=\"VIDCODING\" value=\"null\" />\n", 0),
              0u);

    const std::string file = folder_.WriteFile("set.xml", xml);
    std::string output;
    EXPECT_EQ(RunTool("xmllint --noout " + Quote(file), &output), 0) << output;
    // xmllint's own reading of one value: escapes and UTF-8 came through.
    output.clear();
    EXPECT_EQ(
        RunTool("xmllint --xpath 'string(//attribute[@name=\"OUTPUTURL\"]/@value)' " + Quote(file),
                &output),
        0);
    EXPECT_EQ(output.substr(0, output.find_last_not_of('\n') + 1),
              "file:///m\xC3\xA9"
              "dia/\xE2\x82\xAC OUTPUTURL <a&b> \"q\" 'p' \xF0\x9F\x8E\xAC");

    auto* read = new KelixParameterSet();
    read->AddRef();
    StringSource source(xml);
    EXPECT_EQ(read->ReadXML(source.Socket()), 0);
    ExpectEqualSets(*set_, *read);
    read->Release();
}

TEST_F(FullParameterSet, ChildElementFormOfAnotherToolReadsBack) {
    std::string entries;
    for (std::int32_t i = 0; i < set_->GetCount(); ++i) {
        IKelixAttribute* attribute = set_->GetAt(i);
        ASSERT_NE(attribute, nullptr);
        entries += Hex(attribute->GetName()) + " " + Hex(attribute->GetQualifiedString()) + "\n";
    }
    const std::string list = folder_.WriteFile("entries.txt", entries);
    const std::string file = folder_.Join("child.xml");
    std::string output;
    ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(KELIX_TEST_SOURCE_DIR "/write_child_form.py") +
                          " parameterset " + Quote(list) + " " + Quote(file),
                      &output),
              0)
        << output;
    const std::string xml = folder_.ReadFile("child.xml");
    ASSERT_EQ(xml.rfind("<?xml", 0), 0u);
    ASSERT_NE(xml.find("\r\n"), std::string::npos);
    ASSERT_NE(xml.find("<name>OUTPUTURL</name>"), std::string::npos);

    auto* read = new KelixParameterSet();
    read->AddRef();
    StringSource source(xml);
    EXPECT_EQ(read->ReadXML(source.Socket()), 0);
    ExpectEqualSets(*set_, *read);
    read->Release();
}

// A value holding bytes XML cannot carry still gives a document that reads
// back: control bytes are left out, bytes that are not UTF-8 become U+FFFD,
// and every other attribute survives.
TEST_F(FullParameterSet, ValuesXmlCannotCarryStillReadBack) {
    SetXmlDiagnosticSink([](const char*) {});
    ASSERT_EQ(set_->SetString("OUTPUTURL",
                              "a\x01"
                              "b\x1b[1mc\td"),
              0);
    ASSERT_EQ(set_->SetString("INPUTURL",
                              "a\xff"
                              "b\xc3"),
              0);
    StringSink sink;
    ASSERT_EQ(set_->WriteXML(sink.Socket()), 0);
    SetXmlDiagnosticSink(nullptr);
    const std::string xml = sink.Text();
    const std::string file = folder_.WriteFile("set.xml", xml);
    std::string output;
    EXPECT_EQ(RunTool("xmllint --noout " + Quote(file), &output), 0) << output;

    auto* read = new KelixParameterSet();
    read->AddRef();
    StringSource source(xml);
    ASSERT_EQ(read->ReadXML(source.Socket()), 0);
    const char* text = nullptr;
    ASSERT_EQ(read->GetString("OUTPUTURL", &text), 0);
    EXPECT_STREQ(text, "ab[1mc\td");
    ASSERT_EQ(read->GetString("INPUTURL", &text), 0);
    EXPECT_STREQ(text,
                 "a\xef\xbf\xbd"
                 "b\xef\xbf\xbd");
    // Everything else as written.
    ASSERT_EQ(set_->SetString("OUTPUTURL", "ab[1mc\td"), 0);
    ASSERT_EQ(set_->SetString("INPUTURL",
                              "a\xef\xbf\xbd"
                              "b\xef\xbf\xbd"),
              0);
    ExpectEqualSets(*set_, *read);
    read->Release();
}

// A read that fails leaves the set exactly as it was, whether the document is
// malformed, nested too deep, or names an attribute the set does not have.
TEST_F(FullParameterSet, FailedReadLeavesTheSetUnchanged) {
    auto* before = new KelixParameterSet();
    before->AddRef();
    ASSERT_EQ(before->CopyFrom(set_), 0);
    std::string deep = "<parameterset>";
    for (int i = 0; i < 300; ++i) deep += "<a>";
    const std::string documents[] = {
        "<parameterset>\n <attribute name=\"OUTPUTURL\" value=\"x\" />\n <attribute",
        "<parameterset>\n <attribute name=\"OUTPUTURL\" value=\"&#x01;\" />\n</parameterset>\n",
        "<parameterset>\n <attribute name=\"OUTPUTURL\" value=\"x\" />\n"
        " <attribute name=\"NOSUCHNAME\" value=\"1\" />\n</parameterset>\n",
        "<other>\n <attribute name=\"OUTPUTURL\" value=\"x\" />\n</other>\n",
        deep,
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document.substr(0, 80));
        StringSource source(document);
        EXPECT_LT(set_->ReadXML(source.Socket()), 0);
        ExpectEqualSets(*before, *set_);
    }
    before->Release();
}

}  // namespace
