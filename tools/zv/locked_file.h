// A file edited under its lock: FILE.lock beside it, created exclusively,
// is where the new text is written and, renamed over the file, replaces it.
// Another edit of the same file waits for the lock a bounded time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::tool {

class LockedFile {
public:
    // shown: the file as messages name it.
    explicit LockedFile(std::string shown) : shown_(std::move(shown)) {}
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;
    // Removes the lock unless it replaced the file.
    ~LockedFile();

    // Takes the lock of the file path names (a symbolic link's target),
    // waiting up to wait seconds for another edit's, and opens the file for
    // reading (the descriptor is the caller's): 0, or kTrouble (reported).
    // Unless force, a file the caller may not write is refused (kTrouble,
    // reported) before the lock is taken; the super-user too may not write
    // one that grants no one write permission.
    int lockAndOpen(const std::string &path, unsigned wait, bool force, int &descriptor);

    // Adds bytes to the new text, written into the lock; a failure is
    // remembered for replace().
    void write(std::string_view bytes);

    // Adds the bytes of descriptor from offset from to offset to (to the
    // end for SIZE_MAX) to the new text, copied by the kernel where it can.
    void copy(int descriptor, std::size_t from, std::size_t to);

    // Replaces the file with the text written, keeping its mode, and its
    // owner and group where the process may (a warning says when not): the
    // lock synced, renamed over it, the directory synced. 0, or kTrouble
    // (reported; the file as it was unless the rename was done).
    int replace();

private:
    int fail(const std::string &what, int error) const;

    std::string shown_;
    std::string target_;     // the file itself, links followed
    std::string lock_;       // target_ + ".lock", while held
    std::string lockShown_;  // the lock as messages name it
    int descriptor_ = -1;    // of the lock
    int writeFailure_ = 0;   // the first write's errno
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

}  // namespace zv::tool
