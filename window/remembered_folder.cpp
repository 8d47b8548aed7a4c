/*
 * The line list that Load creates also marks that a save may still be due, and initialFolder_ is
 * what SaveIfChanged compares the field with.
 */
#include "remembered_folder.h"

#include <algorithm>

namespace deriveriz::window {

TextEncoding SettingsEncoding(TextEncoding readWith, std::u16string_view folder) {
    if (readWith != TextEncoding::Ansi) return readWith;
    const bool ascii = std::ranges::all_of(folder, [](char16_t c) { return c < 0x80; });
    return ascii ? TextEncoding::Ansi : TextEncoding::Utf8;
}

RememberedFolder::RememberedFolder(std::u16string settingsFile) : settingsFile_(std::move(settingsFile)) {}

void RememberedFolder::Load(FolderField& field) {
    // Created before the read, so that a failed read still leaves a list for SaveIfChanged to
    // fill.
    settingsLines_.emplace();
    settingsLines_->Load(settingsFile_);
    // Known once the file was read, also when it turns out to have no line.
    readWith_ = settingsLines_->Encoding();
    field.SetText(settingsLines_->Get(0));
    // Read back, since the field may hold less than the line; otherwise an untouched field would
    // count as changed.
    initialFolder_ = field.Text();
}

void RememberedFolder::SaveIfChanged(const FolderField& field) {
    if (!settingsLines_) return;
    const std::u16string folder = field.Text();
    if (folder != initialFolder_) {
        LineList& lines = *settingsLines_;
        lines.Clear();
        lines.Add(folder);
        lines.SetEncoding(SettingsEncoding(readWith_.value_or(TextEncoding::Ansi), folder));
        lines.Save(settingsFile_);
    }
    settingsLines_.reset();
}

}  // namespace deriveriz::window
