// The project folder remembered from one use of the tool to the next: the
// first line of the settings file "deriveriz.ini" in the working folder,
// read when the window is created and written back when it closes, but only
// when the folder field was changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "line_list.h"

namespace deriveriz::window {

inline constexpr std::u16string_view kSettingsFileName = u"deriveriz.ini";

// The folder field as the window shows it. Text() is what the field holds,
// which may be less than what SetText() was given.
class FolderField {
public:
    virtual ~FolderField() = default;
    virtual std::u16string Text() const = 0;
    virtual void SetText(const std::u16string& text) = 0;
};

// The encoding a changed folder is written in, given the one the settings
// file was read with (the ANSI code page when it could not be read). A
// file with a byte-order mark keeps its encoding. The ANSI code page is
// kept only for an ASCII folder: any other folder is written as UTF-8 with
// its mark, which reads back the same under every code page (the system's
// code page may change between two uses, e.g. when Windows is set to use
// UTF-8) and on Linux. A file without a mark is still read in the ANSI
// code page, as files written before are.
TextEncoding SettingsEncoding(TextEncoding readWith, std::u16string_view folder);

class RememberedFolder {
public:
    explicit RememberedFolder(std::u16string settingsFile = std::u16string(kSettingsFileName));

    // When the window is created: loads the settings file, puts its first
    // line into the field and notes what the field then holds as
    // InitialFolder. A settings file that cannot be read, or has no line,
    // fails with its message; the field and InitialFolder stay empty then,
    // and a folder typed later is saved at close, creating the file.
    void Load(FolderField& field);

    // When the window closes: if the field's text differs from
    // InitialFolder (exactly, case included), the settings file is
    // rewritten holding that text alone, in SettingsEncoding. A failed
    // write is thrown
    // and the settings lines are kept, so the next close tries again; after
    // a close that succeeded they are released and a further call does
    // nothing.
    void SaveIfChanged(const FolderField& field);

    const std::u16string& InitialFolder() const { return initialFolder_; }
    // The settings file's lines; nullptr before Load and after a
    // successful SaveIfChanged.
    const LineList* SettingsLines() const { return settingsLines_ ? &*settingsLines_ : nullptr; }

private:
    std::u16string settingsFile_;
    std::optional<LineList> settingsLines_;
    std::optional<TextEncoding> readWith_;
    std::u16string initialFolder_;
};

}  // namespace deriveriz::window
