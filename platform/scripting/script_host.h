#pragma once
// A scripting host for tests and host programs: loads an external-object library,
// registers its classes through the server interface, creates objects of them, calls
// their methods and its plain functions as a script would, and frees what the library
// hands out through the library's own ESFreeMem.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/module_loader.h"
#include "platform/scripting/external_object.h"

namespace platform::scripting {

// A value as a script sees it.
struct ScriptValue {
    int32_t type = kScriptUndefined;
    std::string text;
    double number = 0;

    static ScriptValue String(std::string t) { return {kScriptString, std::move(t), 0}; }
    static ScriptValue Number(double n) { return {kScriptNumber, {}, n}; }
};

// Script values as tagged records; the texts stay owned by the values.
std::vector<ScriptVariant> ToVariants(const std::vector<ScriptValue>& values);

class ScriptHost {
public:
    ScriptHost();
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // The entries of a library, found by name in a loaded module or given directly.
    struct Library {
        ScriptInitializeEntry initialize = nullptr;
        ScriptTerminateEntry terminate = nullptr;
        ScriptGetVersionEntry getVersion = nullptr;
        ScriptFreeEntry freeMem = nullptr;
        ScriptClientInterfaceEntry clientInterface = nullptr;
        std::map<std::string, ScriptFunctionEntry> functions;  // when not loaded from a module
    };

    // Loads the library, calls ESInitialize and ESClientInterface (reason 0). False when
    // the library or one of its required entries is missing.
    bool Load(const std::string& path);
    // The same for entries this process holds itself.
    bool Attach(const Library& library);
    // ESInitialize's answer: the announced function signatures ("ESHello_s").
    const std::string& Signatures() const { return signatures_; }
    int32_t Version() const { return version_; }
    bool HasClass(const std::string& name) const { return classes_.count(name) != 0; }

    struct Object;
    // Creates an object of a registered class name (or any name, to see the library
    // refuse it): the object and the result of its initialise callback.
    int32_t Create(const std::string& className, Object** out);
    // Finalises and forgets the object.
    int32_t Release(Object* object);
    // Finalises every object still alive.
    void ReleaseAll();

    // What the library answered and the value the script receives (none when the
    // result record was left untouched).
    struct Outcome {
        int32_t code = 0;
        std::optional<ScriptValue> value;
    };
    Outcome Call(Object* object, const std::string& method, const std::vector<ScriptValue>& args);
    Outcome Get(Object* object, const std::string& property);
    Outcome Put(Object* object, const std::string& property, const ScriptValue& value);
    Outcome ValueOf(Object* object);
    Outcome ToString(Object* object);
    // A plain function the library exports by name.
    std::optional<Outcome> CallFunction(const std::string& name,
                                        const std::vector<ScriptValue>& args);

    // The names an object registered: properties and methods.
    static std::vector<ScriptNameEntry> Properties(const Object* object);
    static std::vector<ScriptNameEntry> Methods(const Object* object);

private:
    Outcome Finish(int32_t code, ScriptVariant& result);

    platform::ModuleHandle module_ = nullptr;
    Library library_;
    std::string signatures_;
    int32_t version_ = 0;
    std::map<std::string, const ScriptObjectInterface*> classes_;
    std::vector<std::unique_ptr<Object>> objects_;
};

}  // namespace platform::scripting
