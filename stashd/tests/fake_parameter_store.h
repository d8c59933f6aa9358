/*
 * Serves settings to the command tests from a plain map, while a fixed table of group and name
 * pairs decides which settings exist. Validation turns a text into its stored form, and the water
 * marks are parsed from the map on every call, so a stored value shows at once. Writing the
 * document can be made to fail, or to pause before any output. For a pause, a test calls Block
 * before the writing thread starts, then WaitUntilWriting, then Release.
 */
#pragma once
// Settings kept in a map, with a small description table, for the command tests.

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "protocols/stashd/krvd_error.h"
#include "stashd/parameter_store.h"
#include "toolkit/xml_config.h"

namespace KRVD::testing {

class FakeParameterStore : public ParameterStore {
    using error_code_type = boost::system::error_code;

public:
    std::map<std::pair<std::string, std::string>, std::string> values;
    boost::filesystem::path path;
    // When set, WriteDocument waits until `release` is called.
    bool block_write = false;
    bool fail_write = false;

    error_code_type FindParameter(const std::string& g, const std::string& n) const override {
        static const std::set<std::pair<std::string, std::string>> known = {
            {"Cache", "HighWaterMB"}, {"Cache", "LowWaterMB"}, {"Cache", "StorageMode"},
            {"Cache", "DiskFolder"},  {"Log", "Folder"},       {"Log", "Filter"}};
        return known.count({g, n}) ? error_code_type() : error_code_type(UnknownParameterID);
    }
    // Rewrites `v` in place, so the caller must store `v` as it is after the call: "Sequential"
    // becomes "0". Names match exactly, so "sparse" is refused.
    error_code_type ValidateParameter(const std::string& g, const std::string& n,
                                      std::string& v) const override {
        if (auto ec = FindParameter(g, n)) return ec;
        if (n == "StorageMode") {
            if (v == "Sequential") v = "0";
            if (v == "Sparse") v = "1";
            return v == "0" || v == "1" ? error_code_type()
                                        : error_code_type(InvalidParameterValue);
        }
        if (n == "HighWaterMB" || n == "LowWaterMB") {
            // Checked as the real table checks: decimal digits whose value fits 64 bits.
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
                return InvalidParameterValue;
            // Digits alone are not enough: a text of 24 digits passes the check above but gives no
            // number here and is refused, as is 99, just below the range.
            const auto number = TK::ParseUnsignedText(v.c_str());
            return number && *number >= 100 && *number <= 500000
                       ? error_code_type()
                       : error_code_type(InvalidParameterValue);
        }
        return {};
    }
    std::optional<std::string> GetString(const std::string& g,
                                         const std::string& n) const override {
        auto it = values.find({g, n});
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    // Stores without any check, so a test can plant a value that ValidateParameter would refuse.
    void SetString(const std::string& g, const std::string& n, const std::string& v) override {
        values[{g, n}] = v;
    }
    std::string ConfigurationMap() const override { return "<ConfigurationMap/>\n"; }
    bool WriteDocument(std::ostream& out) const override {
        {
            // The lock ends with this block, before any output. The wait tests its condition
            // first, so a store that is not blocked passes straight through.
            std::unique_lock<std::mutex> lock(mutex_);
            in_write_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !block_write_now_; });
        }
        if (fail_write) return false;
        out << "<doc>";
        for (const auto& [k, v] : values) out << k.first << "/" << k.second << "=" << v << ";";
        out << "</doc>\n";
        return true;
    }
    boost::filesystem::path ConfigurationPath() const override { return path; }
    std::uint64_t HighWaterMB() const override { return Number("HighWaterMB", 10000); }
    std::uint64_t LowWaterMB() const override { return Number("LowWaterMB", 5000); }

    void Block() { block_write_now_ = true; }
    // Nothing sets `in_write_` back, so this waits only for the first write of the object.
    void WaitUntilWriting() const {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return in_write_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        block_write_now_ = false;
        changed_.notify_all();
    }

private:
    // As the configuration reads a number: the default for a text that is no number or
    // does not fit, the value held within the setting's range otherwise.
    std::uint64_t Number(const char* name, std::uint64_t fallback) const {
        const auto v = GetString("Cache", name);
        const auto number = v ? TK::ParseUnsignedText(v->c_str()) : std::nullopt;
        if (!number) return fallback;
        // A stored "50" therefore reads as 100, and an unset value never gets here.
        return std::clamp<std::uint64_t>(*number, 100, 500000);
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool in_write_ = false;
    bool block_write_now_ = false;
};

}  // namespace KRVD::testing
