/*
 * Checks the mapping from Windows to Linux paths: separators, letter case, drives, names that are
 * not valid text and the length limit. Drive D points at a temporary folder for each test, and
 * expected results are built from that folder's path. Failures are checked by the empty result and
 * mostly by the last error too.
 */
#include "Platform/Win32/Files/PathMapping.h"

#include "Platform/Win32/Files/Tests/TempFolder.h"
#include "Platform/Win32/Handles/Handle.h"

#include <gtest/gtest.h>

using Platform::Testing::TempFolder;
using Platform::Win32::DriveMappingScope;
using Platform::Win32::ToLinuxPath;

namespace {

class PathMappingTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder.MakeFile("Skins/Default/App.XML");
        folder.MakeFolder("Mixed/ab");
        // Two folders that differ only in case: the mapping must hand the written name through
        // rather than choose between them.
        folder.MakeFolder("Mixed/AB");
    }
    TempFolder folder;
    // Must stay declared after folder: members are initialised in order, and this one uses
    // folder.Path().
    DriveMappingScope drive{u'D', folder.Path()};
};

TEST_F(PathMappingTest, SeparatorsNamesAndDrives)
{
    const std::string root = folder.Path();
    const std::u16string win = folder.WindowsPath();
    struct Case {
        std::u16string windows;
        std::string linux;
    };
    // Most of these names do not exist on disk, yet they map all the same, because existence is no
    // concern of the mapping.
    const Case cases[] = {
        {win + u"\\Skins\\Default\\App.XML", root + "/Skins/Default/App.XML"},
        {win + u"/Skins\\Default//App.XML", root + "/Skins/Default/App.XML"},   // mixed and doubled
        {win + u"\\skins\\DEFAULT\\app.xml", root + "/skins/DEFAULT/app.xml"},  // another name, though it
        {win + u"\\Skins\\NewFile.txt", root + "/Skins/NewFile.txt"},            // differs only in case
        {win + u"\\Nothing\\Below\\Here", root + "/Nothing/Below/Here"},
        {win + u"\\Skins\\", root + "/Skins/"},
        {win + u"\\mixed\\Ab", root + "/mixed/Ab"},
        {win + u"\\Mixed\\ab", root + "/Mixed/ab"},
        {win + u"\\a\uF05Cb", root + "/a\\b"},                                 // a user's backslash
        {win + u"\\caf\xDCE9\\\xDCFF\xDCFE", root + "/caf\xe9/\xff\xfe"},        // bytes not UTF-8
        {u"D:\\Skins\\Default", root + "/Skins/Default"},
        {u"d:Skins", root + "/Skins"},
        {u"D:\\", root + "/"},
        {u"relative\\name", "relative/name"},
        {u"", "."},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> mapped = ToLinuxPath(c.windows);
        // ASSERT rather than EXPECT, since the next line reads the optional and must not run when
        // it is empty.
        ASSERT_TRUE(mapped) << Platform::Utf16ToUtf8(c.windows);
        EXPECT_EQ(*mapped, c.linux) << Platform::Utf16ToUtf8(c.windows);
    }
}

TEST_F(PathMappingTest, DrivesWithoutAFolderDoNotExist)
{
    // A variable set in the environment would give drive Q a folder and make the failures below
    // impossible.
    if (Platform::Win32::DriveRoot(u'Q'))
        GTEST_SKIP() << "ZQ5100_DRIVE_Q is set";
    EXPECT_FALSE(ToLinuxPath(u"Q:\\file"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    {
        // Set with a small letter and used with a capital: both select the same table entry.
        DriveMappingScope q(u'q', folder.Path() + "/Skins");
        EXPECT_EQ(ToLinuxPath(u"Q:\\Default"), folder.Path() + "/Skins/Default");
    }
    // With the scope gone, the drive has no folder again.
    EXPECT_FALSE(ToLinuxPath(u"Q:\\file"));
}

// Only a name that stands for bytes reaches the file system.
TEST_F(PathMappingTest, TextThatStandsForNoBytesIsRefused)
{
    // A lone high surrogate, and a low one that stands for no byte, unlike \xDCE9 above, which
    // becomes the byte e9.
    for (const std::u16string& name : {std::u16string(u"a\xD800"), std::u16string(u"\xDC41" u"b")}) {
        // Cleared so that an error left by the previous name cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(ToLinuxPath(folder.WindowsPath() + u"\\" + name));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
}

TEST_F(PathMappingTest, LongNamesAreLimitedInUtf8Bytes)
{
    const std::u16string win = folder.WindowsPath() + u"\\";
    struct Case {
        std::u16string name;
        bool fits;
    };
    // The cases sit around the limit of 255: the last is 85 characters of 3 bytes, exactly 255,
    // and still fits.
    const Case cases[] = {
        {std::u16string(255, u'a'), true},
        {std::u16string(256, u'a'), false},
        {std::u16string(127, u'\u00e9'), true},  // 254 bytes
        {std::u16string(128, u'\u00e9'), false}, // 256 bytes, though only 128 characters
        {std::u16string(85, u'\u20ac'), true},   // 255 bytes
    };
    for (const Case& c : cases) {
        // The added "\x" takes the whole path past 255 bytes in the longest fitting cases, showing
        // that each component is measured separately.
        const std::optional<std::string> mapped = ToLinuxPath(win + c.name + u"\\x");
        EXPECT_EQ(mapped.has_value(), c.fits) << c.name.size();
        if (!c.fits) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        }
    }
}

} // namespace
