// The disc checker's view of files (disc_files.h).
#include "tools/disc-check/disc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace disccheck {

// A link to a file counts as kFile. A dangling link makes stat fail, so it comes back as kNone,
// like an absent name.
EntryType TypeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return EntryType::kNone;
    if (S_ISREG(st.st_mode)) return EntryType::kFile;
    if (S_ISDIR(st.st_mode)) return EntryType::kFolder;
    return EntryType::kOther;
}
bool IsDir(const std::string& path) {
    return TypeOf(path) == EntryType::kFolder;
}
bool Exists(const std::string& path) {
    return TypeOf(path) != EntryType::kNone;
}
bool IsRegularFile(const std::string& path) {
    return TypeOf(path) == EntryType::kFile;
}
// Listing the names takes read permission and looking at the entries takes search permission, so a
// folder with only one of them is refused.
bool FolderReadable(const std::string& path) {
    return access(path.c_str(), R_OK | X_OK) == 0;
}

bool ReadHead(const std::string& path, size_t limit, std::string* text, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    // Asking the open descriptor, not the path, judges the very file that is read below, even if
    // the name is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = "not a regular file";
        close(fd);
        return false;
    }
    std::string buf(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        ssize_t n = read(fd, buf.data() + got, limit - got);
        // A signal before any byte arrived is no failure, so this test must come before the
        // general one.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (why) *why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // With a limit of 65536 and a file of 300 bytes, one read gives 300, the next gives 0, and the
    // buffer shrinks to 300. The caller's text is written only now, so a failure leaves it as it
    // was.
    buf.resize(got);
    *text = buf;
    return true;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as an empty one; FolderReadable
    // tells them apart.
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Shown(const std::string& bytes) {
    std::string out;
    // With a signed char the byte 0xC3 would be negative and print as more than two hex digits;
    // unsigned, it becomes \xc3.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The size is compared first, or s.size() - n would wrap round for a text shorter than the
    // suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string Lower(std::string s) {
    // tolower takes only unsigned char values and EOF, hence the inner cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace disccheck
