// Preloaded into deriveriz-cli by the fault tests: every flush to disk fails
// as a failing disk would make it fail.
#include <cerrno>

extern "C" int fsync(int) {
    errno = EIO;
    return -1;
}

extern "C" int fdatasync(int) {
    errno = EIO;
    return -1;
}
