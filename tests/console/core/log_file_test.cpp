// SPDX-License-Identifier: MIT
// The saved log, as the window's Save and fprun's --log write it: the
// bytes, replacing a file whole, and every failure leaving the old file as
// it was, with no temporary file behind and the failure named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../../support/temp_folder.h"
#include "log_file.h"
#include "text_cp1251.h"

#if defined(_WIN32)
#  include <process.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>

#  include "file_size_limit.h"
#  include "read_only_folder.h"
#endif

namespace {

namespace fs = std::filesystem;
using fpcore::LogFileError;
using fpcore::LogFileResult;

class LogFile : public ::testing::Test {
protected:
#if !defined(_WIN32)
    // Open to all: the read-only cases act as an unprivileged user inside it.
    void SetUp() override {
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
#endif
    static std::string Read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
    }
    fptest::TempFolder scratch{"fprun_log"};
    const fs::path dir = scratch.path();
};

TEST_F(LogFile, WritesWindows1251WithCrLfAndReplacesTheFile) {
    const fs::path path = dir / "run.log";
    std::ofstream(path) << "an older and longer log that must go away entirely\n";
    const std::vector<std::string> lines = {fpcore::utf8ToCp1251("Тест Vexano KL4470M"), " ", ""};
    const LogFileResult written = fpcore::WriteLogFile(path.string(), lines);
    ASSERT_TRUE(written.ok()) << written.reason;
    EXPECT_TRUE(written.reason.empty());
    EXPECT_EQ(Read(path), "\xD2\xE5\xF1\xF2 Vexano KL4470M\r\n \r\n\r\n");
    EXPECT_EQ(Read(path), fpcore::LogFileBytes(lines));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);  // no temporary left
}

TEST_F(LogFile, AFailedWriteLeavesTheOldFileAlone) {
    const LogFileResult written = fpcore::WriteLogFile((dir / "missing" / "run.log").string(), {"x"});
    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(written.reason.empty());
    EXPECT_EQ(Entries(), 0u);
}

// The temporary file's name is unique: whatever stands under a name derived
// from the log's (an older writer's leftover) neither blocks the write nor
// is touched, and a name too long for a suffix still gets its log.
TEST_F(LogFile, TheTemporaryNameCollidesWithNothing) {
    const fs::path path = dir / "run.log";
    std::ofstream(path) << "old";
    fs::create_directory(dir / "run.log.fprun-tmp");
    std::ofstream(dir / "run.log.tmp") << "someone else's";
    ASSERT_TRUE(fpcore::WriteLogFile(path.string(), {"new"}).ok());
    EXPECT_EQ(Read(path), "new\r\n");
    EXPECT_TRUE(fs::is_directory(dir / "run.log.fprun-tmp"));
    EXPECT_EQ(Read(dir / "run.log.tmp"), "someone else's");
    EXPECT_EQ(Entries(), 3u);

#if !defined(_WIN32)  // beyond MAX_PATH there
    const fs::path longName = dir / (std::string(250, 'n') + ".log");
    const LogFileResult written = fpcore::WriteLogFile(longName.string(), {"long"});
    ASSERT_TRUE(written.ok()) << written.reason;
    EXPECT_EQ(Read(longName), "long\r\n");
    EXPECT_EQ(Entries(), 4u);
#endif
}

TEST_F(LogFile, NoLinesGiveAnEmptyFile) {
    const fs::path path = dir / "empty.log";
    ASSERT_TRUE(fpcore::WriteLogFile(path.string(), {}).ok());
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

// Where nothing could be created, the caller says "cannot create"; the old
// file or folder stays, and nothing else appears.
TEST_F(LogFile, TargetsThatCannotBeCreated) {
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "blocked.log") << "kept";
#if defined(_WIN32)
    std::ofstream(dir / "through-a-file") << "";
    const fs::path targets[] = {dir / "folder", dir / "missing" / "run.log", dir / "blocked.log" / "inside"};
#else
    ASSERT_EQ(symlink("blocked.log/inside", (dir / "through-a-file").c_str()), 0);
    const fs::path targets[] = {dir / "folder", dir / "missing" / "run.log", dir / "through-a-file"};
#endif
    for (const fs::path &target : targets) {
        SCOPED_TRACE(target.string());
        const LogFileResult written = fpcore::WriteLogFile(target.string(), {"new"});
        EXPECT_EQ(written.error, LogFileError::CannotCreate);
        EXPECT_FALSE(written.reason.empty());
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(Read(dir / "blocked.log"), "kept");
    EXPECT_EQ(Entries(), 3u);
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_symlink(dir / "through-a-file"));
#endif
}

#if !defined(_WIN32)
// A disk that fills up in the middle of the write.
TEST_F(LogFile, AWriteCutShortIsAWriteFailureAndTheOldFileStays) {
    const fs::path path = dir / "run.log";
    std::ofstream(path) << "old content\r\n";
    const std::vector<std::string> lines(2000, "a line of the log");

    LogFileResult written;
    {
        const fptest::FileSizeLimit limit(100);
        written = fpcore::WriteLogFile(path.string(), lines);
    }

    EXPECT_EQ(written.error, LogFileError::CannotWrite);
    EXPECT_FALSE(written.reason.empty());
    EXPECT_EQ(Read(path), "old content\r\n");
    EXPECT_EQ(Entries(), 1u);
}

// A folder that takes no new file but holds a writable file: the file is
// rewritten in place. There the old content cannot be kept through a failed
// write; a file that cannot be opened stays as it was.
TEST_F(LogFile, InAFolderThatRefusesNewFilesTheFileIsRewrittenInPlace) {
    struct Case {
        const char *name;
        mode_t mode;      // of the existing file
        rlim_t sizeCap;   // 0: none
        LogFileError error;
        std::string after;
    };
    const std::vector<std::string> lines(2000, "a line of the log");
    const std::string newBytes = fpcore::LogFileBytes(lines);
    const Case cases[] = {
        {"writable file", 0666, 0, LogFileError::None, newBytes},
        {"read-only file", 0444, 0, LogFileError::CannotCreate, "old content\r\n"},
        {"disk full while writing", 0666, 100, LogFileError::CannotWrite, newBytes.substr(0, 100)},
    };
    const fs::path folder = dir / "read-only";
    const fs::path path = folder / "run.log";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(folder);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "old content\r\n";
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);

        LogFileResult written;
        {
            const fptest::ReadOnlyFolder readOnly(folder.string());
            ASSERT_TRUE(readOnly.ok());
            std::optional<fptest::FileSizeLimit> limit;
            if (c.sizeCap) limit.emplace(c.sizeCap);
            written = fpcore::WriteLogFile(path.string(), lines);
        }

        EXPECT_EQ(written.error, c.error) << written.reason;
        EXPECT_EQ(written.reason.empty(), c.error == LogFileError::None);
        EXPECT_EQ(Read(path), c.after);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
        fs::remove_all(folder);
    }
    // A new file in such a folder cannot be made at all.
    fs::create_directory(folder);
    {
        const fptest::ReadOnlyFolder readOnly(folder.string());
        ASSERT_TRUE(readOnly.ok());
        EXPECT_EQ(fpcore::WriteLogFile((folder / "new.log").string(), {"x"}).error, LogFileError::CannotCreate);
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

// A log the user made private stays private when it is replaced.
TEST_F(LogFile, AReplacedFileKeepsItsPermissionBits) {
    const fs::path path = dir / "run.log";
    for (mode_t mode : {mode_t{0600}, mode_t{0640}}) {
        SCOPED_TRACE(mode);
        std::ofstream(path) << "old";
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(fpcore::WriteLogFile(path.string(), {"new"}).ok());
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(Read(path), "new\r\n");
    }
}
#endif

}  // namespace
