#include "support.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utf.h"

namespace deriveriz::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "deriveriz-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Give back any rights a test took away, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::u16string TempDir::u16() const { return ToU16(path_); }

std::u16string ToU16(const fs::path& path) { return DecodeUtf8Lenient(path.string()); }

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

std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out.empty() ? "child died" : out;
}

bool DropPrivileges() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

}  // namespace deriveriz::test
