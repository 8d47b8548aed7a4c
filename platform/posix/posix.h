// What the files of the POSIX platform layer share: the file system's form
// of a path, descriptors that close themselves, the errors' advice, the
// stamp of a file, and what a folder listing saw of a save's temporary
// files. Internal to platform/posix.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.h"
#include "utf.h"

namespace deriveriz::platform::posix {

inline std::string Native(const std::u16string& path) { return EncodeFileName(path); }

inline std::u16string FromNative(std::string_view bytes) { return DecodeFileName(bytes); }

// What the user can do about an error number.
Cause CauseOf(int code);

[[noreturn]] void OpenFailed(const std::u16string& path, int code);

[[noreturn]] void CreateFailed(const std::u16string& path, int code);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int Close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
};

// Writes all of `bytes`, going on after an interruption; false when the
// system stores nothing.
bool WriteAll(int fd, std::string_view bytes);

FileStamp StampOf(const struct stat& st);

// The working folder as the system names it; empty when there is none
// (Linux reports a removed one without its leading "/").
std::string WorkingFolder();

// Whether a name is one of a save's temporary files.
bool IsTempName(std::string_view name);

// What a folder listing saw of a save's temporary files (see save.cpp).
struct SeenTemps {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;
};

// Keeps what a listing of a folder saw of temporary files for the next save
// into that folder, in place of what an earlier listing saw.
void RememberTemps(SeenTemps seen);

}  // namespace deriveriz::platform::posix
