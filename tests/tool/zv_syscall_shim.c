/*
 * A seam for the zv edit tests, preloaded (LD_PRELOAD) into zv: logs each
 * fsync and rename to the file $ZV_SHIM_LOG, as "fsync PATH" and
 * "rename FROM TO" (PATH: what the descriptor names), and on request fails
 * the writes into a lock file ($ZV_SHIM_FAIL_WRITE: with ENOSPC) or every
 * fchown ($ZV_SHIM_FAIL_FCHOWN: with EPERM), so that the tests see the
 * order of the syscalls and the refusals a full disk or a user without the
 * right makes, as root too.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*WriteCall)(int, const void *, size_t);

static WriteCall realWrite(void) {
    static WriteCall call;
    if (call == NULL) {
        *(void **)&call = dlsym(RTLD_NEXT, "write");
    }
    return call;
}

/* What descriptor names, or "?". */
static void nameOf(int descriptor, char *name, size_t capacity) {
    char link[64];
    (void)snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, name, capacity - 1);
    if (length < 0) {
        (void)strcpy(name, "?");
    } else {
        name[length] = '\0';
    }
}

static void logLine(const char *format, ...) {
    const char *path = getenv("ZV_SHIM_LOG");
    if (path == NULL) {
        return;
    }
    char line[8192];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor >= 0 && length > 0) {
        (void)realWrite()(descriptor, line, (size_t)length < sizeof line ? (size_t)length : 0);
    }
    if (descriptor >= 0) {
        (void)close(descriptor);
    }
}

/* libc declares it with reserved names (__fd, ...). */
/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name) */
int fsync(int descriptor) {
    int (*call)(int);
    *(void **)&call = dlsym(RTLD_NEXT, "fsync");
    char name[4096];
    nameOf(descriptor, name, sizeof name);
    logLine("fsync %s\n", name);
    return call(descriptor);
}

/* libc declares it with reserved names (__fd, ...). */
/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name) */
int rename(const char *from, const char *to) {
    int (*call)(const char *, const char *);
    *(void **)&call = dlsym(RTLD_NEXT, "rename");
    logLine("rename %s %s\n", from, to);
    return call(from, to);
}

/* libc declares it with reserved names (__fd, ...). */
/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name) */
ssize_t write(int descriptor, const void *bytes, size_t length) {
    if (getenv("ZV_SHIM_FAIL_WRITE") != NULL) {
        char name[4096];
        nameOf(descriptor, name, sizeof name);
        const size_t size = strlen(name);
        if (size > 5 && strcmp(name + size - 5, ".lock") == 0) {
            errno = ENOSPC;
            return -1;
        }
    }
    return realWrite()(descriptor, bytes, length);
}

/* libc declares it with reserved names (__fd, ...). */
/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name) */
int fchown(int descriptor, uid_t owner, gid_t group) {
    int (*call)(int, uid_t, gid_t);
    *(void **)&call = dlsym(RTLD_NEXT, "fchown");
    if (getenv("ZV_SHIM_FAIL_FCHOWN") != NULL) {
        errno = EPERM;
        return -1;
    }
    return call(descriptor, owner, group);
}
