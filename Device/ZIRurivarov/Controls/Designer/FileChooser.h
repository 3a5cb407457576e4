// The file chooser behind the designer's file dialog (LFileDialog): one question to the desktop,
// "which file to open" or "which file to save to", answered with full paths or not at all. On
// the desktop the XDG desktop portal's FileChooser answers when a portal runs, else zenity's file
// selection when it is installed; without either a message box says that no file chooser is
// available. Tests install a chooser of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/BaseTypes.h"

namespace HY {

// What the dialog asks, in the terms of the Windows dialog structure it stands for.
struct FileChooserRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    // The native window of the active root window, or null.
    void* owner = nullptr;
    // Description and pattern list pairs, each ended by a zero character, then one more zero.
    std::u16string filter;
    std::u16string defaultExtension; // with or without its "."
    std::u16string title;
    std::u16string initialFolder;
    // Save: the name proposed (may hold a folder).
    std::u16string fileName;
    bool multiSelect = false;
};

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // S_OK with at least one full path; E_FAIL when the user cancelled or nothing could ask.
    virtual HRESULT Choose(const FileChooserRequest& request, std::vector<std::u16string>& paths) = 0;
};

// The chooser file dialogs use: the installed one, else the desktop's.
IFileChooser& GetFileChooser();
// Null puts the desktop's chooser back. Answers the one it replaces (null for the desktop's).
IFileChooser* SetFileChooser(IFileChooser* chooser);

// The (description, patterns) pairs of a double-zero list; patterns keep their ";" separators.
// Stops at the empty string; an unpaired last description is dropped.
std::vector<std::pair<std::u16string, std::u16string>> ParseFilterList(const std::u16string& filter);

namespace FileChoosers {

// Runs "zenity --file-selection" with the request; E_FAIL when zenity is not found, exits with
// another status than 0, or prints no path.
HRESULT ChooseWithZenity(const FileChooserRequest& request, std::vector<std::u16string>& paths);
bool IsZenityAvailable();
// The XDG desktop portal's FileChooser over the session bus; E_NOTIMPL when no portal answers
// (no bus, no portal on it, no answer to the call within kPortalReplyTimeout on the project
// clock, or the portal left the bus before the person chose), E_FAIL when the person cancelled.
HRESULT ChooseWithPortal(const FileChooserRequest& request, std::vector<std::u16string>& paths);
// How long the bus and the portal may take to take the question (a portal started on demand
// takes a few seconds); the person's choice itself has no limit.
inline constexpr std::chrono::seconds kPortalReplyTimeout{10};
// The folder and a name in it (a name from "/" on stands alone).
std::u16string JoinFolder(const std::u16string& folder, const std::u16string& name);
// A saved name typed without an extension gets the default one (with or without its "."), as
// the Windows dialog gives it.
void AddDefaultExtension(std::u16string_view extension, std::u16string& path);
// The text and caption of the box shown when nothing can ask.
inline constexpr const char16_t* kNoChooserText =
    u"No file chooser is available. Install the XDG desktop portal or zenity to choose files.";
inline constexpr const char16_t* kNoChooserCaption = u"File Dialog";

} // namespace FileChoosers

} // namespace HY
