/*
 * Plays two windows against the process-local store through the Windows calls alone. The first
 * test follows content through its life: put there by one owner, read back per format, then
 * emptied, with the sequence number and the count of live blocks checked on the way. The second
 * makes the calls while the clipboard is closed.
 */
#include "Platform/Ui/Clipboard/Clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Base/Win32Errors.h"

namespace {

const HWND kWindow = reinterpret_cast<HWND>(0x100);
const HWND kOtherWindow = reinterpret_cast<HWND>(0x200);

// The block has exactly the bytes of the string and no closing zero, so "text" gives 4 bytes and
// Read, which goes by the block's size, compares equal.
HGLOBAL Block(const std::string& bytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

std::string Read(HANDLE block)
{
    const char* bytes = static_cast<const char*>(GlobalLock(block));
    std::string text(bytes, GlobalSize(block));
    GlobalUnlock(block);
    return text;
}

class ClipboardTest : public ::testing::Test {
protected:
    // A new local store on both sides of a test keeps its content and number from the next one.
    // The clipboard must be closed for this, so a test closes what it opened.
    void SetUp() override { Platform::Ui::SetClipboardStore(nullptr); }
    void TearDown() override { Platform::Ui::SetClipboardStore(nullptr); }
};

TEST_F(ClipboardTest, ContentPerFormatWithASequenceNumberPerChange)
{
    const DWORD start = GetClipboardSequenceNumber();
    ASSERT_TRUE(OpenClipboard(kWindow));
    EXPECT_FALSE(OpenClipboard(kOtherWindow)) << "one window at a time";
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_TRUE(OpenClipboard(kWindow)) << "its owner may open it again";
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_NE(SetClipboardData(CF_TEXT, Block("text")), nullptr);
    EXPECT_EQ(SetClipboardData(CF_PRIVATEFIRST, nullptr), nullptr);
    // Null is also the answer of a failed call; the last error of 0 is what tells an announced
    // format from a failure.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(CloseClipboard());
    // One for emptying and one for each of the two formats set; opening and closing add nothing.
    EXPECT_EQ(GetClipboardSequenceNumber(), start + 3);

    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PRIVATEFIRST));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));

    // Counted before the first read, as GetClipboardData may allocate a block to hand out; after
    // EmptyClipboard the count must be back here.
    const size_t blocksBefore = Platform::Win32::LiveGlobalBlockCount();
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE text = GetClipboardData(CF_TEXT);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Read(text), "text");
    EXPECT_EQ(GetClipboardData(CF_TEXT), text) << "the same block while the content stays";
    EXPECT_EQ(GetClipboardData(CF_PRIVATEFIRST), nullptr) << "announced without data";
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    EXPECT_EQ(Platform::Win32::LiveGlobalBlockCount(), blocksBefore) << "blocks handed out go with the content";
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(ClipboardTest, CallsThatNeedItOpen)
{
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
    EXPECT_FALSE(EmptyClipboard());
    HGLOBAL block = Block("x");
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
    // The refused call did not take the block over, so it is still the test's to free.
    GlobalFree(block);
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
}

} // namespace
