/*
 * Open and Save put one question to the user through the file chooser and keep the answer for the
 * getters. Both build their request with MakeRequest, which starts in folder_ and is owned by the
 * active root window, and both pass the chooser's paths through FitsTheBuffer before storing any.
 * folder_ moves only at the end of a successful question, so a cancelled or refused one leaves the
 * next starting point alone.
 */
#include "Device/ZIRurivarov/Controls/Designer/FileDialog.h"

#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinTextFormat.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

namespace HY {
namespace {

// Copies by the stored length instead of stopping at a terminator, so zero characters inside the
// text survive.
std::u16string View(const WideString& text)
{
    return std::u16string(text.GetBuffer(), text.GetLength());
}

WideString Wide(const std::u16string& text)
{
    return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}

// Each missing link, be it application, active root window or OS window, gives a null handle, and
// the request then goes out without an owner.
void* OwnerWindow()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return nullptr;
    RCPtr<LRootWindow> active = app->GetActiveRootWindow();
    IWindowOSServices* window = active ? active->GetOSWindow() : nullptr;
    return window != nullptr ? window->GetHandle() : nullptr;
}

FileChooserRequest MakeRequest(FileChooserRequest::Kind kind, const WideString& filter,
                               const WideString& defaultExtension, const WideString& title, const WideString& folder)
{
    FileChooserRequest request;
    request.kind = kind;
    request.owner = OwnerWindow();
    request.filter = LFileDialog::ConvertFilter(filter);
    request.defaultExtension = View(defaultExtension);
    request.title = View(title);
    request.initialFolder = View(folder);
    return request;
}

// What the chooser gave fits the buffers the system dialog hands back.
bool FitsTheBuffer(const std::vector<std::u16string>& paths)
{
    // One unfit path rejects the whole selection. A path of 2599 characters passes and one of 2600
    // fails, because the terminating zero needs the last place. An empty list fails too, so
    // callers may use paths.front() after this check.
    for (const std::u16string& path : paths)
        if (path.empty() || path.size() >= LFileDialog::kBufferLength || path.find(u'\0') != std::u16string::npos)
            return false;
    return !paths.empty();
}

// The folder of a chosen path: File::GetDirectoryPart cuts at "\" alone, and this system's
// paths use "/".
WideString DirectoryOf(const WideString& path)
{
    // "/home/a.txt" gives "/home"; the last separator of either kind counts, and a path without
    // one comes back unchanged.
    const std::u16string text = View(path);
    const size_t separator = text.find_last_of(u"\\/");
    return separator == std::u16string::npos ? path : Wide(text.substr(0, separator));
}

} // namespace

LFileDialog::LFileDialog(const WideString& folder) : folder_(folder) {}

std::u16string LFileDialog::ConvertFilter(const WideString& filter)
{
    // "Text|*.txt" becomes Text, zero, *.txt, zero, zero. The zeros count in the string's size, so
    // the result has to travel as a whole string, not as a pointer read up to the first zero.
    std::u16string list = View(filter);
    for (char16_t& c : list)
        if (c == u'|')
            c = u'\0';
    list.push_back(u'\0');
    list.push_back(u'\0');
    return list;
}

const WideString& LFileDialog::GetUntitledName()
{
    // The string is allocated once and never destroyed, so the reference stays valid even while
    // other static objects are torn down at exit.
    static const WideString& untitled = *new WideString(u"Untitled");
    return untitled;
}

HRESULT LFileDialog::Open(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                          bool allowMultiSelect)
{
    // The old answer is dropped before asking, so after a cancelled Open both the path and the
    // selection are empty.
    path_ = WideString();
    selected_.Clear();
    FileChooserRequest request = MakeRequest(FileChooserRequest::Kind::Open, filter, defaultExtension, title, folder_);
    request.multiSelect = allowMultiSelect;
    std::vector<std::u16string> paths;
    if (GetFileChooser().Choose(request, paths) < 0 || !FitsTheBuffer(paths))
        return E_FAIL;
    path_ = Wide(paths.front());
    for (const std::u16string& path : paths)
        selected_.Add(Wide(path));
    folder_ = DirectoryOf(path_);
    return S_OK;
}

HRESULT LFileDialog::Save(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                          const WideString& defaultFileName, int32_t maxFileNameLength)
{
    // Checked before any member changes, so the previous answer outlives this error.
    if (maxFileNameLength == 0)
        return E_INVALIDARG;
    // The proposal goes into path_ before the question, so after a cancelled Save GetFileName
    // returns the proposal while the selection is empty.
    path_ = defaultFileName.IsEmpty() ? GetUntitledName() : defaultFileName;
    selected_.Clear();
    FileChooserRequest request = MakeRequest(FileChooserRequest::Kind::Save, filter, defaultExtension, title, folder_);
    request.fileName = View(path_);
    std::vector<std::u16string> paths;
    if (GetFileChooser().Choose(request, paths) < 0 || !FitsTheBuffer(paths))
        return E_FAIL;
    path_ = Wide(paths.front());
    // The sign test comes first because a negative limit cast to unsigned would become a huge
    // number. A name of exactly the limit passes.
    if (maxFileNameLength > 0 && File::GetFileNamePart(path_).GetLength() > static_cast<uint32_t>(maxFileNameLength)) {
        // Without an application object no message appears, but the name is refused all the same.
        if (LFrameworkApp* app = LFrameworkApp::GetApplication())
            app->MessageBox(SkinTextFormat::Format(kTooLongFormat, {maxFileNameLength}), kTooLongCaption, kErrorIcon);
        return E_FAIL;
    }
    selected_.Add(path_);
    folder_ = DirectoryOf(path_);
    return S_OK;
}

} // namespace HY
