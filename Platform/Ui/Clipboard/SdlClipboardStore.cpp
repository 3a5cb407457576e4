/*
 * Turns the desktop's bare text into clipboard content with a sequence number by remembering the
 * last text seen and comparing it at each read. Reading the content or the number polls first, so
 * a foreign change is noticed only when somebody asks. Writing sends one text to SDL and then
 * remembers what SDL reports, so that the store's own write is not counted a second time by the
 * next poll.
 */
#include "Platform/Ui/Clipboard/SdlClipboardStore.h"

#include <SDL.h>

#include <cstring>

#include "Platform/Base/Utf.h"

namespace Platform::Ui {

namespace {

// The text of a block up to its first zero, never past its end.
std::string Utf8Of(UINT format, const std::vector<uint8_t>& bytes)
{
    if (format == CF_UNICODETEXT) {
        // The division drops an odd last byte: 5 bytes give 2 units.
        std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
        text.resize(std::char_traits<char16_t>::length(text.c_str()));
        return Platform::Utf16ToUtf8(text);
    }
    const char* chars = reinterpret_cast<const char*>(bytes.data());
    return std::string(chars, strnlen(chars, bytes.size()));
}

} // namespace

std::string SdlClipboardStore::ReadDesktopText()
{
    char* text = SDL_GetClipboardText();
    std::string result = text != nullptr ? text : "";
    SDL_free(text);
    return result;
}

void SdlClipboardStore::Poll()
{
    const std::string text = ReadDesktopText();
    if (text == lastText_) return;
    lastText_ = text;
    privateMark_ = false;
    ++sequence_;
}

ClipboardContent SdlClipboardStore::GetContent()
{
    Poll();
    ClipboardContent content;
    if (privateMark_) content[CF_PRIVATEFIRST] = std::nullopt;
    if (!lastText_.empty()) {
        const std::u16string wide = Platform::Utf8ToUtf16(lastText_);
        // One more zero unit ends the text, so "ab" takes 6 bytes.
        std::vector<uint8_t> utf16((wide.size() + 1) * sizeof(char16_t), 0);
        std::memcpy(utf16.data(), wide.data(), wide.size() * sizeof(char16_t));
        content[CF_UNICODETEXT] = std::move(utf16);
        std::vector<uint8_t> utf8(lastText_.begin(), lastText_.end());
        utf8.push_back(0);
        content[CF_TEXT] = std::move(utf8);
    }
    return content;
}

void SdlClipboardStore::SetContent(const ClipboardContent& content)
{
    std::string text;
    // UTF-16 is asked first and wins when both formats have data; a format announced without data
    // is passed over.
    for (const UINT format : {CF_UNICODETEXT, CF_TEXT}) {
        const auto it = content.find(format);
        if (it != content.end() && it->second) {
            text = Utf8Of(format, *it->second);
            break;
        }
    }
    SDL_SetClipboardText(text.c_str());
    // Read back rather than taken from the argument: should SDL refuse or alter the text, the next
    // poll still compares with what the desktop holds.
    lastText_ = ReadDesktopText();
    privateMark_ = content.count(CF_PRIVATEFIRST) != 0;
    ++sequence_;
}

uint32_t SdlClipboardStore::GetSequenceNumber()
{
    Poll();
    return sequence_;
}

} // namespace Platform::Ui
