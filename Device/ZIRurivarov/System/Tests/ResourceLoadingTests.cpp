/*
 * Reads the same kinds of content from embedded resources, whose locations start with "::", and
 * from files, into a vector or a global memory block. Besides the content, the tests check that a
 * failed read leaves the caller's previous data in place. For global memory they also count live
 * blocks, so that replaced, failed and destroyed holders are all seen to leave nothing behind.
 */
#include "Device/ZIRurivarov/System/ResourceLoading.h"

#include "Platform/Win32/Files/Tests/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

using HY::GlobalMemoryHolder;
using HY::WideString;
using Platform::Testing::TempFolder;

namespace {

const std::string kStrings = "GHK.Main.NID_APP_EXIT_REQ\tCtrl+VKEY_Q\n";
// The length is given because the data ends in NUL bytes; built from the literal alone, the string
// would stop after 8 bytes.
const std::string kLogo("\x89PNG\r\n\x1a\n\0\0\0\0", 12);

std::string Bytes(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The handle is not a pointer: it must be locked to reach the bytes, and the copy is made before
// the unlock.
std::string Bytes(const GlobalMemoryHolder& holder)
{
    const char* data = static_cast<const char*>(GlobalLock(holder.GetHandle()));
    std::string text(data, holder.GetSize());
    GlobalUnlock(holder.GetHandle());
    return text;
}

class ResourceLoadingTest : public testing::Test {
protected:
    WideString Win(const std::u16string& relative) const { return WideString((folder.WindowsPath() + u"\\" + relative).c_str()); }
    TempFolder folder;
};

TEST_F(ResourceLoadingTest, ResourceNames)
{
    struct Case {
        const char16_t* location;
        const char16_t* name;
    };
    // The "::" is dropped, letters become capitals, and dots and spaces become underscores, so
    // different spellings lead to one resource. A bare "::" still counts as a resource location,
    // with an empty name.
    const Case cases[] = {
        {u"::KavroDJZQ5100.png", u"KAVRODJZQ5100_PNG"},
        {u"::app strings.xml", u"APP_STRINGS_XML"},
        {u"::App Strings.XML", u"APP_STRINGS_XML"},
        {u"::", u""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(HY::IsResourceLocation(c.location));
        const WideString name = HY::ResourceNameFromLocation(c.location);
        EXPECT_EQ(std::u16string(name.GetBuffer(), name.GetLength()), c.name);
    }
    EXPECT_FALSE(HY::IsResourceLocation(u":app.xml"));
    EXPECT_FALSE(HY::IsResourceLocation(u"C:\\skins\\app.xml"));
}

TEST_F(ResourceLoadingTest, ReadIntoVector)
{
    folder.MakeFile("Skin/Empty.xml");
    folder.MakeFile("Skin/App.xml", kStrings);
    // A link that points to itself cannot be resolved, so asking about anything below it gives an
    // error and not a plain "not found".
    std::filesystem::create_symlink("Loop", folder.Path() + "/Loop");
    ASSERT_EQ(mkfifo((folder.Path() + "/Skin/Pipe.xml").c_str(), 0600), 0);
    // A marker content: finding "kept" afterwards proves that a failed read neither cleared nor
    // partly filled the vector.
    const std::vector<char> previous = {'k', 'e', 'p', 't'};

    struct Case {
        WideString location;
        const char16_t* type;
        HRESULT result;
        std::string content; // the vector afterwards
    };
    // The type selects among resources, regardless of case, and is left empty for files. Emptiness
    // is treated differently by source: an empty file succeeds and clears the vector, an empty
    // resource fails.
    const Case cases[] = {
        {u"::app strings.txt", u"HYXML", S_OK, kStrings},
        {u"::APP_STRINGS.TXT", u"hyxml", S_OK, kStrings},
        {u"::kavrodjzq5100.png", u"GDIPLUS", S_OK, kLogo},
        {u"::app strings.txt", u"HYJSON", E_FAIL, "kept"},   // another type
        {u"::empty.bin", u"GDIPLUS", E_FAIL, "kept"},        // size 0 counts as missing
        {Win(u"Skin\\App.xml"), u"", S_OK, kStrings},
        {Win(u"skin\\app.XML"), u"", E_FAIL, "kept"},      // a file's name in another case is another name
        {Win(u"Skin\\Empty.xml"), u"", S_OK, ""},
        {Win(u"Skin\\Missing.xml"), u"", E_FAIL, "kept"},
        {Win(u"Skin"), u"", E_FAIL, "kept"},                 // a folder
        {Win(u"Skin\\Pipe.xml"), u"", E_FAIL, "kept"},       // a FIFO: its read would block for ever
        {Win(u"Loop\\file"), u"", E_FAIL, "kept"},           // the existence test itself fails
        {u"", u"", E_FAIL, "kept"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so content read by an earlier case cannot pass for kept
        // data.
        std::vector<char> bytes = previous;
        EXPECT_EQ(HY::ReadFileToBuffer(c.location, c.type, bytes), c.result) << c.location.ToNarrow().GetBuffer();
        EXPECT_EQ(Bytes(bytes), c.content) << c.location.ToNarrow().GetBuffer();
    }
}

TEST_F(ResourceLoadingTest, ReadIntoGlobalMemory)
{
    folder.MakeFile("logo.png", kLogo);
    // Later counts are compared with this one, so blocks that were already alive do not matter.
    const size_t blocksBefore = Platform::Win32::LiveGlobalBlockCount();
    {
        GlobalMemoryHolder holder;
        ASSERT_EQ(HY::ReadFileOrResourceToBuffer(u"::app strings.txt", u"HYXML", holder), S_OK);
        EXPECT_EQ(holder.GetSize(), kStrings.size());
        // The block itself must have the exact size too, since code given only the handle learns
        // the length from GlobalSize.
        EXPECT_EQ(GlobalSize(holder.GetHandle()), kStrings.size());
        EXPECT_EQ(Bytes(holder), kStrings);

        // New content replaces the old block, which is freed.
        ASSERT_EQ(HY::ReadFileOrResourceToBuffer(Win(u"logo.png"), u"GDIPLUS", holder), S_OK);
        EXPECT_EQ(Bytes(holder), kLogo);
        EXPECT_EQ(Platform::Win32::LiveGlobalBlockCount(), blocksBefore + 1);

        // A failure, including a block that cannot be had, is reported and leaves the holder.
        const HGLOBAL kept = holder.GetHandle();
        // Makes the next global allocation fail. It is armed again below because the resource and
        // the file read are each tested; the third read fails for a missing file instead.
        Platform::Win32::FailGlobalAllocForTesting(1);
        EXPECT_EQ(HY::ReadFileOrResourceToBuffer(u"::app strings.txt", u"HYXML", holder), E_FAIL);
        Platform::Win32::FailGlobalAllocForTesting(1);
        EXPECT_EQ(HY::ReadFileOrResourceToBuffer(Win(u"logo.png"), u"", holder), E_FAIL);
        EXPECT_EQ(HY::ReadFileOrResourceToBuffer(Win(u"none.png"), u"", holder), E_FAIL);
        // The same handle, not just equal bytes, shows that the old block was never swapped out,
        // and the unchanged count shows that the failed attempts left no block.
        EXPECT_EQ(holder.GetHandle(), kept);
        EXPECT_EQ(Bytes(holder), kLogo);
        EXPECT_EQ(Platform::Win32::LiveGlobalBlockCount(), blocksBefore + 1);
    }
    // The holder went out of scope with the inner braces, so its destructor must have freed the
    // last block.
    EXPECT_EQ(Platform::Win32::LiveGlobalBlockCount(), blocksBefore);
}

} // namespace
