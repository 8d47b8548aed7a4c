// LineList: an ordered list of text lines that reads and writes text files
// with fixed encoding and line-break rules. Used for the contents file and
// the settings file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "growing_array.h"
#include "platform.h"

namespace deriveriz {

enum class TextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

// The lines are kept in one block of text with the end of each line beside
// it, so that a file of millions of lines takes little more memory than its
// text; inserting near the end (where a run adds its blocks) moves only what
// follows.
//
// A file in a code page of one byte per character is kept as the bytes a
// save writes: each line in the code page followed by CR LF, for as long as
// every character the list holds is one that the code page writes back as
// it was read. Reading or saving such a file then neither decodes nor
// encodes the whole text, and it takes half the memory. Asking for a line's
// text (Line, Get, Lines) turns the list into UTF-16 for good.
class LineList {
public:
    std::size_t Count() const { return ends_.size(); }
    // Line `index`, 0 <= index < Count(); others fail with "List index out
    // of bounds (%d)".
    std::u16string Get(long long index) const;
    // Line `index` as it lies in the list, valid until the list changes;
    // index < Count().
    std::u16string_view Line(std::size_t index) const {
        if (narrow_) Widen();
        const std::size_t start = index == 0 ? 0 : ends_[index - 1];
        return std::u16string_view(text_.data() + start, ends_[index] - start);
    }
    // Whether line `index` holds `piece`; index < Count(). Leaves the list
    // as it is kept.
    bool LineHolds(std::size_t index, std::u16string_view piece) const;
    void Add(std::u16string_view text);
    // 0 <= index <= Count(); index == Count() appends.
    void Insert(long long index, std::u16string_view text);
    // Removes the lines; the remembered encoding stays.
    void Clear();
    // Every line, copied.
    std::vector<std::u16string> Lines() const;

    // The encoding of the last successful load; none before one.
    std::optional<TextEncoding> Encoding() const { return encoding_; }
    // Used when a save must not use the remembered encoding.
    void SetEncoding(TextEncoding encoding) { encoding_ = encoding; }

    // Reads a file: byte-order mark picks UTF-8, UTF-16 LE or BE, anything
    // else is the ANSI code page; lines end at CR LF, CR or LF. Fails with
    // "Cannot open file ..." when unreadable, and refuses (nothing changed)
    // bytes that a save could not give back: a UTF-8 mark over bytes that
    // are not UTF-8, or a NUL character. The text is decoded as it is read.
    void Load(const std::u16string& path);
    // The same, handing each line to `eachLine` as soon as it has been read
    // (while its text is still in the processor's caches), in order. A load
    // that fails part way has handed over some of the lines before the
    // failure, and none from it on.
    void Load(const std::u16string& path, const std::function<void(std::u16string_view line)>& eachLine);
    // Writes every line followed by CR LF in the remembered encoding (ANSI
    // when none), with its byte-order mark, replacing the file in one step;
    // the text is encoded as it is written. With onlyIfUnchanged, the file
    // must still be the one the last Load read (nothing written otherwise:
    // "Cannot save file ...").
    void Save(const std::u16string& path, bool onlyIfUnchanged = false) const;

    // The same rules on bytes in memory. `name` is the file named in
    // messages.
    void LoadFromBytes(std::string_view bytes, const std::u16string& name);
    std::string SaveToBytes() const;

private:
    class Decoder;
    void SaveTo(platform::ByteSink& sink) const;
    // From the code page's bytes to UTF-16.
    void Widen() const;

    // Kept as UTF-16: every line's text, one after the other, and where each
    // ends in text_. Kept as bytes (narrow_): every line in the code page
    // followed by CR LF, and where each line's CR LF ends in bytes_.
    mutable GrowingArray<char16_t> text_;
    mutable GrowingArray<std::size_t> ends_;
    mutable GrowingArray<char> bytes_;
    mutable bool narrow_ = false;
    std::optional<TextEncoding> encoding_;
    std::optional<platform::FileStamp> loaded_;
};

}  // namespace deriveriz
