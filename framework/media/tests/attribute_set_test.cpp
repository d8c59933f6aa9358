/*
 * Checks KelixParameterSet and KelixResultSet through their lookups, copies and XML form. The
 * tests keep their sets in Held, fill them by attribute name, and compare result codes, single
 * values or whole sets. Write and Read join a set to an in-memory stream, so the text one set
 * writes can be fed to another, and ExpectEqualSets then compares the two attribute by attribute.
 * Two rules run through the cases: an undefined attribute is not the same as one holding an empty
 * text, and a new parameter set already has its switch sets defined.
 */
#include "framework/media/attribute_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "contract/media_results.h"
#include "framework/media/parameter_set.h"
#include "media_test_support.h"

namespace {

using media_test::StringSink;
using media_test::StringSource;

// Keeps one reference for the length of a scope: AddRef on construction, Release on destruction,
// also when an ASSERT returns early from the test. Use it as a local and do not copy it, because
// the implicit copy would take the pointer without an AddRef and both destructors would Release.
template <typename Set>
struct Held {
    Set* set = new Set();
    Held() { set->AddRef(); }
    ~Held() { set->Release(); }
    Set* operator->() { return set; }
    Set* get() { return set; }
};

// EXPECT is used here because ASSERT needs a function returning void. After a failed write the
// text collected so far is still returned, so the caller's comparison shows it.
std::string Write(IKelixAttributeSet* set) {
    StringSink sink;
    EXPECT_EQ(set->WriteXML(sink.Socket()), 0);
    return sink.Text();
}

// Hands the result code back unchecked, so the same helper serves documents that must read and
// documents that must fail.
std::int32_t Read(IKelixAttributeSet* set, const std::string& text) {
    StringSource source(text);
    return set->ReadXML(source.Socket());
}

// Same defined attributes with the same texts and numbers, in both sets.
void ExpectEqualSets(KelixAttributeSet* a, KelixAttributeSet* b) {
    // The loop indexes both sets with one counter, so the counts must agree first. The ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(a->GetCount(), b->GetCount());
    for (std::int32_t i = 0; i < a->GetCount(); ++i) {
        // RegisteredAt also hands out undefined attributes, where GetAt gives null. With GetAt, a
        // difference in definedness could not be reported by name.
        IKelixAttribute* x = a->RegisteredAt(i);
        IKelixAttribute* y = b->RegisteredAt(i);
        EXPECT_EQ(x->IsDefined(), y->IsDefined()) << x->GetName();
        // Values are compared only where both sides have one; a one-sided definition has already
        // been reported by the line above.
        if (!x->IsDefined() || !y->IsDefined()) continue;
        EXPECT_STREQ(x->GetString(), y->GetString()) << x->GetName();
        EXPECT_EQ(x->GetNumeric(), y->GetNumeric()) << x->GetName();
        EXPECT_STREQ(x->GetQualifiedString(), y->GetQualifiedString()) << x->GetName();
        EXPECT_EQ(x->GetQualifiedNumeric(), y->GetQualifiedNumeric()) << x->GetName();
    }
}

TEST(AttributeSet, NewParameterSetWritesItsSwitchSets) {
    // The six switch sets are defined as "none" from construction and so are written, while the
    // other parameters are undefined and left out. A new result set has nothing defined and writes
    // only its root element.
    Held<KelixParameterSet> p;
    EXPECT_EQ(Write(p.get()),
              "<parameterset>\n"
              " <attribute name=\"QXCOMPLIANCESWITCHES\" value=\"none\" />\n"
              " <attribute name=\"CONTROLSWITCHES\" value=\"none\" />\n"
              " <attribute name=\"ZELSWITCHES\" value=\"none\" />\n"
              " <attribute name=\"MUXCONTROLSWITCHES\" value=\"none\" />\n"
              " <attribute name=\"LOGSWITCHES\" value=\"none\" />\n"
              " <attribute name=\"MEDIADUMPSWITCHES\" value=\"none\" />\n"
              "</parameterset>\n");
    Held<KelixResultSet> r;
    EXPECT_EQ(Write(r.get()), "<resultset>\n</resultset>\n");
}

TEST(AttributeSet, LookupsSeeOnlyDefinedAttributes) {
    Held<KelixParameterSet> p;
    EXPECT_EQ(p->Find("OUTPUTURL"), nullptr);
    // 67 is the registered position of OUTPUTURL, as the pointer comparison below confirms.
    // Registering an attribute ahead of it would shift this number.
    EXPECT_EQ(p->GetAt(67), nullptr);
    EXPECT_EQ(p->Find(nullptr), nullptr);
    EXPECT_EQ(p->GetAt(-1), nullptr);
    // The first index past the end: a parameter set has 116 attributes, at 0 to 115.
    EXPECT_EQ(p->GetAt(116), nullptr);
    EXPECT_EQ(p->SetString("OUTPUTURL", "file:///x/out.mxf"), 0);
    ASSERT_NE(p->Find("OUTPUTURL"), nullptr);
    // Lookup by index and by name must give the very same object, so pointers are compared, not
    // values.
    EXPECT_EQ(p->GetAt(67), p->Find("OUTPUTURL"));

    const char* text = nullptr;
    std::int32_t value = 0;
    // INPUTURL exists but has no value, while NOSUCH is no attribute at all; the two cases have
    // separate codes.
    EXPECT_EQ(p->GetString("INPUTURL", &text), KelixResult::kAttributeNotDefined);
    EXPECT_EQ(p->GetString("NOSUCH", &text), KelixResult::kAttributeBadName);
    EXPECT_EQ(p->GetString(nullptr, &text), KelixResult::kAttributeNullPointer);
    // INPUTURL is undefined here as well, so this also fixes the precedence: a null output pointer
    // is reported ahead of the missing value.
    EXPECT_EQ(p->GetString("INPUTURL", nullptr), KelixResult::kAttributeNullPointer);
    EXPECT_EQ(p->GetNumeric("VIDBITRATE", &value), KelixResult::kAttributeNotDefined);
    EXPECT_EQ(p->SetString("OUTPUTURL", nullptr), KelixResult::kAttributeNullPointer);
    EXPECT_EQ(p->SetNumeric(nullptr, 1), KelixResult::kAttributeNullPointer);
    EXPECT_EQ(p->SetNumeric("NOSUCH", 1), KelixResult::kAttributeBadName);
    EXPECT_EQ(p->Reset("NOSUCH"), KelixResult::kAttributeBadName);
    EXPECT_EQ(p->Reset(nullptr), KelixResult::kAttributeNullPointer);

    // A refused value leaves the attribute undefined, whatever it held.
    EXPECT_EQ(p->SetNumeric("VIDBITRATE", 5), 0);
    EXPECT_EQ(p->SetString("VIDBITRATE", "5x"), KelixResult::kAttributeBadValue);
    EXPECT_EQ(p->GetNumeric("VIDBITRATE", &value), KelixResult::kAttributeNotDefined);

    EXPECT_EQ(p->Reset("OUTPUTURL"), 0);
    EXPECT_EQ(p->Find("OUTPUTURL"), nullptr);
    // Unlike construction, ResetAll leaves the switch sets undefined too, so the loop below
    // expects null at every index.
    EXPECT_EQ(p->ResetAll(), 0);
    for (std::int32_t i = 0; i < p->GetCount(); ++i) EXPECT_EQ(p->GetAt(i), nullptr);
}

TEST(AttributeSet, CopyFromGoesThroughText) {
    Held<KelixParameterSet> source;
    source->SetString("OUTPUTURL", "ftp://host/out.mxf");
    source->SetString("VIDBITRATE", "0x100");
    source->SetString("TIMECODESOURCE", "internal:01000000");
    source->SetString("CONTROLSWITCHES", "hlsflushfiles");
    // A new copy has ZELSWITCHES defined as "none". Resetting it in the source shows that CopyFrom
    // also carries over the absence of a value.
    source->Reset("ZELSWITCHES");
    Held<KelixParameterSet> copy;
    // A value only the receiver has. It must be gone after the copy, which replaces the contents
    // and does not merge them.
    copy->SetString("INPUTURL", "file:///in");
    EXPECT_EQ(copy->CopyFrom(source.get()), 0);
    ExpectEqualSets(source.get(), copy.get());
    EXPECT_EQ(copy->Find("INPUTURL"), nullptr);
    EXPECT_EQ(copy->Find("ZELSWITCHES"), nullptr);
    // Neither the refused null nor the self-copy may disturb the contents, which the comparison
    // below checks for both at once. A self-copy that first cleared the receiver would lose its
    // own source.
    EXPECT_EQ(copy->CopyFrom(nullptr), KelixResult::kAttributeNullPointer);
    EXPECT_EQ(copy->CopyFrom(copy.get()), 0);
    ExpectEqualSets(source.get(), copy.get());
}

TEST(AttributeSet, CopyStopsAtANameTheReceiverLacks) {
    Held<KelixResultSet> results;
    // A result attribute that a parameter set does not know, so the copy must end with the
    // bad-name code.
    results->SetNumeric("CURRENTTIME", 5);
    Held<KelixParameterSet> p;
    EXPECT_EQ(p->CopyFrom(results.get()), KelixResult::kAttributeBadName);

    // Everything before the unknown name is copied, nothing after it.
    Held<KelixParameterSet> source;
    source->SetString("VIDCODING", "h264");
    source->SetString("OUTPUTURL", "file:///a");
    Held<KelixResultSet> target;
    EXPECT_EQ(target->CopyFrom(source.get()), KelixResult::kAttributeBadName);
    // No attribute of the target is defined, so the refusal came before a first value was stored.
    // A new result set starts with none defined, so there are no leftovers to allow for.
    for (std::int32_t i = 0; i < target->GetCount(); ++i) EXPECT_EQ(target->GetAt(i), nullptr);
}

// A timecode source set by number copies and writes as its entry's name.
TEST(AttributeSet, TimecodeSourceSetByNumberCopiesAndReadsBack) {
    Held<KelixParameterSet> source;
    // Only the number is given. The copy must yield 2 again and the XML must show "internal", so
    // number and name have to convert both ways.
    EXPECT_EQ(source->SetNumeric("TIMECODESOURCE", 2), 0);
    Held<KelixParameterSet> copy;
    EXPECT_EQ(copy->CopyFrom(source.get()), 0);
    std::int32_t value = 0;
    EXPECT_EQ(copy->GetNumeric("TIMECODESOURCE", &value), 0);
    EXPECT_EQ(value, 2);
    const std::string xml = Write(source.get());
    EXPECT_NE(xml.find("<attribute name=\"TIMECODESOURCE\" value=\"internal\" />"),
              std::string::npos);
    Held<KelixParameterSet> read;
    EXPECT_EQ(Read(read.get(), xml), 0);
    ExpectEqualSets(source.get(), read.get());
}

TEST(AttributeSet, BothAttributeFormsReadAlike) {
    Held<KelixParameterSet> a;
    EXPECT_EQ(Read(a.get(),
                   "<parameterset><attribute name=\"OUTPUTURL\" value=\"file://x\"/>"
                   "</parameterset>"),
              0);
    Held<KelixParameterSet> b;
    EXPECT_EQ(Read(b.get(),
                   "<parameterset>\n  <attribute>\n    <name>OUTPUTURL</name>\n"
                   "    <value>file://x</value>\n  </attribute>\n</parameterset>\n"),
              0);
    ExpectEqualSets(a.get(), b.get());
    const char* text = nullptr;
    // Two sets that both stayed empty would also compare equal, so the text itself is checked
    // once.
    EXPECT_EQ(b->GetString("OUTPUTURL", &text), 0);
    EXPECT_STREQ(text, "file://x");
    // Switch sets were reset by the read and are not in the document.
    EXPECT_EQ(b->Find("CONTROLSWITCHES"), nullptr);
}

// An empty text is a value of its own: it is written, and read back as
// defined, in both forms of an attribute.
TEST(AttributeSet, EmptyTextsAreValues) {
    Held<KelixParameterSet> p;
    ASSERT_EQ(p->SetString("OUTPUTURL", ""), 0);
    const std::string xml = Write(p.get());
    EXPECT_NE(xml.find("<attribute name=\"OUTPUTURL\" value=\"\" />"), std::string::npos);
    // The set's own output and two child-element spellings of the empty text. The first pointer
    // borrows from xml, which has to outlive the loop.
    const char* forms[] = {
        xml.c_str(),
        "<parameterset><attribute><name>OUTPUTURL</name><value></value></attribute>"
        "</parameterset>",
        "<parameterset><attribute><name>OUTPUTURL</name><value/></attribute></parameterset>",
    };
    for (const char* form : forms) {
        Held<KelixParameterSet> q;
        EXPECT_EQ(Read(q.get(), form), 0) << form;
        const char* text = nullptr;
        EXPECT_EQ(q->GetString("OUTPUTURL", &text), 0) << form;
        EXPECT_STREQ(text, "") << form;
    }
    // A number refuses the empty text, so the document does not read.
    Held<KelixParameterSet> r;
    // The same empty text that a string attribute accepts is refused by VIDBITRATE, and ReadXML
    // reports its general parse failure, not the attribute's own code.
    EXPECT_EQ(Read(r.get(),
                   "<parameterset><attribute name=\"VIDBITRATE\" value=\"\"/>"
                   "</parameterset>"),
              KelixResult::kXmlParseFailed);
}

TEST(AttributeSet, BadDocumentsFail) {
    struct Case {
        const char* what;
        const char* xml;
    };
    // Each document has one fault. In "unknown name" valid attributes stand on both sides of
    // NOSUCH, so a reader that stored values as it went would leave INPUTURL behind.
    const Case cases[] = {
        {"other root", "<resultset><attribute name=\"OUTPUTURL\" value=\"x\"/></resultset>"},
        {"name without value", "<parameterset><attribute name=\"OUTPUTURL\"/></parameterset>"},
        {"two names",
         "<parameterset><attribute><name>OUTPUTURL</name><name>INPUTURL</name>"
         "<value>x</value></attribute></parameterset>"},
        {"unknown name",
         "<parameterset><attribute name=\"INPUTURL\" value=\"a\"/>"
         "<attribute name=\"NOSUCH\" value=\"b\"/><attribute name=\"OUTPUTURL\" value=\"c\"/>"
         "</parameterset>"},
        {"lower-case name",
         "<parameterset><attribute name=\"outputurl\" value=\"x\"/></parameterset>"},
        {"refused value",
         "<parameterset><attribute name=\"RETRYCOUNT\" value=\"11\"/></parameterset>"},
        {"other element", "<parameterset><param name=\"OUTPUTURL\" value=\"x\"/></parameterset>"},
        {"text in root", "<parameterset>stray</parameterset>"},
        {"extra xml attribute",
         "<parameterset><attribute name=\"OUTPUTURL\" value=\"x\" kind=\"t\"/></parameterset>"},
        {"not well formed", "<parameterset><attribute name=\"OUTPUTURL\" value=\"x\">"},
    };
    for (const Case& c : cases) {
        Held<KelixParameterSet> p;
        // Gives the set a value that a reader clearing it before parsing would lose.
        p->SetString("VIDCODING", "h264");
        EXPECT_EQ(Read(p.get(), c.xml), KelixResult::kXmlParseFailed) << c.what;
        // A failed read leaves the set as it was: the value set before, and
        // nothing the document defined ahead of its fault.
        Held<KelixParameterSet> before;
        before->SetString("VIDCODING", "h264");
        // Going through RegisteredAt covers undefined attributes as well, so a value that leaked
        // in from the failed document shows up as a difference in IsDefined.
        for (std::int32_t i = 0; i < p->GetCount(); ++i) {
            IKelixAttribute* now = p->RegisteredAt(i);
            IKelixAttribute* then = before->RegisteredAt(i);
            ASSERT_EQ(now->IsDefined(), then->IsDefined()) << c.what << ": " << now->GetName();
            if (now->IsDefined())
                EXPECT_STREQ(now->GetQualifiedString(), then->GetQualifiedString())
                    << c.what << ": " << now->GetName();
        }
    }
}

TEST(AttributeSet, EmptyStreamReadsAsAllUndefined) {
    Held<KelixParameterSet> p;
    // No bytes at all counts as a successful read, not as a malformed document. The switch sets
    // lose their initial "none" as in any other read.
    EXPECT_EQ(Read(p.get(), ""), 0);
    for (std::int32_t i = 0; i < p->GetCount(); ++i) EXPECT_EQ(p->GetAt(i), nullptr);
    EXPECT_EQ(p->ReadXML(nullptr), KelixResult::kAttributeNullPointer);
}

TEST(AttributeSet, WrittenSetReadsBackAndSwitchSetsKeepTheirValues) {
    Held<KelixParameterSet> p;
    p->SetString("CONTROLSWITCHES", "forceoverwrite,renderalpha");
    p->SetString("MUXPROFILE", "H264_AAC");
    p->SetString("VIDINPUTWIDTH", "1920");
    Held<KelixParameterSet> q;
    EXPECT_EQ(Read(q.get(), Write(p.get())), 0);
    ExpectEqualSets(p.get(), q.get());
    std::int32_t mask = 0;
    EXPECT_EQ(q->GetNumeric("CONTROLSWITCHES", &mask), 0);
    // Two comma-separated names give a mask with two bits, 28 and 0, so both entries survived the
    // trip through XML.
    EXPECT_EQ(mask, 0x10000001);
}

}  // namespace
