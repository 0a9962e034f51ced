// Editing a file under its lock (locked_file.h).
#include "locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "common.h"

namespace zv::tool {

namespace {

// The lock held, for a signal that ends the process to remove.
char heldLock[PATH_MAX + 8];

// Runs as a signal handler, so it makes only async-signal-safe calls and reads the lock's name
// from a plain array, not a std::string. With the default action put back, raising the signal
// again ends the process by that signal, which its parent can then see.
extern "C" void removeLockAndDie(int signal) {
    (void)::unlink(heldLock);
    (void)std::signal(signal, SIG_DFL);
    (void)std::raise(signal);
}

void onEndingSignals(void (*handler)(int)) {
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        (void)std::signal(signal, handler);
    }
}

// Monotonic, so setting the wall clock while an edit waits neither stretches nor cuts its
// deadline.
double now() {
    timespec time{};
    (void)clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Every byte of bytes to descriptor: 0 or errno.
int writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(descriptor, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 sets no errno and could loop for ever, so it counts as EIO.
        if (wrote <= 0) {
            return wrote < 0 ? errno : EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

// A rename is sure to last through a crash only once its directory is synced. The directory is the
// path up to and including its last slash: /a/b.json gives /a/, and /b.json gives / rather than an
// empty name.
int syncDirectoryOf(const std::string &file) {
    const std::string directory = file.substr(0, file.rfind('/') + 1);
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    const int status = ::fsync(descriptor) != 0 ? errno : 0;
    (void)::close(descriptor);
    return status;
}

}  // namespace

// lock_ is set only after this object has created the lock, and cleared once replace() has renamed
// it. So a failed edit removes its own lock, while a lock waited for in vain stays.
LockedFile::~LockedFile() {
    if (descriptor_ >= 0) {
        (void)::close(descriptor_);
    }
    if (!lock_.empty()) {
        (void)::unlink(lock_.c_str());
        onEndingSignals(SIG_DFL);
    }
}

int LockedFile::fail(const std::string &what, int error) const {
    (void)std::fprintf(stderr, "zv: %s: %s%s%s\n", shown_.c_str(), what.c_str(),
                       error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    return kTrouble;
}

int LockedFile::lockAndOpen(const std::string &path, unsigned wait, bool force, int &descriptor) {
    descriptor = -1;
    char resolved[PATH_MAX];
    // realpath needs the file to exist, so a missing one is refused here. With links followed,
    // symbolic links to one file meet at the same lock, and the rename replaces the target, not
    // the link.
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return fail("not changed", errno);
    }
    target_ = resolved;
    const std::string lock = target_ + ".lock";
    // Named beside FILE as given, or (a link) beside its target.
    struct stat link {};
    lockShown_ =
        (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? target_ : path) + ".lock";
    if (lock.size() >= sizeof heldLock) {
        return fail("not changed", ENAMETOOLONG);
    }
    // As editors refuse a read-only file: the super-user, whom access(2)
    // lets write anything, only one some write permission is granted on.
    struct stat about {};
    // A failed stat, or a file that is not regular, passes on to the checks made once the lock is
    // held. For root, mode 0444 has no bit of 0222 and is refused, while 0644 passes.
    if (!force && ::stat(target_.c_str(), &about) == 0 && S_ISREG(about.st_mode) &&
        ((::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) ||
         (::geteuid() == 0 && (about.st_mode & 0222) == 0))) {
        char mode[8];
        (void)std::snprintf(mode, sizeof mode, "%04o",
                            static_cast<unsigned>(about.st_mode & 07777));
        return fail(std::string("not changed: you may not write it (mode ") + mode +
                        "; --force edits it anyway)",
                    0);
    }
    // Exclusive creation is the lock; held (not before: another edit's lock
    // is not ours to remove), a signal that ends the process removes it too.
    std::memcpy(heldLock, lock.c_str(), lock.size() + 1);
    const double deadline = now() + wait;
    long pause = 1000000;  // ns, doubling up to 32 ms
    for (;;) {
        // Mode 0600 keeps the new text private until replace() gives it the file's own mode.
        descriptor_ = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor_ >= 0) {
            lock_ = lock;
            onEndingSignals(removeLockAndDie);
            break;
        }
        // Only an existing lock is worth waiting for; another error ends the attempt at once.
        if (errno != EEXIST) {
            return fail("not changed: cannot create the lock " + lockShown_, errno);
        }
        // Tested after a failed try, so a wait of 0 still makes one attempt.
        if (now() >= deadline) {
            return fail("not changed: another edit holds the lock " + lockShown_ + " (waited " +
                            std::to_string(wait) +
                            " s; remove it if no edit is running, or give --wait)",
                        0);
        }
        const timespec delay{0, pause};
        (void)nanosleep(&delay, nullptr);
        pause = pause < 32000000 ? pause * 2 : pause;
    }
    // Opened once locked, so that what is read is what no other edit changes.
    descriptor = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || ::fstat(descriptor, &about) != 0) {
        const int error = errno;
        if (descriptor >= 0) {
            (void)::close(descriptor);
            descriptor = -1;
        }
        return fail("not changed", error);
    }
    mode_ = about.st_mode & 07777;
    owner_ = about.st_uid;
    group_ = about.st_gid;
    if (!S_ISREG(about.st_mode)) {
        (void)::close(descriptor);
        descriptor = -1;
        return fail("not changed: not a regular file", 0);
    }
    return 0;
}

void LockedFile::write(std::string_view bytes) {
    if (writeFailure_ == 0) {
        writeFailure_ = writeAll(descriptor_, bytes);
    }
}

void LockedFile::copy(int descriptor, std::size_t from, std::size_t to) {
    auto at = static_cast<off_t>(from);
    bool byKernel = true;
    char buffer[65536];
    while (writeFailure_ == 0 && static_cast<std::size_t>(at) < to) {
        const std::size_t left = to - static_cast<std::size_t>(at);
        // At most 1 GiB a call: with to at SIZE_MAX, the bytes left could exceed what the signed
        // result can count.
        const std::size_t most = left < (std::size_t{1} << 30) ? left : std::size_t{1} << 30;
        ssize_t moved = -1;
        if (byKernel) {
            // The kernel advances at itself. The null offset writes at the lock's own position, so
            // copied ranges and the bytes of write() follow each other in the order of the calls.
            moved = ::copy_file_range(descriptor, &at, descriptor_, nullptr, most, 0);
            if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                              errno == EOPNOTSUPP || errno == EBADF)) {
                byKernel = false;  // not between these two: through a buffer
                continue;
            }
        } else {
            moved = ::pread(descriptor, buffer, most < sizeof buffer ? most : sizeof buffer, at);
            if (moved > 0) {
                writeFailure_ = writeAll(descriptor_,
                                         std::string_view(buffer, static_cast<std::size_t>(moved)));
                at += moved;
            }
        }
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved < 0) {
            writeFailure_ = errno;
        }
        if (moved <= 0) {
            if (moved == 0 && to != SIZE_MAX) {
                writeFailure_ = EIO;  // it shrank while it was edited
            }
            break;
        }
    }
}

int LockedFile::replace() {
    int error = writeFailure_;
    if (error != 0) {
        return fail("not changed: writing " + lockShown_, error);
    }
    // Owner and group first: changing them may clear the mode's set-id bits.
    if (::fchown(descriptor_, owner_, group_) != 0) {
        // An ordinary user may not give a file away but may set a group they belong to, so the
        // group is tried alone, with -1 leaving the owner as it is. The first errno is kept for
        // the warning.
        const int refused = errno;
        (void)::fchown(descriptor_, static_cast<uid_t>(-1), group_);
        struct stat now {};
        // Judged by what the lock has now, not by the refusal: when owner and group match after
        // all, nothing is said.
        if (::fstat(descriptor_, &now) == 0 && (now.st_uid != owner_ || now.st_gid != group_)) {
            (void)std::fprintf(stderr, "zv: %s: warning: %s not kept (%u:%u, now %u:%u): %s\n",
                               shown_.c_str(),
                               now.st_uid != owner_ && now.st_gid != group_ ? "owner and group"
                               : now.st_uid != owner_                       ? "owner"
                                                                            : "group",
                               static_cast<unsigned>(owner_), static_cast<unsigned>(group_),
                               static_cast<unsigned>(now.st_uid), static_cast<unsigned>(now.st_gid),
                               std::strerror(refused));
        }
    }
    // Synced before the rename, so that a crash does not leave the file's name on text that never
    // reached the disk.
    if (::fchmod(descriptor_, mode_) != 0 || ::fsync(descriptor_) != 0) {
        return fail("not changed: writing " + lockShown_, errno);
    }
    // close can report a late write error. descriptor_ is reset even then, so the destructor does
    // not close it again.
    error = ::close(descriptor_) != 0 ? errno : 0;
    descriptor_ = -1;
    if (error != 0) {
        return fail("not changed: writing " + lockShown_, error);
    }
    // The rename swaps the name in one step: a reader opening the file gets the whole old text or
    // the whole new one.
    if (std::rename(lock_.c_str(), target_.c_str()) != 0) {
        return fail("not changed: renaming " + lockShown_, errno);
    }
    lock_.clear();  // it is the file now
    onEndingSignals(SIG_DFL);
    error = syncDirectoryOf(target_);
    if (error != 0) {
        return fail("changed, but syncing its directory failed", error);
    }
    return 0;
}

}  // namespace zv::tool
