/*
 * Connects a script engine's object callbacks to the process's property bag. OnModuleLoad makes a
 * factory current, and ClientInterface with reason 0 keeps the server and registers the factory's
 * classes; it has to come second, because without a current factory it registers none.
 * ObjectInitialize then has the factory create the object and stores it as the script object's
 * client data. The other object callbacks fetch it from there through ObjectOf, until
 * ObjectFinalize destroys it. The server and factory pointers are module globals that these
 * functions share.
 */
#include "importer/front/services/web_properties.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "importer/base/configuration_check.h"
#include "importer/net/number_settings.h"
#include "importer/net/property_bag.h"
#include "importer/net/setting_names.h"
#include "toolkit/utf.h"

namespace {

// A null name ends the list: addProperties and addMethods are passed no count.
const ScriptNameEntry kPropertyList[] = {{"me", 0, "Dummy JS property for testing"},
                                         {nullptr, 0, nullptr}};
// Call compares whole names with those given to AddMethod, which lack the suffix written here. A
// new method needs an entry in both places.
const ScriptNameEntry kMethodList[] = {{"SetProperty_ss", 0, "Sets a Web String Property"},
                                       {"GetProperty_s", 1, "Gets a Web Property"},
                                       {nullptr, 0, nullptr}};
constexpr const char* kClassName = "HLSWebProperties";

// The host's text values are UTF-8 (external_object.h), so they widen as UTF-8.
std::u16string Widen(const char* text) {
    // A null text widens to an empty string, since building a std::string from null is undefined.
    return TK::Utf8ToUtf16(text ? std::string(text) : "");
}

}  // namespace

template <class Ch>
WebProperties<Ch>::WebProperties(PropertyBag* bag) : bag_(bag) {
    // The handlers capture this, so the object must stay at its address: a copy's handlers would
    // still act on the first object.
    this->AddMethod("SetProperty", [this](int32_t argc, ScriptVariant* argv, ScriptVariant* r) {
        return SetProperty(argc, argv, r);
    });
    this->AddMethod("GetProperty", [this](int32_t argc, ScriptVariant* argv, ScriptVariant* r) {
        return GetProperty(argc, argv, r);
    });
}

template <class Ch>
const ScriptNameEntry* WebProperties<Ch>::Methods() {
    return kMethodList;
}

template <class Ch>
const ScriptNameEntry* WebProperties<Ch>::Properties() {
    return kPropertyList;
}

template <class Ch>
int32_t WebProperties<Ch>::OnGet(const char*, ScriptVariant* result) {
    // strdup gives the result a heap copy of its own; this object keeps no pointer to it and does
    // not free it.
    result->value.text = strdup("ThisIsMyPropery");
    result->type = kScriptString;
    return kScriptOk;
}

template <class Ch>
int32_t WebProperties<Ch>::OnPut(const char*, ScriptVariant*) {
    return kScriptOk;
}

template <class Ch>
int32_t WebProperties<Ch>::SetProperty(int32_t argc, ScriptVariant* argv, ScriptVariant* result) {
    // Numbers are not converted: a value that arrives with a type other than kScriptString is
    // refused here, without a text in the result.
    if (argc != 2 || argv == nullptr || argv[0].type != kScriptString ||
        argv[1].type != kScriptString) {
        return kScriptBadArgument;
    }
    if (bag_ == nullptr) return kScriptNotAvailable;
    const std::u16string name = Widen(argv[0].value.text);
    const std::u16string value = Widen(argv[1].value.text);
    // A name that is no setting, or a number setting's value that cannot be taken, is
    // not stored: the script is told why, naming the setting (and the value, or the names
    // near a misspelt one), and what was set before holds.
    std::string refusal = DPIPEL::ScriptSettingRefusal(name);
    // The value is checked only when the name passed, so a misspelt name is reported as such
    // whatever its value. An empty refusal means accepted.
    if (refusal.empty()) refusal = HLS::NumberSettingRefusal(name, value);
    if (!refusal.empty()) {
        // ObjectCall drops the code returned below, so this text is what tells a script of the
        // refusal.
        if (result != nullptr) {
            result->value.text = strdup(refusal.c_str());
            result->type = kScriptString;
        }
        return kScriptBadArgument;
    }
    // Number settings are stored as text too, which is why GetProperty has to read both kinds.
    bag_->SetString(name.c_str(), value.c_str());
    return kScriptOk;
}

template <class Ch>
int32_t WebProperties<Ch>::GetProperty(int32_t argc, ScriptVariant* argv, ScriptVariant* result) {
    if (argc != 1 || argv == nullptr || argv[0].type != kScriptString) return kScriptBadArgument;
    if (bag_ == nullptr) return kScriptNotAvailable;
    PropertyVariant held;
    if (!bag_->GetValue(Widen(argv[0].value.text).c_str(), held)) return kScriptNotFound;
    // A number the importer filled from its configuration file is given as its text.
    std::string value;
    if (const auto* text = std::get_if<std::u16string>(&held)) {
        value = TK::Utf16ToUtf8(*text);
    } else if (const auto* number = std::get_if<std::int32_t>(&held)) {
        // A held number 1500 is returned as the text "1500", so scripts receive a string either
        // way.
        value = std::to_string(*number);
    } else {
        return kScriptNotFound;
    }
    result->value.text = strdup(value.c_str());
    result->type = kScriptString;
    return kScriptOk;
}

// The members are defined in this source file, so other files can link only against the
// instantiations made here.
template class WebProperties<char>;

namespace ESTK {

namespace {

ESTKFactoryI* g_ownedFactory = nullptr;
// The factory the callbacks use. It may be one passed to SetCurrentFactory, which is not deleted
// here; only g_ownedFactory is.
ESTKFactoryI* g_currentFactory = nullptr;
ScriptServerInterface* g_server = nullptr;

// Memory comes from malloc with placement new because ObjectFinalize runs the destructor itself
// and then calls free. Change the two together.
ESTKClientInterface* CreateWebProperties() {
    void* memory = std::malloc(sizeof(WebProperties<char>));
    if (memory == nullptr) return nullptr;
    return new (memory) WebProperties<char>(ProcessPropertyBag());
}

ESTKClientInterface* ObjectOf(ScriptHostObject* object) {
    void* data = nullptr;
    if (g_server == nullptr || g_server->getClientData(object, &data) != kScriptOk) return nullptr;
    return static_cast<ESTKClientInterface*>(data);
}

int32_t ObjectInitialize(ScriptHostObject* object) {
    if (g_server == nullptr || g_currentFactory == nullptr) return kScriptNoSuchName;
    // The zeroed buffer reads as an empty name if nothing is written to it, and ESTK_Factory has
    // no class of that name.
    char className[128] = {};
    g_server->getClassName(object, className, sizeof className);
    const ScriptNameEntry* properties = nullptr;
    const ScriptNameEntry* methods = nullptr;
    ESTKClientInterface* created = g_currentFactory->Create(className, &properties, &methods);
    if (created == nullptr) return kScriptNoSuchName;
    // Stored as an ESTKClientInterface pointer, the very type that ObjectOf casts the void pointer
    // back to.
    g_server->setClientData(object, created);
    g_server->addProperties(object, properties);
    g_server->addMethods(object, methods);
    return kScriptOk;
}

int32_t ObjectPut(ScriptHostObject* object, const char* name, ScriptVariant* value) {
    ESTKClientInterface* o = ObjectOf(object);
    return o ? o->Put(name, value) : kScriptNotAvailable;
}

int32_t ObjectGet(ScriptHostObject* object, const char* name, ScriptVariant* result) {
    ESTKClientInterface* o = ObjectOf(object);
    return o ? o->Get(name, result) : kScriptNotAvailable;
}

// An unknown method name or an object without client data also ends in kScriptOk, with the result
// untouched.
int32_t ObjectCall(ScriptHostObject* object, const char* name, int32_t argc, ScriptVariant* argv,
                   ScriptVariant* result) {
    // A failing method raises nothing in the script: it leaves the result alone, or, for a
    // setting's value refused, the text of why.
    if (ESTKClientInterface* o = ObjectOf(object)) o->Call(name, argc, argv, result);
    return kScriptOk;
}

int32_t ObjectValueOf(ScriptHostObject* object, ScriptVariant* result) {
    ESTKClientInterface* o = ObjectOf(object);
    return o ? o->ValueOf(result) : kScriptNotHandled;
}

int32_t ObjectToString(ScriptHostObject* object, ScriptVariant* result) {
    ESTKClientInterface* o = ObjectOf(object);
    return o ? o->ToString(result) : kScriptNotHandled;
}

// Clearing the client data makes a second call find no object and do nothing, so the memory is not
// freed twice.
int32_t ObjectFinalize(ScriptHostObject* object) {
    if (ESTKClientInterface* o = ObjectOf(object)) {
        o->~ESTKClientInterface();
        std::free(o);
        g_server->setClientData(object, nullptr);
    }
    return kScriptOk;
}

// The entries are positional and must follow the member order of ScriptObjectInterface.
const ScriptObjectInterface kObjectTable = {&ObjectInitialize, &ObjectPut,     &ObjectGet,
                                            &ObjectCall,       &ObjectValueOf, &ObjectToString,
                                            &ObjectFinalize};

const ESTKFactoryI::ClassEntry kClasses[] = {{kClassName, &kObjectTable, &CreateWebProperties}};

}  // namespace

template <class Ch>
const ESTKFactoryI::ClassEntry* ESTK_Factory<Ch>::Classes(int32_t* count) {
    // Must match the number of entries in kClasses, as ClientInterface indexes the array up to
    // this count.
    if (count) *count = 1;
    return kClasses;
}

template <class Ch>
ESTKClientInterface* ESTK_Factory<Ch>::Create(const char* className,
                                                const ScriptNameEntry** properties,
                                                const ScriptNameEntry** methods) {
    // The match is exact, case included; on failure the two output lists are left as they were.
    if (className == nullptr || std::strcmp(className, kClassName) != 0) return nullptr;
    ESTKClientInterface* object = CreateWebProperties();
    if (object == nullptr) return nullptr;
    if (properties) *properties = object->Properties();
    if (methods) *methods = object->Methods();
    return object;
}

template class ESTK_Factory<char>;

char* Initialize() {
    // Static, so the returned pointer stays valid after the call.
    static char signatures[] = "ESHello_s";
    return signatures;
}

int32_t ClientInterface(int32_t reason, ScriptServerInterface* server, void* serverHandle) {
    if (reason != 0) return kScriptOk;
    g_server = server;
    if (g_currentFactory != nullptr && server != nullptr) {
        int32_t count = 0;
        const ESTKFactoryI::ClassEntry* classes = g_currentFactory->Classes(&count);
        for (int32_t i = 0; i < count; ++i) {
            server->addClass(serverHandle, classes[i].name, classes[i].table);
        }
    }
    return kScriptOk;
}

int32_t Hello(ScriptVariant* argv, int32_t argc, ScriptVariant*) {
    return argc >= 1 && argv != nullptr && argv[0].type == kScriptString ? kScriptOk
                                                                         : kScriptBadType;
}

// The caller keeps ownership. With null, no class is registered and ObjectInitialize answers
// kScriptNoSuchName.
void SetCurrentFactory(ESTKFactoryI* factory) {
    g_currentFactory = factory;
}

void OnModuleLoad() {
    if (g_ownedFactory == nullptr) g_ownedFactory = new ESTK_Factory<char>();
    g_currentFactory = g_ownedFactory;
}

void OnModuleUnload() {
    // Compared before the delete, so that no dangling pointer stays current while a factory set
    // from elsewhere is kept.
    if (g_currentFactory == g_ownedFactory) g_currentFactory = nullptr;
    delete g_ownedFactory;
    g_ownedFactory = nullptr;
    g_server = nullptr;
}

}  // namespace ESTK
