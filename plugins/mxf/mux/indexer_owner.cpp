/*
 * Destroys the indexer that an IndexerSlot owns through its own DeletingDestroy.
 */
#include "plugins/mxf/model/indexer.h"
#include "plugins/mxf/mux/mxf_multiplexer.h"

namespace MXFMux {

void IndexerDeleter::operator()(MXF::Indexer* indexer) const {
    if (indexer != nullptr) indexer->DeletingDestroy(1);
}

}  // namespace MXFMux
