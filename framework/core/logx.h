#pragma once

namespace QXLibrary {

// The logging mix-in that many framework classes carry. It offers no output
// operation of its own, so a class that carries it writes no log; the field is
// the place a log sink would hang and stays null.
class QXLOGX {
public:
    QXLOGX() = default;
    virtual ~QXLOGX() = default;
    QXLOGX(const QXLOGX&) = default;
    QXLOGX& operator=(const QXLOGX&) = default;

    const void* LogSink() const { return sink_; }

private:
    void* sink_ = nullptr;
};

}  // namespace QXLibrary
