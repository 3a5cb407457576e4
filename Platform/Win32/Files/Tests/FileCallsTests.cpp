/*
 * Checks the file calls against a real temporary folder: opening and deleting, attributes and long
 * names, and wildcard searches. Paths are built in Windows form by Win, so each call also passes
 * through the path mapping. Within a test the steps build on one another, since files made early
 * are reopened, compared and deleted later.
 */
#include "Platform/Win32/Files/FileCalls.h"

#include "Platform/Win32/Files/Tests/TempFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <unistd.h>

using Platform::Testing::TempFolder;

namespace {

class FileCallsTest : public testing::Test {
protected:
    // The result is a temporary string; its c_str() lasts until the end of the full expression,
    // long enough for the call it is passed to.
    std::u16string Win(const std::u16string& relative) const { return folder.WindowsPath() + u"\\" + relative; }
    TempFolder folder;
};

TEST_F(FileCallsTest, OpenFlags)
{
    int fd = -1;
    // Without _O_CREAT a missing file is an error, and the descriptor stays -1.
    EXPECT_EQ(_wsopen_s(&fd, Win(u"new.bin").c_str(), _O_BINARY | _O_RDONLY, _SH_DENYNO, 0), ENOENT);
    EXPECT_EQ(fd, -1);
    ASSERT_EQ(_wsopen_s(&fd, Win(u"new.bin").c_str(), _O_BINARY | _O_RDWR | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE), 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    // Without truncation the contents stay; exclusive creation refuses an existing file.
    ASSERT_EQ(_wsopen_s(&fd, Win(u"new.bin").c_str(), _O_BINARY | _O_RDWR | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE), 0);
    char buffer[8] = {};
    // Three bytes, though eight were asked for, show that _O_CREAT alone left the old contents in
    // place.
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 3);
    close(fd);
    EXPECT_EQ(_wsopen_s(&fd, Win(u"new.bin").c_str(), _O_RDWR | _O_CREAT | _O_EXCL, _SH_DENYNO, _S_IWRITE), EEXIST);
    // A name in another case is another file: made beside it, never the same one.
    ASSERT_EQ(_wsopen_s(&fd, Win(u"NEW.BIN").c_str(), _O_BINARY | _O_RDWR | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE), 0);
    // Nothing to read means that a new, empty file was opened and not the three bytes of new.bin.
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 0);
    close(fd);
    // A folder is no file.
    folder.MakeFolder("sub");
    EXPECT_EQ(_wsopen_s(&fd, Win(u"sub").c_str(), _O_RDONLY, _SH_DENYNO, 0), EACCES);
    // fd still held the number of the last opened file, so -1 proves that the failing call reset
    // it.
    EXPECT_EQ(fd, -1);

    EXPECT_EQ(_wunlink(Win(u"NEW.BIN").c_str()), 0);
    // "New.Bin" matches neither file exactly and so does not exist, while new.bin has survived the
    // deletion of NEW.BIN.
    EXPECT_EQ(_waccess(Win(u"New.Bin").c_str(), 0), -1);
    EXPECT_EQ(_waccess(Win(u"new.bin").c_str(), 0), 0);
    EXPECT_EQ(_wunlink(Win(u"new.bin").c_str()), 0);
    EXPECT_EQ(_waccess(Win(u"new.bin").c_str(), 0), -1);
}

TEST_F(FileCallsTest, AttributesDirectoriesAndLongNames)
{
    folder.MakeFile("file.txt", "x");
    EXPECT_EQ(GetFileAttributesW(Win(u"file.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(Win(u"missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(CreateDirectoryW(Win(u"made").c_str(), nullptr));
    EXPECT_EQ(GetFileAttributesW(Win(u"made").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(Win(u"MADE").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(CreateDirectoryW(Win(u"made").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The parent "a" is missing, and only one level is made per call.
    EXPECT_FALSE(CreateDirectoryW(Win(u"a\\b").c_str(), nullptr));

    const std::u16string path = Win(u"file.txt");
    char16_t buffer[MAX_PATH];
    EXPECT_EQ(GetLongPathNameW(path.c_str(), buffer, MAX_PATH), path.size());
    EXPECT_EQ(std::u16string(buffer), path);
    // Four characters are too few, so the answer is the size needed, one more than the length
    // because of the terminator.
    EXPECT_EQ(GetLongPathNameW(path.c_str(), buffer, 4), path.size() + 1);
    EXPECT_EQ(GetLongPathNameW(Win(u"missing").c_str(), buffer, MAX_PATH), 0u);
}

TEST_F(FileCallsTest, SearchPatterns)
{
    for (const char* name : {"a.txt", "B.TXT", "c.txt.bak", "readme", "x1.dat", "x22.dat"})
        folder.MakeFile(name);
    folder.MakeFolder("dir.txt");
    struct Case {
        const char16_t* pattern;
        std::set<std::u16string> names;
    };
    // "*.txt" must reach the end of the name, which rules out c.txt.bak; "x?.dat" takes exactly
    // one character for "?", which rules out x22.dat; "X*" finds lower-case names.
    const Case cases[] = {
        {u"*.txt", {u"a.txt", u"B.TXT", u"dir.txt"}},
        {u"*.*", {u".", u"..", u"a.txt", u"B.TXT", u"c.txt.bak", u"readme", u"x1.dat", u"x22.dat", u"dir.txt"}},
        {u"x?.dat", {u"x1.dat"}},
        {u"X*", {u"x1.dat", u"x22.dat"}},
        {u"readme", {u"readme"}},
        {u"*.none", {}},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATAW found;
        // A set ignores the order of the results, so the order is not checked here.
        std::set<std::u16string> names;
        HANDLE search = FindFirstFileW(Win(c.pattern).c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            // The first entry comes with the opening call, hence the loop that tests at its end.
            do {
                names.insert(found.cFileName);
                if (std::u16string(found.cFileName) == u"dir.txt") {
                    EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
                }
            } while (FindNextFileW(search, &found));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
            EXPECT_TRUE(FindClose(search));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        }
        EXPECT_EQ(names, c.names) << Platform::Utf16ToUtf8(c.pattern);
    }
    WIN32_FIND_DATAW found;
    // A missing folder gives a different error from an existing folder without matches, which the
    // "*.none" case covers.
    EXPECT_EQ(FindFirstFileW(Win(u"missing\\*").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

} // namespace
