// Built with AddressSanitizer: loads an importer module, runs a clip through
// its selectors (when a server-URL file is given), shuts it down and unloads
// it. Fails when a thread is left, the module stays loaded (when asked to
// check), the suites are unbalanced, or the sanitizer finds a fault or a leak
// (checked after shutdown, before the unload).
//   unload_check MODULE [--unloads] [ZSU]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <sanitizer/lsan_interface.h>

#include "platform/hostsdk/import_host.h"
#include "platform/os/module_loader.h"

namespace {

size_t Threads() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists() ? 1 : 0;
    return n;
}

int Fail(const char* what) {
    std::fprintf(stderr, "unload_check: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Fail("usage: unload_check MODULE [--unloads] [ZSU]");
    const std::string module = argv[1];
    bool unloads = false;
    std::string zsu;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unloads") == 0) {
            unloads = true;
        } else {
            zsu = argv[i];
        }
    }
    hostsdk::ImportHost& host = hostsdk::ImportHost::Reset();
    const size_t before = Threads();
    platform::ModuleHandle handle = platform::LoadModule(module.c_str());
    if (handle == nullptr) return Fail(platform::LastModuleError().c_str());
    auto entry =
        reinterpret_cast<hostsdk::ImportEntry>(platform::ModuleSymbol(handle, "xImportEntry"));
    if (entry == nullptr) return Fail("no entry");
    if (entry(0, host.Standard(), nullptr, nullptr) == 0) {
        hostsdk::FileTypeRecord type{};
        if (entry(14, host.Standard(), nullptr, &type) != 0) return Fail("selector 14");
        if (!zsu.empty()) {
            const std::u16string path(zsu.begin(), zsu.end());
            hostsdk::OpenFileRecord open{};
            open.path = path.c_str();
            open.fileHandle = -1;
            int64_t file = -1;
            if (entry(39, host.Standard(), &file, &open) != 0) return Fail("selector 39");
            hostsdk::FileInfoRecord info{};
            info.privateData = open.privateData;
            if (entry(37, host.Standard(), nullptr, &info) != 0) return Fail("selector 37");
            hostsdk::AsyncSourceRecord async{open.privateData};
            entry(46, host.Standard(), &async, nullptr);
            const hostsdk::FrameRequest request{info.width, info.height, hostsdk::kPixelFormatBgra};
            for (int f = 0; f < 5; ++f) {
                hostsdk::HostFrame frame = nullptr;
                hostsdk::FrameRecord record{};
                record.privateData = open.privateData;
                record.time = f * hostsdk::kImportTicksPerSecond / 25;
                record.request = &request;
                record.outFrame = &frame;
                entry(47, host.Standard(), nullptr, &record);
                hostsdk::ImportHost::DisposeFrame(static_cast<hostsdk::ImportFrame*>(frame));
            }
            entry(9, host.Standard(), &file, open.privateData);
        }
        if (entry(1, host.Standard(), nullptr, nullptr) != 0) return Fail("selector 1");
    }
    // A joined thread can stay listed for a moment after its join returned
    // (up to 60 s waited, for a loaded machine).
    for (int i = 0; i < 6000 && Threads() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Threads() != before) return Fail("a thread is left");
    if (!host.SuitesBalanced()) return Fail("suites unbalanced");
    if (host.LiveHandles() != 0 || host.LiveFrames() != 0) return Fail("handles or frames left");
    // Leaks are looked for while the module is still loaded: its pools' storage
    // lives as long as the module's globals, which go with it.
    if (__lsan_do_recoverable_leak_check() != 0) return Fail("leaks");
    if (!platform::FreeModule(handle)) return Fail("FreeModule");
    if (unloads && platform::ModuleIsLoaded(module.c_str())) return Fail("module still loaded");
    std::puts("unload_check: clean");
    return 0;
}
