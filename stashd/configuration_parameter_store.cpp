/*
 * Joins the loaded settings document to the fixed description of the settings. Look-up, checking
 * and the settings map go to the CONFIG functions, while stored values, the path and the water
 * marks come from the configuration object. SetString does no checking of its own, so a caller
 * should run ValidateParameter first and store the text it leaves behind, because an enum name may
 * have been turned into its number.
 */
#include "stashd/configuration_parameter_store.h"

#include <sstream>

#include "stashd/config_params.h"

namespace KRVD {

boost::system::error_code ConfigurationParameterStore::FindParameter(
    const std::string& group, const std::string& name) const {
    return CONFIG::FindParameter(group, name);
}

boost::system::error_code ConfigurationParameterStore::ValidateParameter(const std::string& group,
                                                                         const std::string& name,
                                                                         std::string& value) const {
    return CONFIG::ValidateParameter(group, name, value);
}

std::optional<std::string> ConfigurationParameterStore::GetString(const std::string& group,
                                                                  const std::string& name) const {
    const char* text = configuration_.GetString(group.c_str(), name.c_str(), nullptr);
    // A std::string cannot be built from null, so a null result is returned as no value.
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

void ConfigurationParameterStore::SetString(const std::string& group, const std::string& name,
                                            const std::string& value) {
    configuration_.SetString(group.c_str(), name.c_str(), value.c_str());
}

std::string ConfigurationParameterStore::ConfigurationMap() const {
    std::ostringstream out;
    CONFIG::WriteConfigurationMap(out);
    return out.str();
}

bool ConfigurationParameterStore::WriteDocument(std::ostream& out) const {
    configuration_.WriteDocument(out);
    // Flushing before the state is tested lets a failure to write out buffered bytes show in the
    // result.
    out.flush();
    return out.good();
}

boost::filesystem::path ConfigurationParameterStore::ConfigurationPath() const {
    return boost::filesystem::path(configuration_.FilePath());
}

std::uint64_t ConfigurationParameterStore::HighWaterMB() const {
    return configuration_.GetHighWaterMB();
}

std::uint64_t ConfigurationParameterStore::LowWaterMB() const {
    return configuration_.GetLowWaterMB();
}

}  // namespace KRVD
