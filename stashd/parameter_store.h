#pragma once
// The server's settings as the administrative commands see them: look-up and checking of
// parameters against the settings description, values by group and name, the settings
// description, and writing the document back to its file.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace KRVD {

class ParameterStore {
public:
    virtual ~ParameterStore() = default;
    // KRVD 18 when the settings description has no such parameter.
    virtual boost::system::error_code FindParameter(const std::string& group,
                                                    const std::string& name) const = 0;
    // KRVD 18, 19, 22 or 23 when the value may not be stored; may rewrite `value`
    // into its stored form (an enumeration name becomes its number).
    virtual boost::system::error_code ValidateParameter(const std::string& group,
                                                        const std::string& name,
                                                        std::string& value) const = 0;
    virtual std::optional<std::string> GetString(const std::string& group,
                                                 const std::string& name) const = 0;
    virtual void SetString(const std::string& group, const std::string& name,
                           const std::string& value) = 0;
    virtual std::string ConfigurationMap() const = 0;
    virtual bool WriteDocument(std::ostream& out) const = 0;
    // The file the settings were loaded from; empty when none was.
    virtual boost::filesystem::path ConfigurationPath() const = 0;
    virtual std::uint64_t HighWaterMB() const = 0;
    virtual std::uint64_t LowWaterMB() const = 0;
};

}  // namespace KRVD
