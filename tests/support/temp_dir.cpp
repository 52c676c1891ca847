// Temporary directories and file helpers for tests, on std::filesystem.

#include "support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

namespace fs = std::filesystem;

// Gives a test its own directory and the file operations to fill, inspect and age what is in it.
// The constructor lets mkdtemp() replace the X's of the template in place and create the
// directory, and throws when that fails; the destructor removes the whole tree. The helpers work
// on any path and mostly report trouble through their results. write_edit() combines write_file()
// and set_mtime() for tests that need a change to be noticed.
TempDir::TempDir()
{
    std::string templ = (fs::temp_directory_path() / "fwh-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = templ;
}

TempDir::~TempDir()
{
    remove_tree(path_);
}

std::string read_file(const std::string &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    // Tested before reading, so an empty file that opens is still a success; one that does not
    // open gives "" and false.
    if (ok) {
        *ok = bool(in);
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_file(const std::string &path, const std::string &data)
{
    std::error_code ec;
    // The error is dropped because a missing directory makes the open below fail, which the result
    // reports.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return bool(out);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines in the middle are kept: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool path_exists(const std::string &path)
{
    std::error_code ec;
    // symlink_status() looks at the link itself, so a dangling link exists here.
    return fs::exists(fs::symlink_status(path, ec));
}

int path_mode(const std::string &path)
{
    struct stat st;
    // lstat() does not follow links either: for a link, the mode is its own and not its target's.
    if (lstat(path.c_str(), &st) != 0) {
        return -1;
    }
    return (int)(st.st_mode & 07777);
}

bool copy_tree(const std::string &from, const std::string &to)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks |
             fs::copy_options::overwrite_existing, ec);
    return !ec;
}

void remove_tree(const std::string &path)
{
    std::error_code ec;
    // Links inside the tree are removed without touching what they point to.
    fs::remove_all(path, ec);
}

bool set_mtime(const std::string &path, long seconds)
{
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    return utimes(path.c_str(), times) == 0;
}

bool write_edit(const std::string &path, const std::string &text)
{
    static std::atomic<long> next{0};
    // The counter moves by 10 per call, so two edits in the same second differ: at time 1000 they
    // get 1100 and 1110. The extra 100 puts the stamp ahead of files written normally just now,
    // and the atomic gives threads separate steps.
    long stamp = next.fetch_add(10) + time(nullptr) + 100;
    return write_file(path, text) && set_mtime(path, stamp);
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d) {
        return names;
    }
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    closedir(d);
    // readdir() promises no order, so sorting keeps comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}
