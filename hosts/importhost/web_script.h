#pragma once
// importhost's part as a script of the host: --set NAME=VALUE and --clear NAME write the
// importer's web properties through an "HLSWebProperties" object, before the open or,
// after --after S, S seconds into the run. Values are never printed: they may be tokens.
// --clear gives a setting the value it had when the importer started (the one its
// configuration file ingestor.xml gives it, as HTTP/Referrer and Pipeline/ActiveUpdate), else
// a number setting its default (an empty text is no number) and a text setting none.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/scripting/script_host.h"

namespace importhost {

class WebScript {
public:
    WebScript() = default;
    ~WebScript();
    WebScript(const WebScript&) = delete;
    WebScript& operator=(const WebScript&) = delete;

    // Takes --set, --clear or --after at argv[i] (and its value, advancing i); false when
    // argv[i] is none of them. error is set when the option is malformed.
    bool TakeOption(int argc, char** argv, int& i, std::string& error);
    bool Empty() const { return actions_.empty(); }
    // Every action, timed ones too, checked as the importer checks it (the name, and a
    // number setting's value) before anything is opened: false, with each refusal told on
    // stderr, when one would be refused.
    bool Check() const;
    // The value a --set at the start gives NAME (the last one), or "" when none does.
    std::string StartValue(const std::string& name) const;

    // Loads the importer module as the scripting host does and makes one object.
    bool Attach(const std::string& modulePath, std::string& error);
    // The actions due at the start, then a thread for the timed ones; false (no thread)
    // when the importer refused a value due at the start (told on stderr, naming it).
    bool Start();
    // Ends the timed thread (actions not yet due are dropped) and lets the object go.
    void Stop();
    // How many actions have been applied so far (a test waits for them).
    std::size_t Applied() const { return applied_.load(); }

private:
    struct Action {
        double at = 0;
        std::string name;
        std::string value;  // "" clears
        bool clear = false;
    };
    // False when the importer refused the value (told on stderr); a refused timed value
    // leaves the run going with what the setting held.
    bool Apply(const Action& action);
    void RunTimed();
    // The text --clear NAME sends.
    std::string ClearedValue(const std::string& name) const;

    std::vector<Action> actions_;
    // The values the importer held, before any action, for the names cleared.
    std::map<std::string, std::string> started_with_;
    double after_ = 0;
    std::unique_ptr<platform::scripting::ScriptHost> host_;
    platform::scripting::ScriptHost::Object* object_ = nullptr;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread timed_;
    std::atomic<std::size_t> applied_{0};
};

// `importhost hook setup|version`: messages 1 and 3 of the module's plug-in manager hook.
int RunHook(const std::string& modulePath, const std::string& what);

}  // namespace importhost
