/*
 * Plays the script engine's part towards an external-object library: it checks the entry points,
 * lets the library register classes through kServer, then drives objects through the callback
 * table they were created with. Attach passes the address of classes_ as the server handle;
 * AddClass writes into that map and Create searches it. Results go through Finish, which copies
 * the value out and gives string memory back to the library. Objects must be finalised before the
 * library is terminated, and that must happen before its module is unloaded, since the callbacks
 * are the library's code.
 */
#include "platform/scripting/script_host.h"

#include <cstring>

namespace platform::scripting {

// State that lasts between callbacks. The ScriptHostObject handed to the library is a short-lived
// stack record pointing here, so a library keeps its own data through clientData, not by holding
// on to the handle.
struct ScriptHost::Object {
    ScriptHost* host = nullptr;
    std::string className;
    const ScriptObjectInterface* table = nullptr;
    void* clientData = nullptr;
    std::vector<ScriptNameEntry> properties;
    std::vector<ScriptNameEntry> methods;
};

}  // namespace platform::scripting

// The host's object record as the library sees it.
struct ScriptHostObject {
    platform::scripting::ScriptHost::Object* object;
};

namespace platform::scripting {

namespace {

ScriptHost::Object* Of(ScriptHostObject* handle) {
    return handle ? handle->object : nullptr;
}

// Stops at the first null name, or after 1024 entries if no terminator turns up; a null list gives
// an empty one. The records are copied but not their texts, so name and description still point at
// the library's strings.
std::vector<ScriptNameEntry> CopyList(const ScriptNameEntry* list) {
    std::vector<ScriptNameEntry> out;
    for (int i = 0; list != nullptr && list[i].name != nullptr && i < 1024; ++i) {
        out.push_back(list[i]);
    }
    return out;
}

// server is the classes_ map from Attach, so the cast must follow any change to that member's
// type. Registering a name again replaces its table.
int32_t AddClass(void* server, const char* name, const ScriptObjectInterface* table) {
    if (server == nullptr || name == nullptr || table == nullptr) return kScriptBadArgument;
    auto* classes = static_cast<std::map<std::string, const ScriptObjectInterface*>*>(server);
    (*classes)[name] = table;
    return kScriptOk;
}

int32_t GetClassName(ScriptHostObject* handle, char* buffer, int32_t size) {
    ScriptHost::Object* o = Of(handle);
    if (o == nullptr || buffer == nullptr || size <= 0) return kScriptBadArgument;
    // One byte is kept for the NUL: a 6-character name in a 4-byte buffer is cut to 3. size is
    // above 0 here, so size - 1 cannot wrap.
    const std::size_t n = std::min<std::size_t>(o->className.size(), size - 1);
    std::memcpy(buffer, o->className.data(), n);
    buffer[n] = '\0';
    return kScriptOk;
}

int32_t GetClientData(ScriptHostObject* handle, void** data) {
    ScriptHost::Object* o = Of(handle);
    if (o == nullptr || data == nullptr) return kScriptBadArgument;
    *data = o->clientData;
    return kScriptOk;
}

int32_t SetClientData(ScriptHostObject* handle, void* data) {
    ScriptHost::Object* o = Of(handle);
    if (o == nullptr) return kScriptBadArgument;
    o->clientData = data;
    return kScriptOk;
}

int32_t AddProperties(ScriptHostObject* handle, const ScriptNameEntry* list) {
    ScriptHost::Object* o = Of(handle);
    if (o == nullptr) return kScriptBadArgument;
    o->properties = CopyList(list);
    return kScriptOk;
}

int32_t AddMethods(ScriptHostObject* handle, const ScriptNameEntry* list) {
    ScriptHost::Object* o = Of(handle);
    if (o == nullptr) return kScriptBadArgument;
    o->methods = CopyList(list);
    return kScriptOk;
}

// Filled by position, so the order must match ScriptServerInterface. The last two share a type,
// and the compiler would accept them swapped.
ScriptServerInterface kServer = {&AddClass,      &GetClassName,  &GetClientData,
                                 &SetClientData, &AddProperties, &AddMethods};

}  // namespace

std::vector<ScriptVariant> ToVariants(const std::vector<ScriptValue>& values) {
    std::vector<ScriptVariant> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[i].type = values[i].type;
        if (values[i].type == kScriptString) {
            out[i].value.text = values[i].text.c_str();
        } else {
            out[i].value.number = values[i].number;
        }
    }
    return out;
}

ScriptHost::ScriptHost() = default;

ScriptHost::~ScriptHost() {
    ReleaseAll();
    // When Attach refused the entries, library_ is still empty and this step is skipped, but a
    // module that did load is still unloaded.
    if (library_.terminate) library_.terminate();
    if (module_) platform::FreeModule(module_);
}

bool ScriptHost::Load(const std::string& path) {
    module_ = platform::LoadModule(path.c_str());
    if (module_ == nullptr) return false;
    auto symbol = [this](const char* name) { return platform::ModuleSymbol(module_, name); };
    Library library;
    library.initialize = reinterpret_cast<ScriptInitializeEntry>(symbol("ESInitialize"));
    library.getVersion = reinterpret_cast<ScriptGetVersionEntry>(symbol("ESGetVersion"));
    library.clientInterface =
        reinterpret_cast<ScriptClientInterfaceEntry>(symbol("ESClientInterface"));
    library.freeMem = reinterpret_cast<ScriptFreeEntry>(symbol("ESFreeMem"));
    library.terminate = reinterpret_cast<ScriptTerminateEntry>(symbol("ESTerminate"));
    return Attach(library);
}

bool ScriptHost::Attach(const Library& library) {
    if (!library.initialize || !library.getVersion || !library.clientInterface ||
        !library.freeMem || !library.terminate) {
        return false;
    }
    // From here on the destructor calls terminate, even if clientInterface below reports a
    // failure.
    library_ = library;
    // The announced signatures are the library's own text; it is not handed back.
    if (const char* signatures = library_.initialize(nullptr, 0)) signatures_ = signatures;
    version_ = library_.getVersion();
    return library_.clientInterface(0, &kServer, &classes_) == kScriptOk;
}

int32_t ScriptHost::Create(const std::string& className, Object** out) {
    *out = nullptr;
    // The map is sorted by name, so the fallback below is the alphabetically first class, not the
    // first registered. The object keeps the requested name, which GetClassName then shows to the
    // library.
    auto found = classes_.find(className);
    // An unknown class name still reaches the library through the first class's
    // table, as a script naming a class the library does not make would.
    const ScriptObjectInterface* table =
        found != classes_.end() ? found->second
                                : (classes_.empty() ? nullptr : classes_.begin()->second);
    if (table == nullptr) return kScriptNoSuchName;
    auto object = std::make_unique<Object>();
    object->host = this;
    object->className = className;
    object->table = table;
    ScriptHostObject handle{object.get()};
    const int32_t code = table->initialize(&handle);
    // A refused object is dropped without a finalize call and *out stays null.
    if (code != kScriptOk) return code;
    *out = object.get();
    objects_.push_back(std::move(object));
    return code;
}

// Newest first. Release erases the entry whatever finalize answers, so the loop ends even when a
// library reports errors.
void ScriptHost::ReleaseAll() {
    while (!objects_.empty()) Release(objects_.back().get());
}

// Compares addresses before touching the object, so a pointer that is not in the list gives
// kScriptBadArgument without being read. The erase comes after finalize, so that callback can
// still reach clientData.
int32_t ScriptHost::Release(Object* object) {
    for (auto it = objects_.begin(); it != objects_.end(); ++it) {
        if (it->get() != object) continue;
        ScriptHostObject handle{object};
        const int32_t code = object->table->finalize(&handle);
        objects_.erase(it);
        return code;
    }
    return kScriptBadArgument;
}

// The value is taken whatever the code, so a string returned along with an error is freed too. A
// string record with a null pointer becomes an empty string value and nothing is freed.
ScriptHost::Outcome ScriptHost::Finish(int32_t code, ScriptVariant& result) {
    Outcome outcome;
    outcome.code = code;
    if (result.type == kScriptString && result.value.text != nullptr) {
        outcome.value = ScriptValue::String(result.value.text);
        library_.freeMem(const_cast<char*>(result.value.text));
    } else if (result.type != kScriptUndefined) {
        outcome.value = ScriptValue{result.type, {}, result.value.number};
    }
    return outcome;
}

ScriptHost::Outcome ScriptHost::Call(Object* object, const std::string& method,
                                     const std::vector<ScriptValue>& args) {
    std::vector<ScriptVariant> argv = ToVariants(args);
    // Zeroed, so its type starts as kScriptUndefined; if the callback leaves it alone, Finish
    // reports no value.
    ScriptVariant result{};
    ScriptHostObject handle{object};
    const int32_t code = object->table->call(
        &handle, method.c_str(), static_cast<int32_t>(argv.size()), argv.data(), &result);
    return Finish(code, result);
}

ScriptHost::Outcome ScriptHost::Get(Object* object, const std::string& property) {
    ScriptVariant result{};
    ScriptHostObject handle{object};
    // Finish takes result by reference, so it reads the record after the callback has filled it.
    return Finish(object->table->get(&handle, property.c_str(), &result), result);
}

ScriptHost::Outcome ScriptHost::Put(Object* object, const std::string& property,
                                    const ScriptValue& value) {
    std::vector<ScriptVariant> argv = ToVariants({value});
    // put takes no result record, so this stays undefined and the Outcome carries just the code.
    ScriptVariant result{};
    ScriptHostObject handle{object};
    return Finish(object->table->put(&handle, property.c_str(), argv.data()), result);
}

ScriptHost::Outcome ScriptHost::ValueOf(Object* object) {
    ScriptVariant result{};
    ScriptHostObject handle{object};
    return Finish(object->table->valueOf(&handle, &result), result);
}

ScriptHost::Outcome ScriptHost::ToString(Object* object) {
    ScriptVariant result{};
    ScriptHostObject handle{object};
    return Finish(object->table->toString(&handle, &result), result);
}

// A loaded module is searched by export name; the functions map is used when there is no module.
// nullopt means that no such function exists, unlike a function that ran and returned an error
// code.
std::optional<ScriptHost::Outcome> ScriptHost::CallFunction(const std::string& name,
                                                            const std::vector<ScriptValue>& args) {
    ScriptFunctionEntry entry = nullptr;
    if (module_ != nullptr) {
        entry =
            reinterpret_cast<ScriptFunctionEntry>(platform::ModuleSymbol(module_, name.c_str()));
    } else if (auto found = library_.functions.find(name); found != library_.functions.end()) {
        entry = found->second;
    }
    if (entry == nullptr) return std::nullopt;
    std::vector<ScriptVariant> argv = ToVariants(args);
    ScriptVariant result{};
    const int32_t code = entry(argv.data(), static_cast<int32_t>(argv.size()), &result);
    return Finish(code, result);
}

// Returned by value, so the list survives Release of the object, though its text pointers still
// lead to the strings the library supplied.
std::vector<ScriptNameEntry> ScriptHost::Properties(const Object* object) {
    return object->properties;
}

std::vector<ScriptNameEntry> ScriptHost::Methods(const Object* object) {
    return object->methods;
}

}  // namespace platform::scripting
