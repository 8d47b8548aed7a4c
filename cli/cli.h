// The command-line face, free of any system: the arguments come in as
// UTF-16 and everything goes out through a Console. main_posix.cpp and
// main_win32.cpp are the entry points that supply both.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace deriveriz::cli {

enum class Stream { Out, Err };

// Where the tool's text goes.
class Console {
public:
    virtual ~Console() = default;
    virtual void Write(Stream stream, std::u16string_view text) = 0;
    // An argument echoed back as it was given (on POSIX, its own bytes).
    virtual void WriteArgument(Stream stream, std::u16string_view argument) { Write(stream, argument); }
    virtual void Flush(Stream stream) = 0;
};

// Runs deriveriz-cli with its arguments (the program name left out) and
// returns the exit status: 0 success, 1 a failure, 2 a usage error.
// `helpNote` is added to the help that --help prints (what the system's
// console face adds about its output).
int Run(std::span<const std::u16string> args, Console& console, std::u16string_view helpNote = {});

}  // namespace deriveriz::cli
