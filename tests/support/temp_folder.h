/* SPDX-License-Identifier: MIT */
// A test's own scratch folder. Tests run in parallel (and, under ASan, with
// the same addresses in every process), so a name made from a fixture's
// address, the process id alone or a fixed word is shared sooner or later;
// a folder made by mkdtemp (elsewhere: the process id and a random part,
// created exclusively) is not. Removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <stdlib.h>
#endif

namespace fptest {

class TempFolder {
public:
    // <prefix>: a word saying whose folder it is, for someone looking in TMPDIR.
    explicit TempFolder(const std::string &prefix = "fptest") : path_(Make(prefix)) {}
    ~TempFolder() {
        std::error_code ignored;
        if (!keep_) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::filesystem::path &name) const { return path_ / name; }
    operator const std::filesystem::path &() const { return path_; }
    // Left in place for someone to look at (a failed test's files).
    void keep() { keep_ = true; }

private:
    static std::filesystem::path Make(const std::string &prefix) {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
#if defined(_WIN32)
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path p =
                base / (prefix + "." + std::to_string(_getpid()) + "." + std::to_string(random()));
            std::error_code ec;
            // create_directory is false when the name is taken: try another.
            if (std::filesystem::create_directory(p, ec)) return p;
        }
        throw std::runtime_error("cannot make a temporary folder in " + base.string());
#else
        std::string templ = (base / (prefix + ".XXXXXX")).string();
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder in " + base.string());
        return templ;
#endif
    }

    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace fptest
