/*
 * Collects setting changes from the command line and plays them against a scripting object in a
 * loaded module, some at once and some after a delay. TakeOption fills actions_, Check tests them
 * without needing the module, and Attach creates the object that Apply calls. Start applies the
 * actions due at time 0 on the caller's thread, then hands the later ones to a thread that Stop
 * ends. Attach has to come before Start, since Apply does nothing without an object. RunHook
 * stands apart: it loads a module, calls its hook once or twice and unloads it.
 */
#include "hosts/importhost/web_script.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "importer/base/configuration_check.h"
#include "importer/front/services/manager_hook.h"
#include "importer/net/number_settings.h"
#include "importer/net/setting_names.h"
#include "platform/os/module_loader.h"
#include "toolkit/utf.h"

namespace importhost {

using platform::scripting::ScriptHost;
using platform::scripting::ScriptValue;

WebScript::~WebScript() {
    Stop();
}

// False means the argument is not one of these options and i is unchanged. True means it was
// recognised, even when it was malformed, so the caller has to look at error as well. On success i
// is left on the option's value.
bool WebScript::TakeOption(int argc, char** argv, int& i, std::string& error) {
    const std::string arg = argv[i];
    if (arg != "--set" && arg != "--clear" && arg != "--after") return false;
    if (i + 1 >= argc) {
        error = arg + " needs a value";
        return true;
    }
    const std::string value = argv[++i];
    if (arg == "--after") {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != 0 || seconds < 0) {
            error = "--after needs a number of seconds";
        } else {
            // Holds for the options that follow until the next --after: "--set A=1 --after 2 --set
            // B=2 --clear A" sets A at 0, then sets B and clears A at 2.
            after_ = seconds;
        }
    } else if (arg == "--clear") {
        actions_.push_back({after_, value, "", true});
    } else {
        // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c". "A=" is
        // taken with an empty value, while "=b" is refused for having no name.
        const std::size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "--set needs NAME=VALUE";
        } else {
            actions_.push_back({after_, value.substr(0, eq), value.substr(eq + 1), false});
        }
    }
    return true;
}

std::string WebScript::StartValue(const std::string& name) const {
    std::string value;
    // No early exit: the last action at time 0 for the name wins. A clear and no action at all
    // both give an empty string.
    for (const Action& action : actions_)
        if (action.at == 0 && action.name == name) value = action.clear ? "" : action.value;
    return value;
}

namespace {

// A time as the script's lines give it: "1", "0.5".
std::string Seconds(double at) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", at);
    return text;
}

}  // namespace

// The value read by Attach comes first, then the number setting's fallback, then an empty string
// for a name that has neither.
std::string WebScript::ClearedValue(const std::string& name) const {
    const auto held = started_with_.find(name);
    if (held != started_with_.end()) return held->second;
    const HLS::NumberSetting* setting = HLS::FindNumberSetting(TK::Utf8ToUtf16(name));
    return setting != nullptr ? std::to_string(setting->fallback) : std::string();
}

bool WebScript::Check() const {
    bool taken = true;
    for (const Action& action : actions_) {
        const std::u16string name = TK::Utf8ToUtf16(action.name);
        std::string refusal = DPIPEL::ScriptSettingRefusal(name);
        // A clear carries no value of its own, so only its name is checked.
        if (refusal.empty() && !action.clear)
            refusal = HLS::NumberSettingRefusal(name, TK::Utf8ToUtf16(action.value));
        if (refusal.empty()) continue;
        std::fprintf(stderr, "importhost: %s%s %s\n",
                     action.at > 0 ? ("--after " + Seconds(action.at) + " ").c_str() : "",
                     action.clear ? "--clear" : "--set", refusal.c_str());
        taken = false;
    }
    std::fflush(stderr);
    return taken;
}

bool WebScript::Attach(const std::string& modulePath, std::string& error) {
    host_ = std::make_unique<ScriptHost>();
    if (!host_->Load(modulePath)) {
        error = "the module is no scripting library: " + platform::LastModuleError();
        return false;
    }
    if (host_->Create("HLSWebProperties", &object_) != kScriptOk || object_ == nullptr) {
        error = "no HLSWebProperties object";
        return false;
    }
    // What a clear gives back: the value the importer started with (its configuration
    // file's), read before any action changes it.
    for (const Action& action : actions_) {
        // Only names that some action clears are read, and a name already held is not asked for
        // again.
        if (!action.clear || started_with_.count(action.name) != 0) continue;
        const auto held =
            host_->Call(object_, "GetProperty", {ScriptValue::String(action.name)});
        // A name whose answer is not a string stays out of the map, so ClearedValue goes on to the
        // fallback for it.
        if (held.value && held.value->type == kScriptString)
            started_with_[action.name] = held.value->text;
    }
    return true;
}

bool WebScript::Apply(const Action& action) {
    if (object_ == nullptr) return true;
    const std::string value = action.clear ? ClearedValue(action.name) : action.value;
    const auto outcome = host_->Call(
        object_, "SetProperty", {ScriptValue::String(action.name), ScriptValue::String(value)});
    // The importer answers a value it does not take with why (it names the setting and
    // the value): told, and the setting keeps what it held.
    if (outcome.value && outcome.value->type == kScriptString) {
        std::fprintf(stderr, "importhost: --set %s\n", outcome.value->text.c_str());
        std::fflush(stderr);
        return false;
    }
    std::printf("script at=%gs %s %s\n", action.at, action.clear ? "clear" : "set",
                action.name.c_str());
    std::fflush(stdout);
    ++applied_;
    return true;
}

bool WebScript::Start() {
    bool timed = false;
    bool taken = true;
    for (const Action& a : actions_) {
        if (a.at <= 0) {
            // Apply stands before taken so that a refusal does not short-circuit the remaining
            // time 0 actions.
            taken = Apply(a) && taken;
        } else {
            timed = true;
        }
    }
    // One refusal at time 0 keeps all timed actions from running; those already applied stay
    // applied.
    if (timed && taken) timed_ = std::thread([this] { RunTimed(); });
    return taken;
}

void WebScript::RunTimed() {
    // Every delay counts from this one moment, so actions at 2 and 5 run 3 s apart. They go in
    // list order: an action at 2 listed after one at 5 runs right after it, its time being already
    // past.
    const auto start = std::chrono::steady_clock::now();
    for (const Action& a : actions_) {
        if (a.at <= 0) continue;
        std::unique_lock<std::mutex> hold(lock_);
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(a.at));
        if (wake_.wait_until(hold, due, [this] { return stopping_; })) return;
        // Apply runs without the lock, so Stop can set stopping_ during a script call. Its join
        // still waits for that call to return.
        hold.unlock();
        Apply(a);
    }
}

// The thread is joined before the object is released because RunTimed uses both object_ and host_.
// The object goes before the host, through which it is released. A second call, such as the
// destructor's after an explicit Stop, finds nothing left to do.
void WebScript::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (timed_.joinable()) timed_.join();
    if (host_ && object_ != nullptr) host_->Release(object_);
    object_ = nullptr;
    host_.reset();
}

// Returns 0 when the hook answers 0, 1 when loading, finding or calling it fails, and 2 for an
// unknown word, which is noticed only after the module has loaded.
int RunHook(const std::string& modulePath, const std::string& what) {
    platform::ModuleHandle module = platform::LoadModule(modulePath.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "importhost: cannot load %s: %s\n", modulePath.c_str(),
                     platform::LastModuleError().c_str());
        return 1;
    }
    using Hook = std::int32_t (*)(std::int32_t, void*, std::size_t);
    auto hook = reinterpret_cast<Hook>(platform::ModuleSymbol(module, "ManagerMessageHook"));
    int rc = 1;
    if (hook == nullptr) {
        std::fprintf(stderr, "importhost: %s has no ManagerMessageHook\n", modulePath.c_str());
    } else if (what == "version") {
        char text[64] = {};
        const std::int32_t result = hook(3, text, sizeof text);
        std::printf("hook version result=%d text=%s\n", result, text);
        rc = result == 0 ? 0 : 1;
    } else if (what == "setup") {
        std::int32_t error = 0, status = 0;
        // The first call passes no buffer and serves to learn the size; the second passes a buffer
        // of that size. Only the second result decides the return code.
        PRIM::ConfigurationRequest ask{nullptr, 0, &error, &status};
        std::int32_t result = hook(1, &ask, 0);
        std::printf("hook setup result=%d status=%d error=%d size=%zu\n", result, status, error,
                    ask.size);
        // At least one zeroed byte, so path prints as an empty string when the size came back as
        // 0.
        std::vector<char> path(ask.size == 0 ? 1 : ask.size);
        PRIM::ConfigurationRequest write{path.data(), path.size(), &error, &status};
        result = hook(1, &write, 0);
        std::printf("hook setup result=%d status=%d error=%d path=%s\n", result, status, error,
                    path.data());
        rc = result == 0 ? 0 : 1;
    } else {
        std::fprintf(stderr, "importhost: hook setup|version\n");
        rc = 2;
    }
    std::fflush(stdout);
    platform::FreeModule(module);
    return rc;
}

}  // namespace importhost
