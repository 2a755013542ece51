// The output folder's lock, DIR/.quelda-batch.lock, so that two batches never write one
// folder's outputs at once. A run locks the bytes of the file that stand for its inputs'
// places in the sorted list of all the inputs (byte 1 + i for the i-th, from 0): the shards
// of one split lock parts of their own and run side by side, while a run of the whole list
// and the merging of the summaries lock them all. The shards that hold the folder write the
// identity of their list (a hash of its inputs and outputs) in the file, and a shard of
// another list is kept out while any of them runs. Byte 0 guards that reading and writing,
// for a moment. The locks are open file description locks, which a shared file system with
// POSIX locks holds across its nodes, and which end with the process however it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quelda::batch {

inline constexpr const char* folder_lock_name = ".quelda-batch.lock";

class folder_lock {
  public:
    // Locks every place. Throws fatal_error (status 1), saying so, when another run holds
    // any of them.
    explicit folder_lock(const std::filesystem::path& dir);
    // Locks the places [begin, end) of the sorted list whose identity is given; nothing but
    // the identity when the range is empty.
    folder_lock(const std::filesystem::path& dir, std::int64_t begin, std::int64_t end,
                const std::string& identity);
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

  private:
    void open(const std::filesystem::path& dir);
    // Closes the file and throws: another run holds the lock (EAGAIN, EACCES), or why not.
    [[noreturn]] void give_up(int error);

    std::filesystem::path dir_;
    int fd_ = -1;
};

} // namespace quelda::batch
