// deriveriz-cli on POSIX: arguments and output are bytes; a folder name that
// is not UTF-8 still names its folder, and text goes out as UTF-8.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "utf.h"

namespace {

using deriveriz::cli::Stream;

class StdConsole : public deriveriz::cli::Console {
public:
    void Write(Stream stream, std::u16string_view text) override { Out(stream) << deriveriz::U8(text); }
    void WriteArgument(Stream stream, std::u16string_view argument) override {
        Out(stream) << deriveriz::EncodeFileName(argument);
    }
    void Flush(Stream stream) override { Out(stream).flush(); }

private:
    static std::ostream& Out(Stream stream) { return stream == Stream::Out ? std::cout : std::cerr; }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(deriveriz::DecodeFileName(argv[i]));
    StdConsole console;
    return deriveriz::cli::Run(args, console);
}
