#include "remembered_folder.h"

#include "platform.h"

namespace deriveriz::window {

RememberedFolder::RememberedFolder(std::u16string settingsFile) : settingsFile_(std::move(settingsFile)) {}

void RememberedFolder::Load(FolderField& field) {
    settingsLines_.emplace();
    settingsLines_->Load(settingsFile_);
    // Known once the file was read, also when it turns out to have no line.
    readWith_ = settingsLines_->Encoding();
    field.SetText(settingsLines_->Get(0));
    initialFolder_ = field.Text();
}

void RememberedFolder::SaveIfChanged(const FolderField& field) {
    if (!settingsLines_) return;
    const std::u16string folder = field.Text();
    if (folder != initialFolder_) {
        LineList& lines = *settingsLines_;
        lines.Clear();
        lines.Add(folder);
        const TextEncoding encoding = readWith_.value_or(TextEncoding::Ansi);
        if (encoding == TextEncoding::Ansi)
            lines.SetEncoding(platform::AnsiCanHold(folder) ? TextEncoding::Ansi : TextEncoding::Utf8);
        lines.Save(settingsFile_);
    }
    settingsLines_.reset();
}

}  // namespace deriveriz::window
