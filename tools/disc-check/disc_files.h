// The disc checker's view of files: looked at without ever blocking (a FIFO is never opened for reading
// without O_NONBLOCK, and nothing but a regular file is read), and texts shown safely on a console.
#pragma once

#include <string>
#include <vector>

namespace disccheck {

enum class EntryType { kNone, kFile, kFolder, kOther };
// What a path names (links followed); kNone when nothing, or when it cannot be looked at.
EntryType TypeOf(const std::string& path);
bool IsDir(const std::string& path);
bool Exists(const std::string& path);
bool IsRegularFile(const std::string& path);
// Whether a folder can be listed and its entries looked at.
bool FolderReadable(const std::string& path);

// The first `limit` bytes of a regular file; false (with the system's reason) when it cannot be read.
bool ReadHead(const std::string& path, size_t limit, std::string* text, std::string* why = nullptr);
// The names in a folder, in byte order, without "." and "..".
std::vector<std::string> Entries(const std::string& folder);

// A text for the console: printable characters kept, the rest shown as escapes.
std::string Shown(const std::string& bytes);
// "1.8 s"
std::string Seconds(double s);
bool EndsWith(const std::string& s, const char* suffix);
std::string Lower(std::string s);

}  // namespace disccheck
