// LineList: an ordered list of text lines that reads and writes text files
// with fixed encoding and line-break rules. Used for the contents file and
// the settings file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace deriveriz {

enum class TextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

class LineList {
public:
    std::size_t Count() const { return lines_.size(); }
    // Bad indexes fail with "List index out of bounds (%d)".
    const std::u16string& Get(long long index) const;
    void Add(std::u16string text) { lines_.push_back(std::move(text)); }
    // 0 <= index <= Count(); index == Count() appends.
    void Insert(long long index, std::u16string text);
    // Removes the lines; the remembered encoding stays.
    void Clear() { lines_.clear(); }
    const std::vector<std::u16string>& Lines() const { return lines_; }

    // The encoding of the last successful load; none before one.
    std::optional<TextEncoding> Encoding() const { return encoding_; }
    // Used when a save must not use the remembered encoding.
    void SetEncoding(TextEncoding encoding) { encoding_ = encoding; }

    // Reads a file: byte-order mark picks UTF-8, UTF-16 LE or BE, anything
    // else is the ANSI code page; lines end at CR LF, CR or LF. Fails with
    // "Cannot open file ..." when unreadable, and refuses (nothing changed)
    // bytes that a save could not give back: a UTF-8 mark over bytes that
    // are not UTF-8, or a NUL character.
    void Load(const std::u16string& path);
    // Writes every line followed by CR LF in the remembered encoding (ANSI
    // when none), with its byte-order mark, replacing the file in one step.
    // With onlyIfUnchanged, the file must still be the one the last Load
    // read (nothing written otherwise: "Cannot save file ...").
    void Save(const std::u16string& path, bool onlyIfUnchanged = false) const;

    // The same rules on bytes in memory. `name` is the file named in
    // messages.
    void LoadFromBytes(std::string_view bytes, const std::u16string& name);
    std::string SaveToBytes() const;

private:
    std::vector<std::u16string> lines_;
    std::optional<TextEncoding> encoding_;
    std::optional<platform::FileStamp> loaded_;
};

}  // namespace deriveriz
