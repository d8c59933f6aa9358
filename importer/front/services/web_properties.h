#pragma once
// The scripting class "HLSWebProperties": scripts write and read string properties of
// the process's property bag through its methods SetProperty and GetProperty (a number
// setting's value that cannot be taken is refused, its reason the result). The
// library side of the external-object interface (the factory, the object callbacks and
// the entries that the module exports by name) sits here; the module's export file only
// forwards to it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/scripting/external_object.h"

class PropertyBag;

// The interface of a scriptable object.
class ESTKClientInterface {
public:
    virtual ~ESTKClientInterface() = default;
    virtual const ScriptNameEntry* Methods() = 0;
    virtual const ScriptNameEntry* Properties() = 0;
    virtual int32_t Call(const char* name, int32_t argc, ScriptVariant* argv,
                         ScriptVariant* result) = 0;
    virtual int32_t Get(const char* name, ScriptVariant* result) = 0;
    virtual int32_t Put(const char* name, ScriptVariant* value) = 0;
    virtual int32_t ValueOf(ScriptVariant* result) = 0;
    virtual int32_t ToString(ScriptVariant* result) = 0;
};

// Methods by name, looked up in the order they were added.
template <class Derived>
class ESTKBase : public ESTKClientInterface {
public:
    using Method = std::function<int32_t(int32_t, ScriptVariant*, ScriptVariant*)>;

    int32_t Call(const char* name, int32_t argc, ScriptVariant* argv,
                 ScriptVariant* result) override {
        for (const auto& [methodName, method] : methods_) {
            if (methodName == name) return method(argc, argv, result);
        }
        return kScriptNoSuchName;
    }
    int32_t Get(const char* name, ScriptVariant* result) override { return OnGet(name, result); }
    int32_t Put(const char* name, ScriptVariant* value) override { return OnPut(name, value); }
    int32_t ValueOf(ScriptVariant*) override { return kScriptNotHandled; }
    int32_t ToString(ScriptVariant*) override { return kScriptNotHandled; }
    virtual int32_t OnGet(const char* name, ScriptVariant* result) = 0;
    virtual int32_t OnPut(const char* name, ScriptVariant* value) = 0;

protected:
    void AddMethod(const char* name, Method method) {
        methods_.emplace_back(name, std::move(method));
    }

private:
    std::vector<std::pair<std::string, Method>> methods_;
};

template <class Ch>
class WebProperties final : public ESTKBase<WebProperties<Ch>> {
public:
    explicit WebProperties(PropertyBag* bag);

    const ScriptNameEntry* Methods() override;
    const ScriptNameEntry* Properties() override;
    // Every property of the object reads as the same fixed text; writes are ignored.
    int32_t OnGet(const char* name, ScriptVariant* result) override;
    int32_t OnPut(const char* name, ScriptVariant* value) override;

    PropertyBag* Bag() const { return bag_; }

private:
    int32_t SetProperty(int32_t argc, ScriptVariant* argv, ScriptVariant* result);
    int32_t GetProperty(int32_t argc, ScriptVariant* argv, ScriptVariant* result);

    PropertyBag* bag_;
};

// The factory of the library's classes.
class ESTKFactoryI {
public:
    struct ClassEntry {
        const char* name;
        const ScriptObjectInterface* table;
        ESTKClientInterface* (*creator)();
    };
    virtual ~ESTKFactoryI() = default;
    virtual const ClassEntry* Classes(int32_t* count) = 0;
    virtual ESTKClientInterface* Create(const char* className, const ScriptNameEntry** properties,
                                         const ScriptNameEntry** methods) = 0;
};

namespace ESTK {

template <class Ch>
class ESTK_Factory final : public ESTKFactoryI {
public:
    const ClassEntry* Classes(int32_t* count) override;
    ESTKClientInterface* Create(const char* className, const ScriptNameEntry** properties,
                                 const ScriptNameEntry** methods) override;
};

// What the module's exported entries do.
char* Initialize();
int32_t ClientInterface(int32_t reason, ScriptServerInterface* server, void* serverHandle);
int32_t Hello(ScriptVariant* argv, int32_t argc, ScriptVariant* result);
void SetCurrentFactory(ESTKFactoryI* factory);
// Module load and unload: the owned factory is made and becomes the current one.
void OnModuleLoad();
void OnModuleUnload();

}  // namespace ESTK
