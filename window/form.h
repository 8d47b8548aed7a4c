// The main window as data: every control with its name, kind, place, size,
// caption, tab order and settings, and the window's own caption, size and
// font. Each toolkit builds its window from this description.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace deriveriz::window {

enum class ControlKind { Label, Edit, Memo, Button, CheckBox };

struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct ControlDescription {
    std::string_view name;
    ControlKind kind;
    Bounds bounds;               // inside the client area, in pixels
    std::u16string_view caption; // labels, buttons and check boxes
    int tabOrder = -1;           // -1: the control takes no focus
    bool checked = false;        // check boxes: state when the window opens
    bool scrollBars = false;     // memos: both scroll bars, lines never wrap
    // Fields without a caption of their own: the label whose caption names
    // them, for screen readers (the label above the field).
    std::string_view labelledBy = {};
    // The access key: where in the caption the letter stands that Alt (or,
    // on Windows in a dialog, the letter alone) goes with, shown
    // underlined; -1 for none. A label's key moves the focus to the field
    // it names.
    int accessKeyAt = -1;

    // The access key's letter; 0 for none.
    char16_t AccessKey() const {
        return accessKeyAt >= 0 && static_cast<std::size_t>(accessKeyAt) < caption.size() ? caption[accessKeyAt] : 0;
    }
};

// The caption with its access key marked as both toolkits mark it: "&"
// before the key, any "&" of the caption itself doubled.
std::u16string MarkedCaption(const ControlDescription& control);

// A length of the description (laid out for 96 pixels per inch) on a
// display of `dpi` pixels per inch, rounded to the nearest pixel as
// MulDiv does; the same length at 96.
constexpr int Scaled(int length, int dpi) {
    const long long product = static_cast<long long>(length) * dpi;
    const long long half = product >= 0 ? 48 : -48;
    return static_cast<int>((product + half) / 96);
}
constexpr Bounds Scaled(const Bounds& bounds, int dpi) {
    return {Scaled(bounds.left, dpi), Scaled(bounds.top, dpi), Scaled(bounds.width, dpi), Scaled(bounds.height, dpi)};
}

struct FormDescription {
    std::string_view name;
    std::string_view className;
    std::u16string_view caption;
    int clientWidth = 0;
    int clientHeight = 0;
    // The outer size that a Windows frame is held at (minimum = maximum).
    int outerWidth = 0;
    int outerHeight = 0;
    std::u16string_view fontName;
    int fontPixels = 0;  // character height
    std::span<const ControlDescription> controls;

    // The control of that name; nullptr when there is none.
    const ControlDescription* Find(std::string_view controlName) const;

    // What a screen reader announces the control as: the caption of the
    // label that names it, or else its own caption. The window itself is
    // announced by the form's caption.
    std::u16string_view AccessibleName(const ControlDescription& control) const;
};

// The web address that Button1 opens; its host part is Button1's caption.
inline constexpr std::u16string_view kHomePage = u"https://deriveriz.example.org/";

// The host part of a web address: what lies between "scheme://" (and any
// "user@") and the first "/", "?", "#" or ":" after it.
constexpr std::u16string_view HostPart(std::u16string_view address) {
    if (const auto scheme = address.find(u"://"); scheme != std::u16string_view::npos)
        address.remove_prefix(scheme + 3);
    address = address.substr(0, address.find_first_of(u"/?#"));
    if (const auto at = address.rfind(u'@'); at != std::u16string_view::npos) address.remove_prefix(at + 1);
    return address.substr(0, address.find(u':'));
}

// The main window, Form1 of class TForm1.
const FormDescription& MainForm();

// Beside the described controls, in the window's free space between the
// check box and the buttons: the status text that tells what the last run
// did, announced to screen readers after every run. Up to three lines,
// wrapped at word ends; empty until the first run, and emptied when the
// folder field is edited (it told of the folder the field held).
inline constexpr ControlDescription kStatusText = {"StatusText", ControlKind::Label, {151, 179, 170, 43}, u""};

}  // namespace deriveriz::window
