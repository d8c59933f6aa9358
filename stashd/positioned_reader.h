#pragma once
// Reading a data file through one read-only descriptor shared by any number of readers:
// every read names its position, so readers never disturb each other and need no lock.
// A fetch can also lend the descriptor to the reply, which then sends the range from
// the file itself.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/filesystem/path.hpp>

#include "stashd/random_access_file.h"

namespace KRVD {

class ReadOnlyFile {
public:
    // An open descriptor of the file, or nullptr (the error in `ec`).
    static std::shared_ptr<const ReadOnlyFile> Open(const boost::filesystem::path& path,
                                                    boost::system::error_code& ec);
    // Takes a descriptor open for reading.
    static std::shared_ptr<const ReadOnlyFile> Adopt(int descriptor);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int descriptor() const { return descriptor_; }
    // Whether the file holds every byte of the range now.
    bool Holds(std::uint64_t offset, std::uint64_t count) const;

private:
    explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

// One reader's position over a shared file; writes are refused.
class PositionedReader : public RandomAccessFileI {
public:
    explicit PositionedReader(std::shared_ptr<const ReadOnlyFile> file) : file_(std::move(file)) {}
    boost::system::error_code Open(boost::filesystem::path path) override;
    boost::system::error_code SeekWrite(std::uint64_t position) override;
    boost::system::error_code SeekRead(std::uint64_t position) override;
    boost::system::error_code Write(const std::uint8_t* data, std::size_t count) override;
    boost::system::error_code Read(std::uint8_t* data, std::size_t count) override;
    std::shared_ptr<const ReadOnlyFile> shared_file() const override { return file_; }

private:
    std::shared_ptr<const ReadOnlyFile> file_;
    std::uint64_t position_ = 0;
};

}  // namespace KRVD
