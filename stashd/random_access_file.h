#pragma once
// The data file of a segment cache: opened for reading and writing (created when
// missing, its contents kept when present), positioned absolutely, and read or written
// with exactly the byte count asked or a failure. Positioning past the end and writing
// there leaves a hole, so a sparsely filled stream image takes only the space written.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace KRVD {

class ReadOnlyFile;

class RandomAccessFileI {
public:
    virtual ~RandomAccessFileI() = default;
    virtual boost::system::error_code Open(boost::filesystem::path path) = 0;
    virtual boost::system::error_code SeekWrite(std::uint64_t position) = 0;
    virtual boost::system::error_code SeekRead(std::uint64_t position) = 0;
    virtual boost::system::error_code Write(const std::uint8_t* data, std::size_t count) = 0;
    virtual boost::system::error_code Read(std::uint8_t* data, std::size_t count) = 0;
    virtual boost::system::error_code Close() { return {}; }
    // A descriptor a reply may keep to send from, when reads go through one.
    virtual std::shared_ptr<const ReadOnlyFile> shared_file() const { return nullptr; }
};

class RandomAccessFile : public RandomAccessFileI {
public:
    RandomAccessFile();
    ~RandomAccessFile() override;
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;
    // Opens the file, never through a final link, creating it owner-only when missing.
    boost::system::error_code Open(boost::filesystem::path path) override;
    // Takes a descriptor opened for reading and writing; `path` names it in texts.
    void Adopt(int descriptor, boost::filesystem::path path);
    boost::system::error_code SeekWrite(std::uint64_t position) override;
    boost::system::error_code SeekRead(std::uint64_t position) override;
    boost::system::error_code Write(const std::uint8_t* data, std::size_t count) override;
    boost::system::error_code Read(std::uint8_t* data, std::size_t count) override;
    boost::system::error_code Close() override;

    // Opens an existing file for reading only (writes then fail); nothing is created.
    boost::system::error_code OpenForReading(boost::filesystem::path path);

    bool is_open() const { return open_; }
    const boost::filesystem::path& path() const { return path_; }

private:
    template <class Move>
    boost::system::error_code Transfer(const char* what, std::size_t count, Move move);

    boost::system::error_code Seek(std::uint64_t position);

    int descriptor_ = -1;
    bool open_ = false;
    boost::filesystem::path path_;
    std::uint64_t position_ = 0;
};

}  // namespace KRVD
