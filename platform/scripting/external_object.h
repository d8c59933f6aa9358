#pragma once
// The scripting host's external-object interface in C form: the records and function
// tables that pass between the host and a library that adds classes and functions to
// its scripts. A library exports ESInitialize, ESTerminate, ESGetVersion, ESMallocMem,
// ESFreeMem and ESClientInterface; for live objects the host hands it a server
// interface, through which the library registers its classes and keeps one pointer of
// its own per object.

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Type codes of a tagged value.
enum ScriptValueType : int32_t {
    kScriptUndefined = 0,
    kScriptBool = 1,
    kScriptNumber = 2,   // a double
    kScriptInteger = 3,  // a signed 64-bit integer
    kScriptString = 4,   // NUL-terminated UTF-8 text
    kScriptObject = 5,
    kScriptNull = 6,
};

// A value crossing the interface: 8 bytes of value, then the 32-bit type code.
struct ScriptVariant {
    union {
        double number;
        int64_t integer;
        const char* text;  // for a result: allocated with strdup, freed through ESFreeMem
        void* object;
    } value;
    int32_t type;
    int32_t reserved;
};
static_assert(sizeof(ScriptVariant) == 16, "a tagged value is 16 bytes");

// An entry of a property or method list: the name with its signature suffix ("_ss":
// two strings), an id and a description. A list ends with an all-zero entry.
struct ScriptNameEntry {
    const char* name;
    int32_t id;
    const char* description;
};

// The host's side of one live object.
struct ScriptHostObject;

// The seven callbacks of a live object, in the host's order.
struct ScriptObjectInterface {
    int32_t (*initialize)(ScriptHostObject* object);
    int32_t (*put)(ScriptHostObject* object, const char* name, ScriptVariant* value);
    int32_t (*get)(ScriptHostObject* object, const char* name, ScriptVariant* result);
    int32_t (*call)(ScriptHostObject* object, const char* name, int32_t argc, ScriptVariant* argv,
                    ScriptVariant* result);
    int32_t (*valueOf)(ScriptHostObject* object, ScriptVariant* result);
    int32_t (*toString)(ScriptHostObject* object, ScriptVariant* result);
    int32_t (*finalize)(ScriptHostObject* object);
};

// The host functions a library may call.
struct ScriptServerInterface {
    int32_t (*addClass)(void* server, const char* className, const ScriptObjectInterface* table);
    // Copies the object's class name into the buffer (at most size bytes with the NUL).
    int32_t (*getClassName)(ScriptHostObject* object, char* buffer, int32_t size);
    int32_t (*getClientData)(ScriptHostObject* object, void** data);
    int32_t (*setClientData)(ScriptHostObject* object, void* data);
    int32_t (*addProperties)(ScriptHostObject* object, const ScriptNameEntry* list);
    int32_t (*addMethods)(ScriptHostObject* object, const ScriptNameEntry* list);
};

// Result codes the host knows.
enum ScriptResult : int32_t {
    kScriptOk = 0,
    kScriptBadArgument = 20,   // wrong count or type of arguments
    kScriptNoSuchName = 43,    // no such method or class
    kScriptNotAvailable = 45,  // what the call needs does not exist
    kScriptBadType = 47,       // an argument of the wrong type
    kScriptNotFound = 57,      // no such value
    kScriptNotHandled = -36,   // the object leaves it to the host
};

// Entry types of a library.
typedef char* (*ScriptInitializeEntry)(const ScriptVariant* argv, int32_t argc);
typedef void (*ScriptTerminateEntry)();
typedef int32_t (*ScriptGetVersionEntry)();
typedef void* (*ScriptMallocEntry)(size_t bytes);
typedef void (*ScriptFreeEntry)(void* block);
typedef int32_t (*ScriptClientInterfaceEntry)(int32_t reason, ScriptServerInterface* server,
                                              void* serverHandle);
// A plain script function announced by ESInitialize.
typedef int32_t (*ScriptFunctionEntry)(ScriptVariant* argv, int32_t argc, ScriptVariant* result);

}  // extern "C"
