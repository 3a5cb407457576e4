// The desktop's clipboard for the program, through SDL2 (its video subsystem must be running).
// The desktop carries text only: UTF-16 and UTF-8 text both travel as its UTF-8 text, and
// content that is no text leaves the desktop clipboard empty while this store remembers the
// private mark, until another program puts text there. The desktop has no sequence number, so
// a change of its text counts as a change of content.
#pragma once

#include <string>

#include "Platform/Ui/Clipboard/Clipboard.h"

namespace Platform::Ui {

class SdlClipboardStore : public ClipboardStore {
public:
    ClipboardContent GetContent() override;
    void SetContent(const ClipboardContent& content) override;
    uint32_t GetSequenceNumber() override;

private:
    // Notices text put there by other programs.
    void Poll();
    std::string ReadDesktopText();

    std::string lastText_;
    bool privateMark_ = false;
    uint32_t sequence_ = 1;
};

} // namespace Platform::Ui
