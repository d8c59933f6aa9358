#pragma once

// While an OwnerOnlyCreation lives, the files, folders and local sockets this process
// creates carry no right for anybody but their owner (the creation mask takes every bit
// of group and others). The mask is the whole process's: meant for the short step that
// makes one such entry, so that it never exists with wider rights, not even briefly.
namespace platform {

class OwnerOnlyCreation {
public:
    OwnerOnlyCreation();
    ~OwnerOnlyCreation();
    OwnerOnlyCreation(const OwnerOnlyCreation&) = delete;
    OwnerOnlyCreation& operator=(const OwnerOnlyCreation&) = delete;

private:
    unsigned previous_;
};

}  // namespace platform
