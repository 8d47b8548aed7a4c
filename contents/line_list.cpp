#include "line_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf.h"

namespace deriveriz {
namespace {

[[noreturn]] void Refuse(const std::u16string& name, const char16_t* reason) {
    throw Error(u"Cannot read file \"" + platform::FullPath(name) + u"\". " + reason);
}

void AppendUtf16(std::string& out, std::u16string_view text, bool bigEndian) {
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto high = static_cast<char>(text[i] >> 8);
        const auto low = static_cast<char>(text[i] & 0xFF);
        out[start + 2 * i] = bigEndian ? high : low;
        out[start + 2 * i + 1] = bigEndian ? low : high;
    }
}

bool StartsWith(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";

// Bytes are decoded and split in slices of this size, and a save hands
// its bytes over in blocks of about this size.
constexpr std::size_t kSlice = 1 << 15;
constexpr std::size_t kBlock = 1 << 16;
// A list kept as the file's bytes hands them over in blocks of this size.
constexpr std::size_t kNarrowBlock = 1 << 20;

// Four UTF-16 units as one 64-bit word, and whether any of them is below
// `limit` (at most 0x8000): the classic test for a small value in any lane.
std::uint64_t Load4(const char16_t* units) {
    std::uint64_t word;
    std::memcpy(&word, units, sizeof word);
    return word;
}

bool AnyUnitBelow(std::uint64_t word, unsigned limit) {
    constexpr std::uint64_t kOnes = 0x0001000100010001ULL;
    constexpr std::uint64_t kHigh = 0x8000800080008000ULL;
    return ((word - kOnes * limit) & ~word & kHigh) != 0;
}

// Eight bytes as one word. The test for a zero byte is the classic one,
// which never misses.
std::uint64_t Load8(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of eight bytes is NUL, LF or CR.
bool AnyBreakOrNul(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
    return (hasZero(word) | hasZero(word ^ (kOnes * '\n')) | hasZero(word ^ (kOnes * '\r'))) != 0;
}

// Decodes `count` bytes of the code page whose characters `table` gives;
// returns the end of what was written. ASCII goes sixteen (or eight)
// bytes at a time.
char16_t* DecodeBytes(const char* from, std::size_t count, const char16_t* table, char16_t* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(from);
    const unsigned char* const end = in + count;
#if defined(__SSE2__)
    for (; end - in >= 16; in += 16, out += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        if (_mm_movemask_epi8(v) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
        } else {
            for (int k = 0; k < 16; ++k) out[k] = table[in[k]];
        }
    }
#endif
    for (; end - in >= 8; in += 8, out += 8) {
        if ((Load8(in) & kHighBits) == 0) {
            for (int k = 0; k < 8; ++k) out[k] = in[k];
        } else {
            for (int k = 0; k < 8; ++k) out[k] = table[in[k]];
        }
    }
    while (in < end) *out++ = table[*in++];
    return out;
}

// Appends one line kept as the code page's bytes (no CR or LF in it) to
// `out`, decoded: through the table of a code page of one byte per
// character, else as the system decodes the line, whole. `scratch` is
// room the system's decoding may reuse.
void AppendDecodedLine(GrowingArray<char16_t>& out, std::string_view line, std::u16string& scratch) {
    if (const char16_t* table = platform::AnsiByteTable()) {
        out.reserve(out.size() + line.size());
        const char16_t* const end = DecodeBytes(line.data(), line.size(), table, out.data() + out.size());
        out.resize_within_capacity(static_cast<std::size_t>(end - out.data()));
    } else {
        scratch.clear();
        platform::AppendAnsiDecoded(scratch, line);
        out.Append(scratch.data(), scratch.size());
    }
}

// Puts `size` units (a line, or a line and its CR LF) before line `at`;
// `ends` holds where each line ends in `block`.
template <typename Unit>
void InsertLine(GrowingArray<Unit>& block, GrowingArray<std::size_t>& ends, std::size_t at, const Unit* line,
                std::size_t size) {
    const std::size_t start = at == 0 ? 0 : ends[at - 1];
    const std::size_t end = start + size;
    block.Insert(start, line, size);
    ends.Insert(at, &end, 1);
    for (std::size_t i = at + 1; i < ends.size(); ++i) ends[i] += size;
}

class StringSink : public platform::ByteSink {
public:
    void Write(std::string_view bytes) override { bytes_.append(bytes); }
    std::string bytes_;
};

}  // namespace

// Turns the bytes of a file, handed over in pieces of any size, into lines:
// the byte-order mark picks the encoding. Text with a mark is decoded (a
// UTF-8 sequence or UTF-16 unit cut by the end of a piece waits for the
// next one) and split at CR LF, CR or LF (a CR LF cut in two is one break).
// Text in the code page is kept as its bytes, split at the bytes CR and LF
// (which no code page uses inside a character of two or more bytes), each
// line then ended by CR LF; a line is decoded, whole, only to be handed
// over. Problems are reported for the first line that has one, as if each
// line were decoded in turn: a NUL character, or bytes that are not UTF-8.
class LineList::Decoder {
public:
    explicit Decoder(const std::u16string& name) : name_(name) {}

    // The number of bytes to come: room for the whole text is taken at once
    // (a large block is then laid out on large pages from the start).
    void Expect(std::uint64_t size) {
        expected_ = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::size_t>::max() / 8));
    }

    void Feed(std::string_view bytes) {
        if (!encoding_) {
            const std::size_t take = std::min(bytes.size(), kUtf8Mark.size() - head_.size());
            head_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (head_.size() < kUtf8Mark.size()) return;
            Decide();
        }
        while (!bytes.empty()) {
            const std::string_view slice = bytes.substr(0, kSlice);
            bytes.remove_prefix(slice.size());
            DecodeSlice(slice);
            HandOver();
        }
    }

    void Finish() {
        if (!encoding_) Decide();
        // What is left is a UTF-8 sequence cut short, or the odd final byte
        // of UTF-16, which is dropped.
        if (!carry_.empty() && *encoding_ == TextEncoding::Utf8) RefuseNotUtf8();
        carry_.clear();
        const std::size_t ended = ends.empty() ? 0 : ends.back();
        if (narrow && bytes.size() > ended) {
            const char crLf[] = {'\r', '\n'};
            bytes.Append(crLf, 2);
            ends.push_back(bytes.size());
        } else if (!narrow && text.size() > ended) {
            EndLine();
        }
        HandOver();
    }

    // Hands the lines read since the last time to `eachLine`.
    void HandOver() {
        if (!eachLine && !(narrow && eachLineBytes)) return;
        for (; handedOver_ < ends.size(); ++handedOver_) {
            const std::size_t start = handedOver_ == 0 ? 0 : ends[handedOver_ - 1];
            if (narrow && eachLineBytes) {
                eachLineBytes(std::string_view(bytes.data() + start, ends[handedOver_] - 2 - start));
            } else if (narrow) {
                line_.clear();
                AppendDecodedLine(line_, std::string_view(bytes.data() + start, ends[handedOver_] - 2 - start),
                                  scratch_);
                eachLine(std::u16string_view(line_.data(), line_.size()));
            } else {
                eachLine(std::u16string_view(text.data() + start, ends[handedOver_] - start));
            }
        }
    }

    TextEncoding Encoding() const { return *encoding_; }

    GrowingArray<char16_t> text;
    GrowingArray<std::size_t> ends;
    // Text in the code page: its bytes, each line followed by CR LF.
    GrowingArray<char> bytes;
    bool narrow = false;
    std::function<void(std::u16string_view line)> eachLine;
    // Lines kept as bytes go here as they are, when set.
    std::function<void(std::string_view line)> eachLineBytes;

private:
    void Decide() {
        std::string_view head = head_;
        TextEncoding encoding = TextEncoding::Ansi;
        if (StartsWith(head, kUtf8Mark)) {
            encoding = TextEncoding::Utf8;
            head.remove_prefix(kUtf8Mark.size());
        } else if (StartsWith(head, kUtf16LEMark)) {
            encoding = TextEncoding::Utf16LE;
            head.remove_prefix(kUtf16LEMark.size());
        } else if (StartsWith(head, kUtf16BEMark)) {
            encoding = TextEncoding::Utf16BE;
            head.remove_prefix(kUtf16BEMark.size());
        }
        encoding_ = encoding;
        narrow = encoding == TextEncoding::Ansi;
        // Lines of a contents file are some forty bytes long; more grow.
        ends.reserve(expected_ / 32);
        if (narrow) {
            bytes.reserve(expected_ + 2);
        } else {
            const bool twoBytes = encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
            text.reserve(twoBytes ? expected_ / 2 : expected_);
        }
        DecodeSlice(head);
        head_.clear();
    }

    void DecodeSlice(std::string_view slice) {
        if (narrow) {
            const auto* in = reinterpret_cast<const unsigned char*>(slice.data());
            SplitNarrow(in, in + slice.size());
            return;
        }
        units_.clear();
        std::string joined;
        if (!carry_.empty()) {
            joined = carry_;
            joined.append(slice);
            slice = joined;
            carry_.clear();
        }
        if (*encoding_ == TextEncoding::Utf8) {
            const std::size_t used = DecodeUtf8StrictPrefix(slice, units_);
            const std::string_view rest = slice.substr(used);
            // Four bytes hold any sequence: a stop before four more is a
            // sequence that may go on in the next piece.
            if (rest.size() >= 4) {
                Split(units_.data(), units_.data() + units_.size());
                RefuseNotUtf8();
            }
            carry_.assign(rest);
        } else {
            const bool bigEndian = *encoding_ == TextEncoding::Utf16BE;
            units_.resize(slice.size() / 2);
            for (std::size_t i = 0; i < units_.size(); ++i) {
                const auto first = static_cast<unsigned char>(slice[2 * i]);
                const auto second = static_cast<unsigned char>(slice[2 * i + 1]);
                units_[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
            }
            carry_.assign(slice.substr(2 * units_.size()));
        }
        Split(units_.data(), units_.data() + units_.size());
    }

    // Appends decoded units to the text, ending a line at each CR LF, CR
    // or LF.
    void Split(const char16_t* in, const char16_t* const end) {
        text.reserve(text.size() + static_cast<std::size_t>(end - in));
        char16_t* const start = text.data();
        char16_t* out = start + text.size();
        while (in < end) {
            // Runs without CR, LF or NUL (nor any unit below CR) are copied
            // several units at a time.
            while (end - in >= 4 && !AnyUnitBelow(Load4(in), u'\r' + 1)) {
                std::memcpy(out, in, 4 * sizeof(char16_t));
                in += 4;
                out += 4;
                afterCr_ = false;
            }
            if (in == end) break;
            const char16_t unit = *in++;
            if (unit == u'\r' || unit == u'\n') {
                if (unit == u'\n' && afterCr_) {
                    afterCr_ = false;
                    continue;
                }
                text.resize_within_capacity(static_cast<std::size_t>(out - start));
                EndLine();
                afterCr_ = unit == u'\r';
            } else {
                if (unit == u'\0') nulInLine_ = true;
                *out++ = unit;
                afterCr_ = false;
            }
        }
        text.resize_within_capacity(static_cast<std::size_t>(out - start));
    }

    // Copies bytes of the code page as they are, ending every line with
    // CR LF whatever ended it in the file. A NUL byte is refused.
    void SplitNarrow(const unsigned char* in, const unsigned char* const end) {
        // Room for the rest of the input as it is, and for the sixteen bytes
        // written at a time; a break of one byte made CR LF takes one more.
        constexpr std::size_t kSlack = 16;
        bytes.reserve(bytes.size() + static_cast<std::size_t>(end - in) + 2 + kSlack);
        char* start = bytes.data();
        char* out = start + bytes.size();
        while (in < end) {
            // Runs without CR, LF or NUL are copied sixteen or eight bytes at
            // a time.
#if defined(__SSE2__)
            const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
            while (end - in >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                const __m128i stop =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul));
                const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
                // All sixteen are written: the room is there, and what
                // follows a stop is written over next.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
                const int run = mask == 0 ? 16 : __builtin_ctz(mask);
                in += run;
                out += run;
                if (run > 0) afterCr_ = false;
                if (run < 16) break;
            }
#endif
            while (end - in >= 8) {
                if (AnyBreakOrNul(Load8(in))) break;
                std::memcpy(out, in, 8);
                in += 8;
                out += 8;
                afterCr_ = false;
            }
            if (in == end) break;
            const unsigned char byte = *in++;
            if (byte == '\r' || byte == '\n') {
                if (byte == '\n' && afterCr_) {
                    afterCr_ = false;
                    continue;
                }
                *out++ = '\r';
                *out++ = '\n';
                ends.push_back(static_cast<std::size_t>(out - start));
                afterCr_ = byte == '\r';
                const std::size_t used = static_cast<std::size_t>(out - start);
                if (used + static_cast<std::size_t>(end - in) + 2 + kSlack > bytes.capacity()) {
                    bytes.resize_within_capacity(used);
                    bytes.reserve(used + 2 * static_cast<std::size_t>(end - in) + 2 + kSlack);
                    start = bytes.data();
                    out = start + used;
                }
            } else if (byte == '\0') {
                Refuse(name_, kHoldsNul);
            } else {
                *out++ = static_cast<char>(byte);
                afterCr_ = false;
            }
        }
        bytes.resize_within_capacity(static_cast<std::size_t>(out - start));
    }

    void EndLine() {
        if (nulInLine_) Refuse(name_, kHoldsNul);
        ends.push_back(text.size());
    }

    [[noreturn]] void RefuseNotUtf8() {
        Refuse(name_, u"It is marked as UTF-8 but holds bytes that are not UTF-8");
    }

    static constexpr const char16_t* kHoldsNul = u"It holds a NUL character";

    const std::u16string& name_;
    std::optional<TextEncoding> encoding_;
    std::string head_;     // the first bytes, until the mark is known
    std::string carry_;    // the end of a piece that waits for the next one
    std::u16string units_; // one slice, decoded
    bool afterCr_ = false;
    bool nulInLine_ = false;
    std::size_t handedOver_ = 0;  // lines handed to eachLine
    std::size_t expected_ = 0;    // bytes in all, as far as known
    GrowingArray<char16_t> line_;  // a line kept as bytes, decoded to be handed over
    std::u16string scratch_;
};

std::u16string LineList::Get(long long index) const {
    if (index < 0 || static_cast<unsigned long long>(index) >= Count()) ThrowIndexError(index);
    return std::u16string(Line(static_cast<std::size_t>(index)));
}

void LineList::Add(std::u16string_view text) { Insert(static_cast<long long>(Count()), text); }

void LineList::Insert(long long index, std::u16string_view text) {
    if (index < 0 || static_cast<unsigned long long>(index) > Count()) ThrowIndexError(index);
    const auto at = static_cast<std::size_t>(index);
    if (narrow_) {
        // As a save would write it: ASCII is its own bytes.
        std::string line;
        if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; }))
            line.assign(text.begin(), text.end());
        else
            line = platform::Utf16ToAnsi(text);
        if (decoded_) {
            GrowingArray<char16_t> decoded;
            std::u16string scratch;
            AppendDecodedLine(decoded, line, scratch);
            InsertLine(text_, decodedEnds_, at, decoded.data(), decoded.size());
        }
        line += "\r\n";
        InsertLine(bytes_, ends_, at, line.data(), line.size());
        return;
    }
    // A line of this list itself is copied before the text moves.
    std::u16string copy;
    if (!text.empty() && text.data() >= text_.data() && text.data() < text_.data() + text_.size()) {
        copy.assign(text);
        text = copy;
    }
    InsertLine(text_, ends_, at, text.data(), text.size());
}

bool LineList::LineHolds(std::size_t index, std::u16string_view piece) const {
    if (!narrow_) return Line(index).find(piece) != std::u16string_view::npos;
    const bool ascii = std::all_of(piece.begin(), piece.end(), [](char16_t c) { return c < 0x80; });
    if (ascii) {
        std::string narrowPiece(piece.size(), '\0');
        std::transform(piece.begin(), piece.end(), narrowPiece.begin(), [](char16_t c) { return static_cast<char>(c); });
        return LineBytes(index)->find(narrowPiece) != std::string_view::npos;
    }
    if (decoded_) return Line(index).find(piece) != std::u16string_view::npos;
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    GrowingArray<char16_t> line;
    std::u16string scratch;
    AppendDecodedLine(line, std::string_view(bytes_.data() + start, ends_[index] - 2 - start), scratch);
    return std::u16string_view(line.data(), line.size()).find(piece) != std::u16string_view::npos;
}

const GrowingArray<std::size_t>& LineList::Decoded() const {
    if (!decoded_) {
        text_.clear();
        decodedEnds_.clear();
        text_.reserve(bytes_.size());
        decodedEnds_.reserve(ends_.size());
        std::u16string scratch;
        std::size_t from = 0;
        for (std::size_t i = 0; i < ends_.size(); ++i) {
            AppendDecodedLine(text_, std::string_view(bytes_.data() + from, ends_[i] - 2 - from), scratch);
            decodedEnds_.push_back(text_.size());
            from = ends_[i];
        }
        decoded_ = true;
    }
    return decodedEnds_;
}

void LineList::Clear() {
    text_.clear();
    ends_.clear();
    bytes_ = GrowingArray<char>();
    decodedEnds_ = GrowingArray<std::size_t>();
    narrow_ = false;
    decoded_ = false;
}

std::vector<std::u16string> LineList::Lines() const {
    std::vector<std::u16string> lines;
    lines.reserve(Count());
    for (std::size_t i = 0; i < Count(); ++i) lines.emplace_back(Line(i));
    return lines;
}

void LineList::Load(const std::u16string& path) { Load(path, nullptr); }

void LineList::Load(const std::u16string& path, const std::function<void(std::u16string_view line)>& eachLine) {
    Load(path, LineReader{eachLine, nullptr});
}

void LineList::Load(const std::u16string& path, const LineReader& reader) {
    Decoder decoder(path);
    decoder.eachLine = reader.text;
    decoder.eachLineBytes = reader.bytes;
    const platform::FileStamp stamp = platform::ReadFile(
        path, [&](std::string_view chunk) { decoder.Feed(chunk); },
        [&](std::uint64_t size) { decoder.Expect(size); });
    decoder.Finish();
    TakeFrom(decoder);
    loaded_ = stamp;
}

void LineList::LoadFromBytes(std::string_view bytes, const std::u16string& name) {
    Decoder decoder(name);
    decoder.Expect(bytes.size());
    decoder.Feed(bytes);
    decoder.Finish();
    TakeFrom(decoder);
    loaded_.reset();
}

void LineList::TakeFrom(Decoder& decoder) {
    text_ = std::move(decoder.text);
    ends_ = std::move(decoder.ends);
    bytes_ = std::move(decoder.bytes);
    decodedEnds_ = GrowingArray<std::size_t>();
    narrow_ = decoder.narrow;
    decoded_ = false;
    encoding_ = decoder.Encoding();
}

void LineList::Save(const std::u16string& path, bool onlyIfUnchanged) const {
    const platform::FileStamp* unchangedSince = nullptr;
    if (onlyIfUnchanged && loaded_) unchangedSince = &*loaded_;
    platform::SafeSave(path, [this](platform::ByteSink& sink) { SaveTo(sink); }, unchangedSince);
}

std::string LineList::SaveToBytes() const {
    StringSink sink;
    SaveTo(sink);
    return std::move(sink.bytes_);
}

void LineList::SaveTo(platform::ByteSink& sink) const {
    const TextEncoding encoding = encoding_.value_or(TextEncoding::Ansi);
    if (narrow_ && encoding == TextEncoding::Ansi) {
        // Already the bytes of the file.
        for (std::size_t at = 0; at < bytes_.size(); at += kNarrowBlock)
            sink.Write(std::string_view(bytes_.data() + at, std::min(kNarrowBlock, bytes_.size() - at)));
        return;
    }
    const bool bigEndian = encoding == TextEncoding::Utf16BE;
    std::string block;
    block.reserve(kBlock + kBlock / 2);
    switch (encoding) {
    case TextEncoding::Ansi: break;
    case TextEncoding::Utf8: block.append(kUtf8Mark); break;
    case TextEncoding::Utf16LE: block.append(kUtf16LEMark); break;
    case TextEncoding::Utf16BE: block.append(kUtf16BEMark); break;
    }
    for (std::size_t i = 0; i < Count(); ++i) {
        const std::u16string_view line = Line(i);
        switch (encoding) {
        case TextEncoding::Ansi:
            platform::AppendAnsi(block, line);
            block += "\r\n";
            break;
        case TextEncoding::Utf8:
            AppendUtf8(block, line);
            block += "\r\n";
            break;
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE:
            AppendUtf16(block, line, bigEndian);
            AppendUtf16(block, u"\r\n", bigEndian);
            break;
        }
        if (block.size() >= kBlock) {
            sink.Write(block);
            block.clear();
        }
    }
    if (!block.empty()) sink.Write(block);
}

}  // namespace deriveriz
