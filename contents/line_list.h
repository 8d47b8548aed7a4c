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
// A file in the ANSI code page (no byte-order mark), whatever the code page
// (one byte per character, two, or UTF-8), is kept as the bytes a save
// writes: each line as it was read followed by CR LF. A save writes those
// bytes back as they are; a line is decoded only where its text is asked
// for, each line whole, as the code page decodes it. Reading a line's text
// (Line, Get, Lines) decodes every line once into a copy kept beside the
// bytes, which stay what a save writes.
class LineList {
public:
    std::size_t Count() const { return ends_.size(); }
    // Line `index`, 0 <= index < Count(); others fail with "List index out
    // of bounds (%d)".
    std::u16string Get(long long index) const;
    // Line `index` as it lies in the list, valid until the list changes;
    // index < Count().
    std::u16string_view Line(std::size_t index) const {
        const GrowingArray<std::size_t>& ends = narrow_ ? Decoded() : ends_;
        const std::size_t start = index == 0 ? 0 : ends[index - 1];
        return std::u16string_view(text_.data() + start, ends[index] - start);
    }
    // Line `index` as the code page's bytes, without its line break, when
    // the list is kept as bytes (a file without a mark); nothing otherwise.
    // Valid until the list changes; index < Count().
    std::optional<std::string_view> LineBytes(std::size_t index) const {
        if (!narrow_) return std::nullopt;
        const std::size_t start = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(bytes_.data() + start, ends_[index] - 2 - start);
    }
    // Whether line `index` holds `piece`; index < Count(). In a list kept as
    // bytes an ASCII piece is looked for in the line's bytes, as it stands
    // there whatever the code page: no code page of Windows uses an ASCII
    // byte other than a letter, digit or some signs inside a character of
    // two bytes, and "<" starts none. Another piece is looked for in that
    // line decoded, alone.
    bool LineHolds(std::size_t index, std::u16string_view piece) const;
    void Add(std::u16string_view text);
    // 0 <= index <= Count(); index == Count() appends. Into a list kept as
    // the code page's bytes the text goes as a save would write it (ASCII
    // as it is, other characters the code page lacks as their best fit).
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
    // are not UTF-8, or a NUL character. Text with a mark is decoded as it
    // is read; text in the code page is kept as its bytes.
    void Load(const std::u16string& path);
    // The same, handing each line to `eachLine` as soon as it has been read
    // (while its text is still in the processor's caches), in order. A load
    // that fails part way has handed over some of the lines before the
    // failure, and none from it on.
    void Load(const std::u16string& path, const std::function<void(std::u16string_view line)>& eachLine);
    // The same, where a reader can take a line kept as bytes as it is:
    // `bytes` (when set) gets each line of a file without a mark as the
    // code page's bytes, without its line break, instead of `text`.
    struct LineReader {
        std::function<void(std::u16string_view line)> text;
        std::function<void(std::string_view line)> bytes;
    };
    void Load(const std::u16string& path, const LineReader& reader);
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
    void TakeFrom(Decoder& decoder);
    // The ends of the decoded lines of a list kept as bytes, decoding them
    // into text_ first when that has not been done since the last change.
    const GrowingArray<std::size_t>& Decoded() const;

    // Kept as UTF-16 (not narrow_): every line's text, one after the other
    // in text_, and where each ends in text_. Kept as bytes (narrow_): every
    // line in the code page followed by CR LF in bytes_, and where each
    // line's CR LF ends in bytes_; text_ and decodedEnds_ then hold the
    // lines decoded, when decoded_.
    mutable GrowingArray<char16_t> text_;
    GrowingArray<std::size_t> ends_;
    GrowingArray<char> bytes_;
    mutable GrowingArray<std::size_t> decodedEnds_;
    bool narrow_ = false;
    mutable bool decoded_ = false;
    std::optional<TextEncoding> encoding_;
    std::optional<platform::FileStamp> loaded_;
};

}  // namespace deriveriz
