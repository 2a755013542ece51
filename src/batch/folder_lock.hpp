// The output folder's lock, DIR/.quelda-batch.lock, so that two batches never write one
// folder's outputs at once. A run locks the bytes of the file that stand for its inputs'
// places in the sorted list of all the inputs (byte 1 + i for the i-th, from 0): the shards
// of one split lock parts of their own and run side by side, while a run of the whole list
// and the merging of the summaries lock every byte. The locks are open file description
// locks, which a shared file system with POSIX locks holds across its nodes, and which end
// with the process however it ends.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quelda::batch {

inline constexpr const char* folder_lock_name = ".quelda-batch.lock";

class folder_lock {
  public:
    // Locks every byte. Throws fatal_error (status 1), saying so, when another run holds any
    // of them, as do the others.
    explicit folder_lock(const std::filesystem::path& dir);
    // Locks the places [begin, end) of the sorted list; nothing when the range is empty.
    folder_lock(const std::filesystem::path& dir, std::int64_t begin, std::int64_t end);
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

  private:
    void lock(const std::filesystem::path& dir, std::int64_t start, std::int64_t length);

    int fd_ = -1;
};

} // namespace quelda::batch
