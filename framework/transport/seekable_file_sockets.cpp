/*
 * Maps an object id to a new file reader or writer and registers that one function as the creator
 * for both ids.
 */
#include "framework/transport/seekable_file_sockets.h"

#include "framework/core/builtin_objects.h"
#include "framework/transport/seekable_file_reader.h"
#include "framework/transport/seekable_file_writer.h"

namespace QXLibrary {

bool FabricateFileSocket(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    // Kept as IKelixSocket* before it becomes void*, since the caller must cast back to that same
    // type; the object's own address may differ.
    IKelixSocket* socket = nullptr;
    if (id == static_cast<std::uint32_t>(kFileReaderObjectId))
        socket = SEEKABLEFILEREADER::Create();
    else if (id == static_cast<std::uint32_t>(kFileWriterObjectId))
        socket = SEEKABLEFILEWRITER::Create();
    if (socket == nullptr) return false;
    *object = static_cast<void*>(socket);
    return true;
}

bool RegisterFileSocketCreators() {
    return KelixDLL::SetBuiltInCreator(kFileReaderObjectId, &FabricateFileSocket) &&
           KelixDLL::SetBuiltInCreator(kFileWriterObjectId, &FabricateFileSocket);
}

}  // namespace QXLibrary
