#pragma once
// The server's settings as the administrative commands see them, over the loaded
// "stashd.xml" document and the settings description.

#include "protocols/stashd/media_cache_configuration.h"
#include "stashd/parameter_store.h"

namespace KRVD {

class ConfigurationParameterStore : public ParameterStore {
public:
    // Shares the configuration's document.
    explicit ConfigurationParameterStore(const MediaCacheConfiguration& configuration)
        : configuration_(configuration) {}

    boost::system::error_code FindParameter(const std::string& group,
                                            const std::string& name) const override;
    boost::system::error_code ValidateParameter(const std::string& group, const std::string& name,
                                                std::string& value) const override;
    std::optional<std::string> GetString(const std::string& group,
                                         const std::string& name) const override;
    void SetString(const std::string& group, const std::string& name,
                   const std::string& value) override;
    std::string ConfigurationMap() const override;
    bool WriteDocument(std::ostream& out) const override;
    boost::filesystem::path ConfigurationPath() const override;
    std::uint64_t HighWaterMB() const override;
    std::uint64_t LowWaterMB() const override;

    MediaCacheConfiguration& Configuration() { return configuration_; }

private:
    // The document is read through non-const accessors (a getter may create
    // its root), so the store keeps its own mutable view.
    mutable MediaCacheConfiguration configuration_;
};

}  // namespace KRVD
