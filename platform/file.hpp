// SPDX-License-Identifier: GPL-3.0-or-later
// Files: buffered reading and writing through 4096-byte buffers, whole-file
// copies, and output that replaces its target only when it is complete.
//
// Every path is checked to name a regular file before a byte is read from it:
// a directory, FIFO, device or socket is refused without blocking on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/memory.hpp"

namespace platform {

inline constexpr std::size_t k_file_buffer_size = 4096;

// Opens path read-only; refuses anything but a regular file. Returns the file
// descriptor (the caller owns it) or an Error whose message says why.
base::Result<int> open_regular_file(const std::string& path);

// A whole file in memory.
struct FileData {
    base::MemoryBlock block;
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const { return {block.data(), size}; }
};

// Reads the whole regular file at path.
base::Result<FileData> read_file(const std::string& path);

// Standard input read to its end, whatever it is (a pipe, a file, a
// terminal), as it is: no line ends are changed. More than k_max_file_size
// bytes, a read error or too little memory is the error.
base::Result<FileData> read_standard_input();

// The bytes on standard output as they are (no line ends changed, on
// Windows too); the error when they cannot all be written.
base::Status write_standard_output(std::span<const std::uint8_t> bytes);

// Sequential reads from a file through a 4096-byte buffer.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    static base::Result<InputFile> open(const std::string& path);

    // Copies up to n bytes to dst and returns how many; fewer only at the end
    // of the file or after a read error (see failed()).
    std::size_t read(void* dst, std::size_t n);
    // The next byte, or 0 when none is left.
    std::uint8_t read_byte() {
        if (pos_ < len_) return buffer_[pos_++];
        return refill() ? buffer_[pos_++] : 0;
    }
    // True when no further byte can be read; consumes nothing.
    bool at_end();
    // Moves to an absolute position; a position beyond the end makes every
    // later read find the end. Negative positions are refused (false); a
    // refusal of the system's fails the file (see read_error).
    bool seek(std::int64_t position);
    // The whole file from its first byte, as far as it goes (a file that
    // shrinks meanwhile is read as far as it goes, one that grows as far as it
    // was when opened); afterwards the position is at the end. Fails on a read
    // error, a file above k_max_file_size, or when the memory is not there.
    base::Result<FileData> read_all();
    // Size of the file when it was opened.
    std::uint64_t size() const { return size_; }
    // True after a read error (not after the plain end of the file).
    bool failed() const { return error_ != 0; }
    // What a read that failed, or came up short of what the file held when it
    // was opened, met: "read error: " and the system's reason, or "read
    // error: the file shrank while it was read".
    base::Error read_error() const;

  private:
    bool refill();

    int fd_ = -1;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t size_ = 0;
    int error_ = 0;  // the system's code of the first failed read
};

// The reason commit gives, after "cannot write output: ", when the target is
// an earlier file nobody may write to (it is kept).
inline constexpr const char* k_read_only_output = "the output is read-only";

// Writes a file through a 4096-byte buffer into a temporary file beside the
// target; commit() flushes, syncs and renames it over the target. Destroying
// an uncommitted file removes the temporary, so the target is never replaced
// by an incomplete file. On Linux the temporary has no name until commit
// (where the file system allows), so even a killed program leaves nothing; on
// Windows it is marked to be deleted when its handle closes until commit
// clears the mark. Any temporary name is registered with the interruption
// handling (platform/interrupt.hpp) for as long as it exists, so an
// interruption removes it too. The first error of a write is kept, nothing
// more is written after it, and commit() reports it; interrupted calls and
// short writes are carried on. An earlier target that is read-only is kept.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    static base::Result<OutputFile> create(const std::string& path);

    void write(const void* data, std::size_t n);
    void write_byte(std::uint8_t value) {
        buffer_[len_++] = value;
        if (len_ == k_file_buffer_size) flush_buffer();
    }
    // Makes the file appear at its path; on failure nothing is left behind.
    base::Status commit();
    // Removes the temporary file without touching the target.
    void discard();

    // For OutputGroup: an earlier target kept under a registered temporary
    // name while the outputs of a group take their names; an empty path
    // where there was none.
    struct Kept {
        std::string path;
        int slot = -1;
        bool moved = false;  // the name itself, where the file system has no second names
    };

  private:
    friend class OutputGroup;

    void flush_buffer();
    // Writes all n bytes to the file unless a write fails; keeps its error.
    void write_through(const std::uint8_t* p, std::size_t n);
    // The rest of commit once the buffer is written: returns 0 or the error.
    int name_and_replace();
    // On Windows, its last step, shared with take_name.
    int rename_into_place();
    // The reason for the system's code `error`, as commit gives it.
    static std::string reason_of(int error);

    // Each system's own steps of OutputGroup::commit. ready(): everything
    // commit does before the target's name is taken (every byte on disk, the
    // file under its registered temporary name); take_name(): the name is
    // taken, an earlier target kept aside; put_back(): the name is given back
    // to the kept target, or removed where there was none; drop(): the kept
    // target goes. Each returns 0 or the system's code of the failure.
    int ready();
    int take_name(Kept& kept);
    int put_back(Kept& kept);
    static int drop(Kept& kept);

    int fd_ = -1;
    int lock_fd_ = -1;  // holds the temporary's lock once ready() closed it
    std::string path_;
    std::string temp_path_;
    int temp_slot_ = -1;  // in the table of temporaries to remove on an interruption
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t len_ = 0;
    int error_ = 0;  // the system's code of the first failed write
};

// Outputs that take their names together, all of them or none: the frames
// of one animation, say. commit() names each in turn, keeping each earlier
// target under a registered temporary name until the last has its name; when
// one cannot be written or named, each earlier target gets its name back (its
// bytes as they were), no output of the group keeps a name, and no temporary
// is left. Earlier targets kept aside are registered with the interruption
// handling like every temporary: an interruption while the names are taken
// leaves each target either as it was or replaced, as single outputs do.
class OutputGroup {
  public:
    // The group takes the output, written but not committed.
    void add(OutputFile file) { files_.push_back(std::move(file)); }

    // Names every output or none. On failure, failed() is the position of
    // the output that could not be written or named, in the order of add().
    // When everything is named but an earlier target kept aside cannot be
    // removed, that is no failure: it stays behind, marked as a temporary
    // where the system has marks (so a later run in its folder removes it),
    // and `left_behind` receives its name and the reason.
    base::Status commit(std::vector<std::string>& left_behind);
    std::size_t failed() const { return failed_; }

  private:
    // Gives every earlier target of the first `named` outputs its name back
    // (or removes the output where there was none); says where any that could
    // not have it back is kept.
    std::string undo(std::vector<OutputFile::Kept>& kept, std::size_t named);

    std::vector<OutputFile> files_;
    std::size_t failed_ = 0;
};

}  // namespace platform
