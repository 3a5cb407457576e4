// The framework's file dialog: one question to the user, "which file to open" or "which file to
// save to", asked through the file chooser (FileChooser.h). It turns the framework's filter text
// ("Text (*.txt)|*.txt|All Files (*.*)|*.*") into the chooser's double-zero list, proposes
// "Untitled" for a save without a name, refuses a saved name longer than the caller's limit
// with a message, and starts each later question in the folder of the last choice.
#pragma once

#include <cstdint>
#include <string>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LFileDialog : public virtual LRefCountedObject {
public:
    // Room of the path and file-title buffers, in characters with the terminating zero: a
    // chosen path of this length or more cannot be handed back.
    static constexpr uint32_t kBufferLength = 2600;
    // The message of a too long name (formatted with the limit), its caption and icon flags.
    static constexpr const char16_t* kTooLongFormat = u"The file length is larger than the maximum limit of %d characters ";
    static constexpr const char16_t* kTooLongCaption = u"File Save Error";
    static constexpr uint32_t kErrorIcon = 0x10;

    // folder: where the first question starts.
    explicit LFileDialog(const WideString& folder);

    // S_OK with the chosen path (GetFileName), E_FAIL when cancelled or failed.
    HRESULT Open(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                 bool allowMultiSelect);
    // E_INVALIDARG for a limit of 0 (nothing shown); a negative limit means none. E_FAIL when
    // cancelled or failed, or when the chosen name (without its folder) is longer than the
    // limit, which a message box says; the folder then stays as it was.
    HRESULT Save(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                 const WideString& defaultFileName, int32_t maxFileNameLength);
    HRESULT Save(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                 int32_t maxFileNameLength)
    {
        return Save(filter, defaultExtension, title, WideString(), maxFileNameLength);
    }

    // The chosen path after a successful question (also the rejected one after a too long
    // name); empty before the first.
    WideString GetFileName() const { return path_; }
    // Every path of a multi-selection, in the chooser's order; the path itself for one.
    const StringArray& GetSelectedPaths() const { return selected_; }
    const WideString& GetFolder() const { return folder_; }

    // The filter with every "|" as a zero character and one more zero at the end.
    static std::u16string ConvertFilter(const WideString& filter);
    // The process-wide proposal of a save without a name.
    static const WideString& GetUntitledName();

private:
    WideString path_;
    WideString folder_;
    StringArray selected_;
};

} // namespace HY
