#pragma once
// Administrative commands of the cache server, sent through a connected client.

#include <optional>
#include <string>
#include <vector>

#include "importer/net/stashd_client.h"
#include "protocols/stashd/command_blocks.h"

namespace demo {

// Command 0: every cache the server's directory holds.
std::optional<KRVD::CacheList> QueryCaches(KRVD::stashdClient& client, std::string* error);
// Command 7: the values of the named parameters ("Group/Name").
std::optional<std::vector<KRVD::ParameterValue>> GetParameters(
    KRVD::stashdClient& client, const std::vector<std::string>& names, std::string* error);

}  // namespace demo
