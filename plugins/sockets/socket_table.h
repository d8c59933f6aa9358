#pragma once

#include <cstdint>

#include "contract/typed_creation.h"

// What "wirelink" serves: every socket of the system by object id, built
// from the framework's own socket classes and creators, so each behaves as
// the host's build of it.
namespace WireLink {

// The ids in the order the module lists them.
inline constexpr std::uint32_t kObjectIds[17] = {
    KelixObjectId::kFileReader,          KelixObjectId::kFileWriter,
    KelixObjectId::kHttpReader,          KelixObjectId::kHttpWriter,
    KelixObjectId::kHttpsReader,         KelixObjectId::kHttpsWriter,
    KelixObjectId::kFtpReader,           KelixObjectId::kFtpWriter,
    KelixObjectId::kSftpReader,          KelixObjectId::kSftpWriter,
    KelixObjectId::kFtpsReader,          KelixObjectId::kFtpsWriter,
    KelixObjectId::kServerReader,        KelixObjectId::kServerWriter,
    KelixObjectId::kZelServerReader,     KelixObjectId::kZelServerWriter,
    KelixObjectId::kPremiereServerWriter};

// The table above; false when either pointer is null.
bool ObjectList(const std::uint32_t** ids, std::uint64_t* count);

// A new socket of an id of the table as its IKelixSocket, count 0; false (out
// untouched) for a null out or an id outside the table.
bool Fabricate(std::uint32_t id, void** object);

}  // namespace WireLink
