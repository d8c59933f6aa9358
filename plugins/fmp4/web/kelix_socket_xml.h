#pragma once

#include "framework/core/xml_socket.h"
#include "framework/transport/buffered_socket.h"

// A sending socket over one IKelixSocket that is also an XML writer writing
// into itself, so elements reach whatever output is attached or opened.
class KELIXSOCKET_XML : public QXLibrary::KELIXSOCKET_SEND, public XMLSOCKET {
public:
    KELIXSOCKET_XML() { AttachSocket(this); }
    ~KELIXSOCKET_XML() override {
        KELIXSOCKET_SEND::CloseSocket();
        DetachSocket(this);
    }
    KELIXSOCKET_XML(const KELIXSOCKET_XML&) = delete;
    KELIXSOCKET_XML& operator=(const KELIXSOCKET_XML&) = delete;
};
