#include "line_list.h"

#include "platform.h"
#include "utf.h"

namespace deriveriz {
namespace {

[[noreturn]] void Refuse(const std::u16string& name, const char16_t* reason) {
    throw Error(u"Cannot read file \"" + platform::FullPath(name) + u"\". " + reason);
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string text(bytes.size() / 2, u'\0');  // an odd final byte is dropped
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        text[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    return text;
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

}  // namespace

const std::u16string& LineList::Get(long long index) const {
    if (index < 0 || static_cast<unsigned long long>(index) >= lines_.size()) ThrowIndexError(index);
    return lines_[static_cast<std::size_t>(index)];
}

void LineList::Insert(long long index, std::u16string text) {
    if (index < 0 || static_cast<unsigned long long>(index) > lines_.size()) ThrowIndexError(index);
    lines_.insert(lines_.begin() + index, std::move(text));
}

void LineList::Load(const std::u16string& path) {
    platform::FileStamp stamp;
    const std::string bytes = platform::ReadWholeFile(path, &stamp);
    LoadFromBytes(bytes, path);
    loaded_ = stamp;
}

void LineList::Save(const std::u16string& path, bool onlyIfUnchanged) const {
    const platform::FileStamp* unchangedSince = nullptr;
    if (onlyIfUnchanged && loaded_) unchangedSince = &*loaded_;
    platform::SafeSave(path, SaveToBytes(), unchangedSince);
}

namespace {

// Splits text into lines at CR LF, CR or LF (a final break adds no empty
// line) and hands each line's range to `line`. Works on bytes and on code
// units alike: CR and LF never occur inside a multi-byte sequence.
template <typename Char, typename LineFn>
void SplitLines(std::basic_string_view<Char> text, LineFn&& line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Char c = text[i];
        if (c != Char('\r') && c != Char('\n')) continue;
        line(text.substr(start, i - start));
        if (c == Char('\r') && i + 1 < text.size() && text[i + 1] == Char('\n')) ++i;
        start = i + 1;
    }
    if (start < text.size()) line(text.substr(start));
}

}  // namespace

void LineList::LoadFromBytes(std::string_view bytes, const std::u16string& name) {
    TextEncoding encoding = TextEncoding::Ansi;
    if (StartsWith(bytes, kUtf8Mark)) {
        encoding = TextEncoding::Utf8;
        bytes.remove_prefix(kUtf8Mark.size());
    } else if (StartsWith(bytes, kUtf16LEMark)) {
        encoding = TextEncoding::Utf16LE;
        bytes.remove_prefix(kUtf16LEMark.size());
    } else if (StartsWith(bytes, kUtf16BEMark)) {
        encoding = TextEncoding::Utf16BE;
        bytes.remove_prefix(kUtf16BEMark.size());
    }

    std::vector<std::u16string> lines;
    const auto keep = [&](std::u16string line) {
        if (line.find(u'\0') != std::u16string::npos) Refuse(name, u"It holds a NUL character");
        lines.push_back(std::move(line));
    };
    if (encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE) {
        const std::u16string text = DecodeUtf16(bytes, encoding == TextEncoding::Utf16BE);
        SplitLines(std::u16string_view(text), [&](std::u16string_view line) { keep(std::u16string(line)); });
    } else {
        std::size_t breaks = 0;
        for (const char c : bytes) breaks += c == '\n' || c == '\r';
        lines.reserve(breaks + 1);
        SplitLines(bytes, [&](std::string_view line) {
            if (encoding == TextEncoding::Ansi) return keep(platform::AnsiToUtf16(line));
            auto decoded = DecodeUtf8Strict(line);
            if (!decoded) Refuse(name, u"It is marked as UTF-8 but holds bytes that are not UTF-8");
            keep(std::move(*decoded));
        });
    }
    lines_ = std::move(lines);
    encoding_ = encoding;
    loaded_.reset();
}

std::string LineList::SaveToBytes() const {
    const TextEncoding encoding = encoding_.value_or(TextEncoding::Ansi);
    std::size_t units = 0;
    for (const auto& line : lines_) units += line.size() + 2;
    std::string bytes;
    switch (encoding) {
    case TextEncoding::Ansi:
        bytes.reserve(units);
        for (const auto& line : lines_) {
            platform::AppendAnsi(bytes, line);
            bytes += "\r\n";
        }
        break;
    case TextEncoding::Utf8:
        bytes.reserve(kUtf8Mark.size() + units + units / 4);
        bytes.append(kUtf8Mark);
        for (const auto& line : lines_) {
            AppendUtf8(bytes, line);
            bytes += "\r\n";
        }
        break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        const bool bigEndian = encoding == TextEncoding::Utf16BE;
        bytes.reserve(2 + 2 * units);
        bytes.append(bigEndian ? kUtf16BEMark : kUtf16LEMark);
        for (const auto& line : lines_) {
            AppendUtf16(bytes, line, bigEndian);
            AppendUtf16(bytes, u"\r\n", bigEndian);
        }
        break;
    }
    }
    return bytes;
}

}  // namespace deriveriz
