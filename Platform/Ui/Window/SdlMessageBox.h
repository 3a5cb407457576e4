// The program's own message box: an SDL window drawn with the program's own text rendering at
// the scale of its owner's monitor, its text wrapped and the box wholly on the work area, with
// exactly the buttons its flags ask for. Return and Space press the focused button (at first
// the default one), Escape gives Escape's answer, Tab, Shift+Tab and the arrow keys move the
// focus between the buttons, a click presses a button, and the window manager's close answers
// as Escape would. A key that is down as the box gets the keyboard (held on from the window or
// the box in front where it went down) acts only once let go and pressed again.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Ui/Window/MessageBoxButtons.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace Platform::Ui {

// Where everything of a box goes, in pixels of the box.
struct MessageBoxLayout {
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
    };
    int width = 0, height = 0;
    std::vector<std::u16string> lines; // the text, wrapped; its last line ends in "..." where it was cut
    int textX = 0, textY = 0, lineHeight = 0;
    int stripTop = 0; // the band of the buttons
    std::vector<Place> buttons; // left to right, as the set's
};

// The box for the text and buttons at `scale` (1 at 96 DPI), no wider or taller than the area;
// `measure` gives the width of a piece of text in pixels, lineHeight the height of a line.
MessageBoxLayout LayOutMessageBox(const std::u16string& text, const MessageBoxButtons& buttons, double scale,
                                  const WinRect& area, const std::function<double(std::u16string_view)>& measure,
                                  int lineHeight);

struct SdlMessageBoxResult {
    enum class Outcome { Answered, Failed, Ended };
    Outcome outcome = Outcome::Failed;
    int32_t answer = 0;
    std::string failure; // why it could not be shown
};

// Shows the box at the scale of the monitor's DPI, centred on the owner's window (its frame at
// ownerRect; without an owner the box is centred on the work area) and wholly on the monitor's
// work area, transient for and modal for the owner, and waits for its answer in a loop of its
// own. `owner` gives the owner's window as it is now (null for none): another client may destroy
// it while the box waits and the program make it again, and the box is then made transient for
// the new window and raised over it. The box takes the keyboard once the server shows it, and
// again whenever another window of the program takes it (the box is modal for the program); a
// click on another window of the program brings the box to the front, and the box and its owner
// back where the window manager minimised them. Every event goes to `others` first, which takes
// those of the program's other windows (true) and leaves the box's (false). An SDL_QUIT (a
// termination signal) goes there too and ends the box: Ended. A box another client destroys
// answers as the window manager's close. Failed where it cannot be shown (no font to draw its
// text, no window). Where the keyboard goes once the box is gone is the caller's to say.
// `meanwhile`, where given, is called each time the loop is about to wait: it does what the
// program goes on doing while the box waits, and says how long the loop may wait for an event
// (milliseconds; negative: until one comes).
SdlMessageBoxResult ShowSdlMessageBox(const std::function<SDL_Window*()>& owner, const std::optional<WinRect>& ownerRect,
                                      const MonitorInfo& monitor, const std::u16string& text,
                                      const std::u16string& caption, uint32_t flags,
                                      const std::function<bool(const SDL_Event&)>& others,
                                      const std::function<int()>& meanwhile = {});

} // namespace Platform::Ui
