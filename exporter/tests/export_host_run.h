#pragma once

// Runs exporthost with the copy of the exporter module that scans the export
// test plug-ins (the export dump multiplexer as 46 and 36, the pass-through
// encoders as 122, 119, 53 and 24), and reads back what the multiplexer
// recorded.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace exporttest {

// The value of a numeric or string field of one JSON line ("" when absent).
inline std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

struct HostRun {
    int status = -1;
    std::string out;                  // exporthost's output
    std::vector<std::string> record;  // the multiplexer's lines
    std::string Result() const {
        const std::size_t at = out.find("export: 0x");
        return at == std::string::npos ? "" : out.substr(at + 8, 10);
    }
    std::vector<std::string> Calls(const std::string& call, int type = -1, int index = -1) const {
        std::vector<std::string> lines;
        for (const std::string& line : record) {
            if (Field(line, "call") != call) continue;
            if (type >= 0 && Field(line, "type") != std::to_string(type)) continue;
            if (index >= 0 && Field(line, "index") != std::to_string(index)) continue;
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> Events() const {
        std::vector<std::string> events;
        std::size_t at = 0;
        while ((at = out.find("error event ", at)) != std::string::npos) {
            const std::size_t nl = out.find('\n', at);
            events.push_back(out.substr(at, nl - at));
            at = nl;
        }
        return events;
    }
};

// `env` is prepended to the command ("NAME=value ..."); `args` follow the module.
inline HostRun RunHost(const kelix_test::TempFolder& folder, const std::string& args,
                       const std::string& env = "") {
    HostRun run;
    const std::string record = folder.Join("record.jsonl");
    std::remove(record.c_str());
    const std::string command =
        "KELIX_TEST_PLUGIN_IDS=122,119,53,24 KELIX_TEST_MUX_RECORD=" + kelix_test::Quote(record) +
        " " + env + " " + EXPORTHOST_PROGRAM + " --module " + EXPORT_TEST_MODULE + " " + args;
    run.status = kelix_test::RunCommand(command, &run.out, true);
    const std::string all = kelix_test::ReadFile(record);
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t nl = all.find('\n', at);
        run.record.push_back(all.substr(at, nl - at));
        at = nl == std::string::npos ? all.size() : nl + 1;
    }
    return run;
}

// The "hex" field of a recorded sample as bytes.
inline std::string Bytes(const std::string& line) {
    const std::string hex = Field(line, "hex");
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace exporttest
