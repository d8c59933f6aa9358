// "wirelink": the socket plug-in, serving the object ids 54 to 70.
#include "framework/pluginside/plugin_module.h"
#include "plugins/sockets/socket_table.h"

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const ModuleEntries entries{nullptr, nullptr, &WireLink::ObjectList,
                                       &WireLink::Fabricate};
    return entries;
}
