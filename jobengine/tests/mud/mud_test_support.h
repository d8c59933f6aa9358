#pragma once

// What the job engine's tests share: the test plug-ins loaded into this
// program's plug-in list, a temporary folder, ffmpeg-made media and job texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/core/plugin_interface.h"
#include "framework/media/parameter_set.h"
#include "framework/transport/builtin_sockets.h"
#include "jobengine/mud.h"
#include "testing/support/held.h"
#include "testing/support/test_support.h"

namespace mudtest {

// Once per program: the encoders, null and dump multiplexers, the WAV and
// caption readers and the libavformat reader; "mov", "mxf" and "hls-fmp4"
// outputs are made as the dump multiplexer, "mxfopatom" inputs (17) read
// WAV files, so that a main source needs no video file, and the H.264
// decoder (86).
inline void LoadPlugins() {
    static bool loaded = false;
    if (loaded) return;
    setenv("KELIX_TEST_PLUGIN_IDS", "53,24,122,119", 1);
    KelixDLL::IKelixPluginList* list = KelixDLL::ModulePluginList();
    QXLibrary::RegisterBuiltInSockets();
    list->SetBuiltIn(true);
    ASSERT_TRUE(list->AddFolder(KELIX_TEST_PLUGINS_DIR));
    ASSERT_TRUE(list->AddFolder(KELIX_TEST_DEMUXERS_DIR));
    ASSERT_TRUE(list->AddFolder(KELIX_TEST_LAVF_DIR));
    ASSERT_TRUE(list->AddFolder(KELIX_TEST_H264_DECODER_DIR));
    // The test decoder serves 86 itself: it stays 86 whatever the codec table.
    for (auto [from, to] : {std::pair{38, 193}, {46, 193}, {36, 193}, {17, 22}, {86, 86}})
        ASSERT_TRUE(list->AddAlias(from, to));
    loaded = true;
}

using kelix_test::Held;

// A job engine that closes its job before its last reference goes.
struct Job {
    Job() : mud(MUD::Create()), parameters(KelixParameterSet::Create()) {}
    ~Job() { mud->CloseJob(); }
    std::int32_t Initialise(const std::string& text) {
        return mud->Initialise(text.c_str(), parameters.get());
    }
    std::string Parameter(const char* name) {
        const char* text = nullptr;
        if (parameters->GetString(name, &text) < 0 || text == nullptr) return "<unset>";
        return text;
    }
    Held<MUD> mud;
    Held<IKelixAttributeSet> parameters;
};

inline std::string Input(const std::string& type, const std::string& url,
                         const std::string& more = "") {
    return "<input><type>" + type + "</type><url>" + url + "</url>" + more + "</input>";
}

inline std::string Output(const std::string& type, const std::string& url) {
    return "<output><type>" + type + "</type><url>" + url + "</url></output>";
}

inline std::string JobText(const std::string& body) {
    return "<job>" + body + "</job>";
}

inline void Shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::string Ffmpeg(const std::string& arguments) {
    return "ffmpeg -hide_banner -loglevel error -y " + arguments;
}

// A folder of media under the test's working folder (the build tree), made
// on first use and moved into place whole, so that the test processes of one
// build share it; make fills the folder it is given.
inline std::string SharedMedia(const std::string& name,
                               const std::function<void(const std::string&)>& make) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::current_path() / ("mud_media_" + name);
    if (fs::is_directory(dir)) return dir.string();
    const fs::path part =
        dir.string() + ".part" + std::to_string(std::random_device{}() & 0xFFFFFF);
    fs::create_directories(part);
    make(part.string());
    std::error_code taken;
    fs::rename(part, dir, taken);
    // Another process may have moved its copy in first.
    if (taken) fs::remove_all(part, taken);
    return dir.string();
}

}  // namespace mudtest
