/*
 * Keeps the main window's layout as compile-time constants and answers lookups over them. MainForm
 * hands out the one shared description, whose span views the control table, so nothing is copied
 * or built at run time. Controls refer to their labels by name, and AccessibleName resolves such a
 * name through Find.
 */
#include "form.h"

#include <array>

namespace deriveriz::window {
namespace {

using K = ControlKind;

// In creation order; later controls lie above earlier ones.
constexpr std::array<ControlDescription, 9> kControls = {{
    {"Label2", K::Label, {8, 8, 90, 13}, u"Папка с проектом", -1, false, false, {}, 0},
    {"Edit1", K::Edit, {8, 24, 313, 21}, u"", 0, false, false, "Label2"},
    {"Label1", K::Label, {8, 56, 82, 13}, u"Новые журналы", -1, false, false, {}, 0},
    {"Label3", K::Label, {176, 64, 109, 13}, u"deriveriz © Zuvuro"},
    {"Memo1", K::Memo, {8, 72, 137, 202}, u"", 2, false, true, "Label1"},
    {"Button1", K::Button, {151, 83, 166, 33}, HostPart(kHomePage), 4},
    {"CheckBox1", K::CheckBox, {160, 161, 145, 17}, u"Запускать компилятор", 3, true, false, {}, 10},
    {"Button2", K::Button, {151, 224, 81, 50}, u"Выход", 5, false, false, {}, 0},
    {"Start", K::Button, {238, 224, 79, 50}, u"Старт", 1, false, false, {}, 0},
}};

constexpr FormDescription kMainForm = {
    "Form1", "TForm1", u"Добавление журналов в Zuvuro", 325, 282, 341, 320, u"Tahoma", 11, kControls,
};

}  // namespace

// Linear search where the first match wins; the pointer refers into the viewed array, not a copy.
const ControlDescription* FormDescription::Find(std::string_view controlName) const {
    for (const ControlDescription& control : controls) {
        if (control.name == controlName) return &control;
    }
    return nullptr;
}

std::u16string_view FormDescription::AccessibleName(const ControlDescription& control) const {
    if (control.labelledBy.empty()) return control.caption;
    const ControlDescription* label = Find(control.labelledBy);
    // Edit1 gets Label2's caption; a label name that matches no control falls back to the
    // control's own caption.
    return label ? label->caption : control.caption;
}

const FormDescription& MainForm() { return kMainForm; }

std::u16string MarkedCaption(const ControlDescription& control) {
    std::u16string text;
    for (std::size_t i = 0; i < control.caption.size(); ++i) {
        const char16_t c = control.caption[i];
        // An accessKeyAt of -1 equals no index, so no marker is added. With 10, CheckBox1 yields
        // "Запускать &компилятор".
        if (static_cast<int>(i) == control.accessKeyAt) text += u'&';
        if (c == u'&') text += u'&';
        text += c;
    }
    return text;
}

}  // namespace deriveriz::window
