/*
 * Exercises HY::File on real files: reading and writing at offsets, truncation, deletion on close,
 * error texts, path splitting and directory listing. Each test gets a newly built fixture with its
 * own TempFolder. File is given the Windows form of that folder's path, while test data and
 * several results go through its POSIX form, so the translation between the two is tested along
 * the way. Failures show up either as returned codes and counts or as a std::runtime_error, whose
 * text ThrownText collects. Position and contents carry over from one statement to the next, so
 * the order inside a test matters.
 */
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

#include "Platform/Win32/Files/Tests/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>

using HY::File;
using HY::WideString;
using Platform::Testing::TempFolder;

namespace {

std::u16string Text(const WideString& s)
{
    return std::u16string(s.GetBuffer(), s.GetLength());
}

// Catches std::runtime_error and what derives from it; another exception type passes through and
// fails the test. The fallback text makes a call that throws nothing fail the comparison with a
// readable message.
std::string ThrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

class HYFileTest : public testing::Test {
protected:
    WideString Folder() const { return WideString(folder.WindowsPath().c_str()); }
    // The relative part is appended as it stands and may contain separators of either kind.
    WideString Win(const std::u16string& relative) const { return WideString((folder.WindowsPath() + u"\\" + relative).c_str()); }
    // Reads around File, through the standard library, so that a fault in File's writing cannot be
    // hidden by its own reading. A file that cannot be opened gives an empty string.
    std::string Contents(const std::string& relative) const
    {
        std::ifstream in(folder.Path() + "/" + relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Reading is included because the tests read back through the same object that writes.
    static constexpr uint32_t kWriting = File::ModeRead | File::ModeWrite | File::ModeCreate;

    TempFolder folder;
};

TEST_F(HYFileTest, OpenReadWriteTruncate)
{
    // A failed open in the constructor does not throw. It leaves a closed object whose length is
    // 0.
    File missing(Folder(), u"missing.bin", File::ModeRead);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.GetLength(), 0u);

    folder.MakeFile("data.bin", "0123456789");
    File file;
    ASSERT_EQ(file.Open(Folder(), u"data.bin", kWriting), S_OK);
    EXPECT_EQ(file.GetLength(), 10u); // opening for writing keeps the contents
    EXPECT_EQ(Text(file.GetPath()), folder.WindowsPath() + u"\\data.bin");
    // A File that is already open refuses a second open with S_FALSE and keeps its first file and
    // path.
    EXPECT_EQ(file.Open(Win(u"other.bin"), u"", kWriting), S_FALSE);
    EXPECT_EQ(Text(file.GetPath()), folder.WindowsPath() + u"\\data.bin");

    char buffer[16] = {};
    // The arguments are buffer, count and offset: three bytes from offset 4 are "456", which
    // leaves the position at 7.
    EXPECT_EQ(file.Read(buffer, 3, 4), 3);
    EXPECT_EQ(std::string(buffer, 3), "456");
    // An offset of -1 means the current position, here 7.
    EXPECT_EQ(file.Read(buffer, 2, -1), 2); // continues where the last read stopped
    EXPECT_EQ(std::string(buffer, 2), "78");
    EXPECT_EQ(file.Read(buffer, 4, 100), 0); // past the end
    EXPECT_EQ(file.Write("ab", 2, 0), 2);
    // Continues at position 2, just after "ab", so the 2 of the original digits becomes Z.
    EXPECT_EQ(file.Write("Z", 1, -1), 1);
    // Origin 2 counts from the end, so the result is the length, which the overwriting left at 10.
    EXPECT_EQ(file.Seek(0, 2), 10);
    // Seek reports a negative target or an unknown origin by returning -1, where Read and Write
    // throw for a bad offset.
    EXPECT_EQ(file.Seek(-1, 0), -1);
    EXPECT_EQ(file.Seek(0, 7), -1);
    EXPECT_EQ(Contents("data.bin"), "abZ3456789");
    EXPECT_EQ(file.Trunc(4), S_OK);
    EXPECT_EQ(file.GetLength(), 4u);
    EXPECT_EQ(file.Trunc(0), S_OK);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.Close(), S_OK);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(File::IsFile(Win(u"data.bin")));
}

TEST_F(HYFileTest, CreateExclusiveAndDeleteOnClose)
{
    {
        File created(Win(u"new.txt"), u"", kWriting | File::ModeExclusive | File::ModeDeleteOnClose);
        ASSERT_TRUE(created.IsOpen());
        // With create and exclusive together an existing file makes the open fail.
        File again(Win(u"new.txt"), u"", kWriting | File::ModeExclusive);
        EXPECT_FALSE(again.IsOpen());
        File shared(Win(u"new.txt"), u"", File::ModeRead); // nothing locks other openers out
        EXPECT_TRUE(shared.IsOpen());
        File otherName(Win(u"NEW.TXT"), u"", File::ModeRead); // a name in another case is another file
        EXPECT_FALSE(otherName.IsOpen());
        EXPECT_TRUE(File::IsFile(Win(u"new.txt")));
    }
    // Leaving the block destroyed the File opened with ModeDeleteOnClose, and the file went with
    // it.
    EXPECT_FALSE(File::IsFile(Win(u"new.txt")));
    {
        File kept(Win(u"kept.txt"), u"", kWriting | File::ModeExclusive);
        EXPECT_TRUE(kept.IsOpen());
    }
    EXPECT_TRUE(File::IsFile(Win(u"kept.txt")));
    File alone(Win(u"alone.txt"), u"", File::ModeExclusive);
    EXPECT_FALSE(alone.IsOpen()); // exclusive without create does nothing; the file is missing

    // Names are limited as on Windows: 255 characters, here 255 bytes of UTF-8.
    File longest(Folder(), WideString(std::u16string(255, u'n').c_str()), kWriting);
    EXPECT_TRUE(longest.IsOpen());
    // The limit is on bytes, not characters: this letter takes two bytes in UTF-8, so 128 of them
    // make 256, one too many.
    File tooLong(Folder(), WideString(std::u16string(128, u'\u00e9').c_str()), kWriting);
    EXPECT_FALSE(tooLong.IsOpen());
}

TEST_F(HYFileTest, ErrorTextsNameTheFailedCallAndTheirPlaceInThisTree)
{
    folder.MakeFile("read.txt", "abc");
    File file(Win(u"read.txt"), u"", File::ModeRead);
    ASSERT_TRUE(file.IsOpen());
    char buffer[4];
    File nothing;
    File writer(Win(u"w.txt"), u"", kWriting);
    File closedWriter;
    closedWriter.Open(Win(u"w.txt"), u"", kWriting);
    // A closed writer still passes the read-only check. Its calls therefore fail in write and
    // ftruncate, as the expected texts below show.
    closedWriter.Close();

    struct Case {
        std::function<void()> call;
        const char* detailAndFunction;
    };
    // Since -1 stands for the current position, the cases use -5 and -2 as offsets that reach
    // lseek and fail there.
    const Case cases[] = {
        {[&] { file.Write("x", 1, -1); }, "file is read only : HY::File::Write"},
        {[&] { file.Trunc(0); }, "file is read only : HY::File::Trunc"},
        {[&] { file.Read(buffer, 1, -5); }, "lseek : HY::File::Read"},
        {[&] { nothing.Open(u"", u"", File::ModeRead); }, "invalid pathname : HY::File::Open"},
        {[&] { nothing.Read(buffer, 1, -1); }, "read : HY::File::Read"},
        {[&] { writer.Write("x", 1, -2); }, "lseek : HY::File::Write"},
        {[&] { closedWriter.Write("x", 1, -1); }, "write : HY::File::Write"},
        {[&] { closedWriter.Trunc(0); }, "ftruncate : HY::File::Trunc"},
    };
    for (const Case& c : cases) {
        const std::string expected = std::string("Runtime Error : ") + c.detailAndFunction +
                                     " : Device/ZIRurivarov/Utilities/Storage/HYFile.cpp : Line ";
        const std::string text = ThrownText(c.call);
        EXPECT_TRUE(text.starts_with(expected)) << text;
        // Only a positive line number is required, so edits to the source that shift lines do not
        // break the test. The min keeps the pointer inside a text shorter than expected; atoi then
        // sees the terminator and gives 0.
        EXPECT_GT(std::atoi(text.c_str() + std::min(text.size(), expected.size())), 0) << text;
    }
}

TEST_F(HYFileTest, PathTexts)
{
    struct Case {
        const char16_t* path;
        const char16_t* withoutExtension;
        const char16_t* directory;
        const char16_t* fileName;
        bool endsWithSeparator;
    };
    // The extension is cut at the last dot, even one in a folder name, but a leading dot as in
    // .profile does not count. The directory ends at the last backslash only, so
    // C:\dir/sub/file.txt gives C:, whereas the file name starts after either kind of slash. Where
    // there is nothing to split, or nothing follows the last separator, the whole path comes back
    // as the file name.
    const Case cases[] = {
        {u"C:\\dir.old\\file", u"C:\\dir", u"C:\\dir.old", u"file", false},
        {u".profile", u".profile", u".profile", u".profile", false},
        {u"name", u"name", u"name", u"name", false},
        {u"C:\\dir/sub\\file.txt", u"C:\\dir/sub\\file", u"C:\\dir/sub", u"file.txt", false},
        {u"C:\\dir/sub/file.txt", u"C:\\dir/sub/file", u"C:", u"file.txt", false},
        {u"C:\\dir\\", u"C:\\dir\\", u"C:\\dir", u"C:\\dir\\", true},
        {u"a.b.c", u"a.b", u"a.b.c", u"a.b.c", false},
        {u"", u"", u"", u"", false},
    };
    for (const Case& c : cases) {
        const WideString path(c.path);
        EXPECT_EQ(Text(File::GetPathWithoutExtension(path)), c.withoutExtension);
        EXPECT_EQ(Text(File::GetDirectoryPart(path)), c.directory);
        EXPECT_EQ(Text(File::GetFileNamePart(path)), c.fileName);
        EXPECT_EQ(File::EndsWithSeparator(path), c.endsWithSeparator);
    }
    EXPECT_EQ(Text(File::MakeValidFileName(u"a/b:c")), u"a_b_c");
    // Each replaced character becomes one underscore, so the length is kept, and the dot stays.
    EXPECT_EQ(Text(File::MakeValidFileName(u"\\/:*?\"<>|&;,^()x.y")), u"_______________x.y");
}

TEST_F(HYFileTest, DirectoriesAndListing)
{
    EXPECT_TRUE(File::IsDirectory(u"C:\\"));
    EXPECT_TRUE(File::IsDirectory(WideString((folder.WindowsPath() + u"\\").c_str())));
    EXPECT_FALSE(File::IsFile(Folder()));

    const WideString deep = Win(u"One\\two/Three");
    // Missing parents are created too, and both kinds of separator divide the path.
    EXPECT_EQ(File::CreateDirectories(deep), S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path() + "/One/two/Three"));
    EXPECT_EQ(File::CreateDirectories(Win(u"One\\two")), S_FALSE); // exists
    EXPECT_EQ(File::CreateDirectories(Win(u"one\\TWO")), S_OK);    // another name, though only its case differs
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path() + "/one/TWO"));
    folder.MakeFile("plain.txt", "x");
    // A file in the way is an error, whether it stands at the end of the path or in the middle.
    EXPECT_EQ(File::CreateDirectories(Win(u"plain.txt")), E_FAIL);
    EXPECT_EQ(File::CreateDirectories(Win(u"plain.txt\\below")), E_FAIL);

    folder.MakeFile("list/a.txt");
    folder.MakeFile("list/b.TXT");
    folder.MakeFile("list/c.dat");
    folder.MakeFolder("list/sub.txt");
    // A FIFO is no file: reading one blocks until a writer comes, which may be never.
    ASSERT_EQ(mkfifo((folder.Path() + "/list/pipe.txt").c_str(), 0600), 0);
    EXPECT_FALSE(File::IsFile(Win(u"list\\pipe.txt")));
    HY::StringArray files;
    // An entry left in the array shows that ListDirectory replaces the contents instead of adding
    // to them.
    files.Add(u"stale");
    const WideString list = Win(u"list");
    // Four names match the pattern, since matching ignores case, but sub.txt is a folder and
    // pipe.txt a FIFO, so two remain.
    EXPECT_EQ(File::ListDirectory(list, u"*.txt", files), 2);
    ASSERT_EQ(files.GetCount(), 2u);
    EXPECT_EQ(Text(files[0]), Text(list) + u"\\a.txt");
    EXPECT_EQ(Text(files[1]), Text(list) + u"\\b.TXT");
    EXPECT_EQ(File::ListDirectory(list, u"*", files), 3);
    EXPECT_EQ(File::ListDirectory(list, u"*.none", files), 0);
    // A path that names a file instead of a folder gives an error code, not a count of 0.
    EXPECT_EQ(File::ListDirectory(Win(u"list\\a.txt"), u"*", files), E_NOTIMPL);
    EXPECT_EQ(files.GetCount(), 0u);

    const WideString existing = Win(u"list\\a.txt");
    EXPECT_EQ(Text(File::GetLongPathName(existing)), Text(existing));
    // A path that does not exist comes back unchanged as well, without an error.
    const WideString missing = Win(u"list\\none.txt");
    EXPECT_EQ(Text(File::GetLongPathName(missing)), Text(missing));
}

} // namespace
