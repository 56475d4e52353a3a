// Where a picture decoder takes its bytes from: a file opened for buffered reading, or bytes
// already in memory. Decoders read through this, so a file is never copied whole into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/expected.h"
#include "base/unique_fd.h"

namespace tv {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Copies up to n bytes from the current position and moves past them. Fewer than n only at
    // the end of the data or on a read error. Never throws: decoders call it from inside C
    // libraries.
    virtual std::size_t read(void* out, std::size_t n) = 0;
    // Any position, also beyond the end (reads there give nothing).
    virtual void seek(std::uint64_t pos) = 0;
    virtual std::uint64_t tell() const = 0;
    // The length of the data (for a file: as it was when it was opened).
    virtual std::uint64_t size() const = 0;
    // All bytes at once when they are in memory anyway; empty for a file.
    virtual std::span<const std::uint8_t> whole() const { return {}; }
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t read(void* out, std::size_t n) override;
    void seek(std::uint64_t pos) override { pos_ = pos; }
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return bytes_.size(); }
    std::span<const std::uint8_t> whole() const override { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

class FileSource final : public ByteSource {
public:
    // Opens path for reading without ever blocking: anything but a regular file (a named pipe,
    // a device, a folder, a socket) fails, as does a name that holds a NUL byte. The check is
    // made on the opened file itself, so the file cannot be swapped in between. The texts name
    // the path and the reason. Without follow_links a symbolic link fails as well.
    static Expected<std::unique_ptr<FileSource>> open(const std::filesystem::path& path,
                                                      bool follow_links = true);
    // The same for a file the caller opened already (with O_NONBLOCK, so that opening a pipe did
    // not wait): anything but a regular file fails. The text gives the reason alone.
    static Expected<std::unique_ptr<FileSource>> adopt(UniqueFd fd);
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(void* out, std::size_t n) override;
    void seek(std::uint64_t pos) override { pos_ = pos; }
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return size_; }

private:
    FileSource(UniqueFd fd, std::uint64_t size);
    // Reads into the buffer from pos_; false at the end of the file or on a read error.
    bool fill();

    UniqueFd fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t buffer_at_ = 0;  // file offset of buffer_[0]
    std::size_t buffered_ = 0;     // valid bytes in buffer_
    bool filled_once_ = false;
};

}  // namespace tv
