#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utf.h"

namespace deriveriz::test {

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ScopedCurrentFolder::ScopedCurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

std::vector<std::string> EntryLines(int n) {
    const std::string s = std::to_string(n);
    return {"\t\t<LI> <OBJECT type=\"text/sitemap\">",
            "\t\t\t<param name=\"Name\" value=\"" + s + "\">",
            "\t\t\t<param name=\"Local\" value=\"rizad" + s + "\\rizad" + s + "\\index.htm\">",
            "\t\t\t</OBJECT>"};
}

std::vector<std::string> GroupLines(int first, int last) {
    return {"\t</UL>", "\t<LI> <OBJECT type=\"text/sitemap\">",
            "\t\t<param name=\"Name\" value=\"" + std::to_string(first) + "-" + std::to_string(last) + "\">",
            "\t\t</OBJECT>", "\t<UL>"};
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

std::vector<Cause> EveryCause() {
    const std::vector<Cause> causes = {Cause::Other,         Cause::NoFolderGiven, Cause::FolderMissing,
                                       Cause::FileMissing,   Cause::ReadOnly,      Cause::Held,
                                       Cause::NoClosingList, Cause::Changed,       Cause::NotInPlace,
                                       Cause::NotNextIssues, Cause::Blocked,       Cause::Unchecked,
                                       Cause::FolderBusy,    Cause::BrokenLink,    Cause::BrokenEnd};
    // Names every cause, so that the compiler tells of one that is not.
    for (const Cause cause : causes) {
        switch (cause) {
            case Cause::Other:
            case Cause::NoFolderGiven:
            case Cause::FolderMissing:
            case Cause::FileMissing:
            case Cause::ReadOnly:
            case Cause::Held:
            case Cause::NoClosingList:
            case Cause::Changed:
            case Cause::NotInPlace:
            case Cause::NotNextIssues:
            case Cause::Blocked:
            case Cause::Unchecked:
            case Cause::FolderBusy:
            case Cause::BrokenLink:
            case Cause::BrokenEnd:
                break;
        }
    }
    return causes;
}

std::string StandardContents(int lastIssue) {
    std::vector<std::string> lines = {
        "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">",
        "<HTML>",
        "<HEAD>",
        "<meta name=\"GENERATOR\" content=\"Microsoft&reg; HTML Help Workshop 4.1\">",
        "<!-- Sitemap 1.0 -->",
        "</HEAD><BODY>",
        "<OBJECT type=\"text/site properties\">",
        "\t<param name=\"ImageType\" value=\"Folder\">",
        "</OBJECT>",
        "<UL>",
    };
    for (int n = 1; n <= lastIssue; ++n) {
        if ((n - 1) % 10 == 0) {
            if (n > 1) lines.push_back("\t</UL>");
            lines.push_back("\t<LI> <OBJECT type=\"text/sitemap\">");
            lines.push_back("\t\t<param name=\"Name\" value=\"" + std::to_string(n) + "-" +
                            std::to_string(n + 9) + "\">");
            lines.push_back("\t\t</OBJECT>");
            lines.push_back("\t<UL>");
        }
        for (auto& line : EntryLines(n)) lines.push_back(line);
    }
    if (lastIssue > 0) lines.push_back("\t</UL>");
    lines.push_back("</UL>");
    lines.push_back("</BODY></HTML>");
    return JoinCrLf(lines);
}

void MakeIssueFolder(const fs::path& project, int n, bool withFrame) {
    const std::string name = "rizad" + std::to_string(n);
    fs::create_directories(project / name / name);
    WriteBytes(project / name / name / "index.htm", "<html><body>issue " + std::to_string(n) + "</body></html>\r\n");
    if (withFrame) fs::create_directories(project / name / name / "frame");
}

std::u16string RecordingHost::FolderText() {
    ++folderReads;
    return folder;
}

void RecordingHost::ProcessMessages() {
    ++pumps;
    if (onPump) onPump();
}

std::vector<std::string> ContentsLines(int last) {
    std::vector<std::string> lines;
    std::istringstream in(StandardContents(last));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ContentsAfterRun(int last, int added) {
    std::vector<std::string> lines = ContentsLines(last);
    // The blocks go in front of the line before the last "</UL>" line.
    std::size_t at = lines.size();
    while (at-- > 0 && lines[at].find("</UL>") == std::string::npos) {
    }
    std::vector<std::string> blocks;
    for (int n = last; n < last + added; ++n) {
        if (n % 10 == 0)
            for (auto& l : GroupLines(n + 1, n + 10)) blocks.push_back(l);
        for (auto& l : EntryLines(n + 1)) blocks.push_back(l);
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at - 1), blocks.begin(), blocks.end());
    return lines;
}

std::vector<std::string> SortedUtf8(const std::vector<std::u16string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) out.push_back(U8(name));
    std::sort(out.begin(), out.end());
    return out;
}

std::string RunFailureText(RecordingHost& host, RunMode mode, const fs::path& work) {
    ScopedCurrentFolder cwd(work);
    try {
        RunUpdate(host, mode);
    } catch (const Error& e) {
        return U8(e.message());
    }
    return {};
}

}  // namespace deriveriz::test
