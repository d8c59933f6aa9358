/*
 * Drives the HLSWebProperties script object and the ESHello function through a ScriptHost, with
 * the module's entries wired up in this process instead of loaded from a library. Values travel
 * from a script call through the object into a PropertyBag, and the tests look at both ends: what
 * the script receives and what the bag then holds. The object takes the process-wide bag at
 * creation, so a test must call SetProcessPropertyBag before it makes an object that should reach
 * the bag. The host hides a method's own result code, so tests of those codes call WebProperties
 * directly.
 */
#include "importer/front/services/web_properties.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "importer/net/property_bag.h"
#include "platform/scripting/script_host.h"

namespace {

using platform::scripting::ScriptHost;
using platform::scripting::ScriptValue;

// The library's entries as the module exports them, held by this process.
ScriptHost::Library InProcessLibrary() {
    // Fills the table of entry points that the host would otherwise take from a loaded module.
    // Initialisation ignores its arguments, and terminate does nothing because the fixture unloads
    // the module itself in TearDown.
    ScriptHost::Library library;
    library.initialize = [](const ScriptVariant*, int32_t) { return ESTK::Initialize(); };
    library.terminate = [] {};
    library.getVersion = [] { return int32_t{1}; };
    // Has to match how the library allocates the strings it returns; the direct calls further down
    // release theirs with std::free as well.
    library.freeMem = [](void* block) { std::free(block); };
    library.clientInterface = &ESTK::ClientInterface;
    library.functions["ESHello"] = &ESTK::Hello;
    return library;
}

// Keeps the changed names in the order they are reported, so back() is the latest change. It must
// be removed from the bag before it goes out of scope, because the fixture's bag outlives a
// watcher local to a test.
struct Watcher : TK::PropertyWatcher<char16_t> {
    std::vector<std::u16string> names;
    void PropertyBagChanged(const char16_t* name) override { names.push_back(name); }
};

// Gives each test a fresh host and bag. The bag is not made the process bag here: tests do that
// themselves, which lets one of them create an object while there is none.
class WebPropertiesObject : public ::testing::Test {
protected:
    void SetUp() override {
        ESTK::OnModuleLoad();
        ASSERT_TRUE(host_.Attach(InProcessLibrary()));
    }
    // The order matters: objects are released while the bag they point to and the module are still
    // there, and the process pointer is cleared before bag_ is destroyed with the fixture.
    void TearDown() override {
        host_.ReleaseAll();
        SetProcessPropertyBag(nullptr);
        ESTK::OnModuleUnload();
    }
    // A failed creation is recorded but does not stop the test, so the result can be null; a
    // caller that would read through it should assert first.
    ScriptHost::Object* NewObject() {
        ScriptHost::Object* object = nullptr;
        EXPECT_EQ(host_.Create("HLSWebProperties", &object), 0);
        return object;
    }
    static std::vector<ScriptValue> Strings(std::vector<std::string> texts) {
        std::vector<ScriptValue> out;
        for (auto& t : texts) out.push_back(ScriptValue::String(t));
        return out;
    }

    ScriptHost host_;
    PropertyBag bag_;
};

TEST_F(WebPropertiesObject, LibraryAnnouncesItsFunctionAndClass) {
    // The suffix spells the parameters, one s for each string: ESHello takes one, SetProperty_ss
    // two and GetProperty_s one. Scripts call the methods by the bare name, without the suffix.
    EXPECT_EQ(host_.Signatures(), "ESHello_s");
    EXPECT_EQ(host_.Version(), 1);
    EXPECT_TRUE(host_.HasClass("HLSWebProperties"));
    ScriptHost::Object* object = NewObject();
    ASSERT_NE(object, nullptr);
    const auto properties = ScriptHost::Properties(object);
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_STREQ(properties[0].name, "me");
    EXPECT_STREQ(properties[0].description, "Dummy JS property for testing");
    const auto methods = ScriptHost::Methods(object);
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_STREQ(methods[0].name, "SetProperty_ss");
    EXPECT_EQ(methods[1].id, 1);
    EXPECT_STREQ(methods[1].name, "GetProperty_s");
    EXPECT_STREQ(methods[1].description, "Gets a Web Property");
    // Any other class name is refused when the object is initialised.
    ScriptHost::Object* other = nullptr;
    // The same 43 that a direct call gives for an unknown method name.
    EXPECT_EQ(host_.Create("HLSWebProperty", &other), 43);
    EXPECT_EQ(other, nullptr);
}

TEST_F(WebPropertiesObject, ScriptsSetAndGetBagStringsAndWatchersHear) {
    // Set before NewObject, because the object does not look for the bag again later.
    SetProcessPropertyBag(&bag_);
    Watcher watcher;
    bag_.AddWatcher(&watcher);
    bag_.SetInt(u"Cache/InstanceLimit", 10);
    ScriptHost::Object* object = NewObject();
    const auto set =
        host_.Call(object, "SetProperty", Strings({"HTTP/Auth/AccessToken", "abc+&=% token"}));
    EXPECT_EQ(set.code, 0);
    // No value means success here: a refused SetProperty hands its reason back as a string.
    EXPECT_FALSE(set.value);
    std::u16string stored;
    ASSERT_TRUE(bag_.GetString(u"HTTP/Auth/AccessToken", stored));
    EXPECT_EQ(stored, u"abc+&=% token");
    // Only the latest name is compared, so it does not matter whether the SetInt above was
    // reported too.
    ASSERT_EQ(watcher.names.back(), u"HTTP/Auth/AccessToken");
    const auto got = host_.Call(object, "GetProperty", Strings({"HTTP/Auth/AccessToken"}));
    ASSERT_TRUE(got.value);
    EXPECT_EQ(got.value->type, kScriptString);
    EXPECT_EQ(got.value->text, "abc+&=% token");
    // Never set: the script receives nothing and sees no error.
    const auto none = host_.Call(object, "GetProperty", Strings({"HTTP/Auth/Nothing"}));
    EXPECT_EQ(none.code, 0);
    EXPECT_FALSE(none.value);
    // A number the importer filled from its configuration file: its text (what a script's
    // --clear gives back).
    const auto number = host_.Call(object, "GetProperty", Strings({"Cache/InstanceLimit"}));
    EXPECT_EQ(number.code, 0);
    ASSERT_TRUE(number.value);
    EXPECT_EQ(number.value->type, kScriptString);
    EXPECT_EQ(number.value->text, "10");
    // Properties of the object itself.
    EXPECT_EQ(host_.Get(object, "me").value->text, "ThisIsMyPropery");
    // Reading a property of the object gives the same fixed text whatever its name is, and the Put
    // below reports 0 without changing that text.
    EXPECT_EQ(host_.Get(object, "anything").value->text, "ThisIsMyPropery");
    EXPECT_EQ(host_.Put(object, "me", ScriptValue::String("x")).code, 0);
    EXPECT_EQ(host_.Get(object, "me").value->text, "ThisIsMyPropery");
    EXPECT_EQ(host_.ValueOf(object).code, -36);
    EXPECT_EQ(host_.ToString(object).code, -36);
    EXPECT_EQ(host_.Release(object), 0);
    bag_.RemoveWatcher(&watcher);
}

// What the object answers inside; the host always receives 0 from a method call.
TEST_F(WebPropertiesObject, ResultCodesOfTheMethods) {
    SetProcessPropertyBag(&bag_);
    bag_.SetInt(u"Cache/InstanceLimit", 10);
    // Built directly rather than through the host, which would turn each of the codes below into
    // 0.
    WebProperties<char> object(ProcessPropertyBag());
    auto call = [&](const char* method, std::vector<ScriptValue> args) {
        std::vector<ScriptVariant> argv = platform::scripting::ToVariants(args);
        ScriptVariant result{};
        const int32_t code =
            object.Call(method, static_cast<int32_t>(argv.size()), argv.data(), &result);
        // A direct caller owns a returned string and has to free it. The test goes by the type and
        // not by the code, since a refused SetProperty can return text together with a code other
        // than 0.
        if (result.type == kScriptString) std::free(const_cast<char*>(result.value.text));
        return code;
    };
    // Taken after the SetInt above, so that the three refused calls can be shown to add no entry.
    const std::size_t before = bag_.Count();
    // Too few arguments, too many, and a number where a string belongs all give 20.
    EXPECT_EQ(call("SetProperty", {ScriptValue::String("a")}), 20);
    EXPECT_EQ(call("SetProperty", Strings({"a", "b", "c"})), 20);
    EXPECT_EQ(call("SetProperty", {ScriptValue::String("a"), ScriptValue::Number(3)}), 20);
    EXPECT_EQ(bag_.Count(), before);  // nothing changed
    EXPECT_EQ(call("GetProperty", Strings({})), 20);
    EXPECT_EQ(call("GetProperty", {ScriptValue::Number(1)}), 20);
    // A well-formed request for a name that is not in the bag gives 57, which keeps it apart from
    // the 20 of a malformed call.
    EXPECT_EQ(call("GetProperty", Strings({"never"})), 57);
    EXPECT_EQ(call("GetProperty", Strings({"Cache/InstanceLimit"})), 0);
    EXPECT_EQ(call("SetProperty", Strings({"HTTP/Referrer", "b"})), 0);
    EXPECT_EQ(call("GetProperty", Strings({"HTTP/Referrer"})), 0);
    // A name that is no setting is not stored.
    EXPECT_EQ(call("SetProperty", Strings({"a", "b"})), 20);
    EXPECT_EQ(call("GetProperty", Strings({"a"})), 57);
    // Method names are matched with their case, so this one is as unknown as Missing.
    EXPECT_EQ(call("setproperty", Strings({"a", "b"})), 43);
    EXPECT_EQ(call("Missing", {}), 43);
}

// A number setting's value that cannot be taken, or a name that is no setting, is not
// stored: the script's result is the text naming the setting, the value and why (or the
// names near a misspelt one); a value that can is stored as the text it is.
TEST_F(WebPropertiesObject, ANumberSettingsValueThatCannotBeTakenIsRefused) {
    SetProcessPropertyBag(&bag_);
    ScriptHost::Object* object = NewObject();
    // Stores the lowest value the range allows; this "1" is what the refused calls below must
    // leave in place.
    const auto taken = host_.Call(object, "SetProperty", Strings({"HTTP/MaxSegmentKB", "1"}));
    EXPECT_EQ(taken.code, 0);
    EXPECT_FALSE(taken.value);
    // The refusals fall into groups. "1k", "abc" and the empty text are no whole numbers, and the
    // empty one also gets the default named. "-1" and twenty sevens are whole numbers but lie
    // outside 1 to 2097152, the second being too long even for 64 bits. In the last row 1024 would
    // fit, but the name ends in Kb instead of KB.
    const struct {
        const char* name;
        std::string value;
        std::string refusal;
    } cases[] = {
        {"HTTP/MaxSegmentKB", "1k",
         "HTTP/MaxSegmentKB=\"1k\" is not taken: it is no whole number of 1 to 2097152 KiB"},
        {"HTTP/MaxSegmentKB", "abc",
         "HTTP/MaxSegmentKB=\"abc\" is not taken: it is no whole number of 1 to 2097152 KiB"},
        {"HTTP/MaxSegmentKB", "-1",
         "HTTP/MaxSegmentKB=\"-1\" is not taken: it lies outside 1 to 2097152 KiB"},
        {"HTTP/MaxSegmentKB", std::string(20, '7'),
         "HTTP/MaxSegmentKB=\"" + std::string(20, '7') +
             "\" is not taken: it lies outside 1 to 2097152 KiB"},
        {"HTTP/MaxSegmentKB", "",
         "HTTP/MaxSegmentKB=\"\" is not taken: it is no whole number of 1 to 2097152 KiB (its "
         "default: 262144)"},
        {"HTTP/MaxSegmentKb", "1024",
         "\"HTTP/MaxSegmentKb\" is not taken: the importer has no setting of that name (near it: "
         "HTTP/MaxSegmentKB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        const auto refused = host_.Call(object, "SetProperty", Strings({c.name, c.value.c_str()}));
        EXPECT_EQ(refused.code, 0);  // a failing method raises nothing in the script
        ASSERT_TRUE(refused.value);
        EXPECT_EQ(refused.value->type, kScriptString);
        EXPECT_EQ(refused.value->text, c.refusal);
        std::u16string stored;
        // Reads the correctly spelt name in the misspelt case too, so a near match must not be
        // written to the setting it resembles.
        ASSERT_TRUE(bag_.GetString(u"HTTP/MaxSegmentKB", stored));
        EXPECT_EQ(stored, u"1");  // what was set before holds
    }
    std::u16string stored;
    EXPECT_FALSE(bag_.GetString(u"HTTP/MaxSegmentKb", stored));
    EXPECT_EQ(host_.Release(object), 0);
}

// An object keeps the bag it saw when it was made: one made before the importer was
// initialised answers 45 for good.
TEST_F(WebPropertiesObject, AnObjectMadeWithoutABagStaysWithoutOne) {
    // Has to come before SetProcessPropertyBag: the test rests on this object being made while
    // there is no process bag.
    ScriptHost::Object* early = NewObject();
    SetProcessPropertyBag(&bag_);
    // Stands for an object like early, but called directly so that the 45 can be seen.
    WebProperties<char> without(nullptr);
    ScriptVariant argv[2] = {};
    argv[0].type = argv[1].type = kScriptString;
    argv[0].value.text = "HTTP/Auth/TokenServer";
    argv[1].value.text = "https://127.0.0.1/";
    ScriptVariant result{};
    EXPECT_EQ(without.Call("SetProperty", 2, argv, &result), 45);
    // Passes a count of 1, so the same array serves as a call with the name alone.
    EXPECT_EQ(without.Call("GetProperty", 1, argv, &result), 45);
    // The host's result would be 0 either way, so the bag is checked instead. The late object then
    // makes the same call and succeeds, which shows that the moment of creation decides.
    host_.Call(early, "SetProperty", Strings({"HTTP/Auth/TokenServer", "x"}));
    std::u16string value;
    EXPECT_FALSE(bag_.GetString(u"HTTP/Auth/TokenServer", value));
    ScriptHost::Object* late = NewObject();
    host_.Call(late, "SetProperty", Strings({"HTTP/Auth/TokenServer", "x"}));
    EXPECT_TRUE(bag_.GetString(u"HTTP/Auth/TokenServer", value));
}

TEST_F(WebPropertiesObject, HelloWantsAString) {
    EXPECT_EQ(host_.CallFunction("ESHello", Strings({"hi"}))->code, 0);
    // Unlike a method's code, a function's code reaches the caller: 47 for a number and for a
    // missing argument.
    EXPECT_EQ(host_.CallFunction("ESHello", {ScriptValue::Number(2)})->code, 47);
    EXPECT_EQ(host_.CallFunction("ESHello", {})->code, 47);
    // An unknown function yields no result at all rather than one with an error code, so it must
    // not be dereferenced like those above.
    EXPECT_FALSE(host_.CallFunction("ESGoodbye", {}));
}

}  // namespace
