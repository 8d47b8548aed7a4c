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
    LoadFromBytes(platform::ReadWholeFile(path), path);
}

void LineList::Save(const std::u16string& path) const {
    platform::SafeSave(path, SaveToBytes());
}

void LineList::LoadFromBytes(std::string_view bytes, const std::u16string& name) {
    TextEncoding encoding = TextEncoding::Ansi;
    std::u16string text;
    if (StartsWith(bytes, kUtf8Mark)) {
        encoding = TextEncoding::Utf8;
        auto decoded = DecodeUtf8Strict(bytes.substr(kUtf8Mark.size()));
        if (!decoded) Refuse(name, u"It is marked as UTF-8 but holds bytes that are not UTF-8");
        text = std::move(*decoded);
    } else if (StartsWith(bytes, kUtf16LEMark)) {
        encoding = TextEncoding::Utf16LE;
        text = DecodeUtf16(bytes.substr(kUtf16LEMark.size()), false);
    } else if (StartsWith(bytes, kUtf16BEMark)) {
        encoding = TextEncoding::Utf16BE;
        text = DecodeUtf16(bytes.substr(kUtf16BEMark.size()), true);
    } else {
        text = platform::AnsiToUtf16(bytes);
    }
    if (text.find(u'\0') != std::u16string::npos) Refuse(name, u"It holds a NUL character");

    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'\r' && c != u'\n') continue;
        lines.emplace_back(text, start, i - start);
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text, start, text.size() - start);

    lines_ = std::move(lines);
    encoding_ = encoding;
}

std::string LineList::SaveToBytes() const {
    std::size_t length = 0;
    for (const auto& line : lines_) length += line.size() + 2;
    std::u16string text;
    text.reserve(length);
    for (const auto& line : lines_) {
        text += line;
        text += u"\r\n";
    }
    std::string bytes;
    switch (encoding_.value_or(TextEncoding::Ansi)) {
    case TextEncoding::Ansi:
        bytes = platform::Utf16ToAnsi(text);
        break;
    case TextEncoding::Utf8:
        bytes = std::string(kUtf8Mark) + EncodeUtf8(text);
        break;
    case TextEncoding::Utf16LE:
        bytes = kUtf16LEMark;
        AppendUtf16(bytes, text, false);
        break;
    case TextEncoding::Utf16BE:
        bytes = kUtf16BEMark;
        AppendUtf16(bytes, text, true);
        break;
    }
    return bytes;
}

}  // namespace deriveriz
