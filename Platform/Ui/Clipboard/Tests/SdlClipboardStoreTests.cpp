/*
 * Runs the desktop store behind the Windows calls, with SDL's own clipboard functions playing the
 * other programs. The fixture starts SDL's video before it installs the store and takes them down
 * in the opposite order, because the store calls SDL whenever it is asked. The tests follow text
 * in both directions and the private mark until foreign text replaces it.
 */
#include "Platform/Ui/Clipboard/SdlClipboardStore.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

namespace {

const HWND kWindow = reinterpret_cast<HWND>(0x100);

// Copies the bytes as given, so the caller counts the closing zero into the size when the format
// needs one.
HGLOBAL Block(const void* bytes, size_t size)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(block), bytes, size);
    GlobalUnlock(block);
    return block;
}

std::u16string ReadUnicode()
{
    // A text no test puts on the clipboard, so that a failed open cannot pass for empty content.
    if (!OpenClipboard(kWindow)) return u"<busy>";
    std::u16string text;
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        // Copied up to the closing zero while the block is locked; the pointer is not used after
        // the unlock.
        text = static_cast<const char16_t*>(GlobalLock(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
}

// The desktop here is SDL's own clipboard of its video driver without a window system.
class SdlClipboardStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SDL reads the hint when video starts, so it has to come first.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        // Empty text matches what a new store remembers, so its first poll finds no change.
        SDL_SetClipboardText("");
        Platform::Ui::SetClipboardStore(std::make_unique<Platform::Ui::SdlClipboardStore>());
    }
    void TearDown() override
    {
        Platform::Ui::SetClipboardStore(nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

TEST_F(SdlClipboardStoreTest, TextReachesTheDesktopAndComesBack)
{
    const std::u16string text = u"caf\u00e9 \u263a";
    ASSERT_TRUE(OpenClipboard(kWindow));
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, Block(text.c_str(), (text.size() + 1) * sizeof(char16_t)));
    CloseClipboard();
    char* desktop = SDL_GetClipboardText();
    // Spelled as bytes, so the check does not lean on the conversion under test: U+00E9 is C3 A9
    // and U+263A is E2 98 BA.
    EXPECT_STREQ(desktop, "caf\xC3\xA9 \xE2\x98\xBA");
    SDL_free(desktop);

    const DWORD sequence = GetClipboardSequenceNumber();
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence) << "no change, no new number";
    EXPECT_EQ(ReadUnicode(), text);

    SDL_SetClipboardText("from another program");
    EXPECT_NE(GetClipboardSequenceNumber(), sequence);
    EXPECT_EQ(ReadUnicode(), u"from another program");
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
}

TEST_F(SdlClipboardStoreTest, ThePrivateMarkLastsUntilOtherTextArrives)
{
    ASSERT_TRUE(OpenClipboard(kWindow));
    EmptyClipboard();
    SetClipboardData(CF_PRIVATEFIRST, nullptr);
    CloseClipboard();
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PRIVATEFIRST));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT)) << "the desktop is left empty";

    // Goes past the store, which drops the mark at its next poll.
    SDL_SetClipboardText("text");
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_PRIVATEFIRST));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

} // namespace
