#include "messages.h"

#include "platform.h"
#include "utf.h"

namespace deriveriz::window {

std::u16string FailureText(std::u16string_view message) {
    std::u16string text(message);
    if (!text.empty() && text.back() > u'.') text += u'.';
    return text;
}

std::u16string ApplicationTitle(std::u16string_view programFile) {
    const char16_t separators[] = {u'/', platform::PathSeparator(), u'\0'};
    if (const auto slash = programFile.find_last_of(separators); slash != std::u16string_view::npos)
        programFile.remove_prefix(slash + 1);
    programFile = programFile.substr(0, programFile.find(u'.'));
    if (programFile.empty()) return {};
    return std::u16string(programFile.substr(0, 1)) + platform::LowerCase(programFile.substr(1));
}

std::u16string TemplateMissingText(std::u16string_view templatePath) {
    std::u16string text =
        u"Журналы добавлены в оглавление, но страница main.htm не скопирована ни в один из них: ";
    if (templatePath.empty()) {
        text += u"рабочую папку программы определить не удалось.";
    } else {
        text += u"в рабочей папке программы нет файла main.htm, который можно прочитать.\n\nЕго искали здесь:\n";
        text += VisibleText(templatePath);
    }
    text += u"\n\nСкопируйте main.htm в папки frame новых журналов сами и запускайте программу из папки, "
            u"где лежит main.htm.";
    return text;
}

}  // namespace deriveriz::window
