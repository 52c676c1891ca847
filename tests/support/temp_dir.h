// A fresh directory under $TMPDIR for one test, removed with everything in it
// when the object goes; plus small helpers to read and write files there.
#pragma once

#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // `path()` joined with a relative name.
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Whole file as bytes; `ok` (optional) false when it cannot be read.
std::string read_file(const std::string &path, bool *ok = nullptr);
// Writes `data` to `path`, creating parent directories; returns false on failure.
bool write_file(const std::string &path, const std::string &data);
bool path_exists(const std::string &path);
// The lines of `text`, without their newlines (none after a final one).
std::vector<std::string> lines_of(const std::string &text);
// Sets a file's modification time to `seconds` since the epoch.
bool set_mtime(const std::string &path, long seconds);
// Writes a file and gives it a modification time later than any this
// process gave out before, so every edit counts as a change even within one
// second.
bool write_edit(const std::string &path, const std::string &text);
// Permission bits of a path (st_mode & 07777), or -1.
int path_mode(const std::string &path);
// Copies a directory tree (symbolic links copied as links).
bool copy_tree(const std::string &from, const std::string &to);
// Removes a tree; missing is fine.
void remove_tree(const std::string &path);
// The names in a directory ("." and ".." left out), sorted; empty when it
// cannot be read.
std::vector<std::string> list_dir(const std::string &path);
