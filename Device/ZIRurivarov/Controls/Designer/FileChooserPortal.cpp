// The XDG desktop portal's FileChooser. Built without D-Bus, no portal ever answers.
#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"

namespace HY::FileChoosers {

HRESULT ChooseWithPortal(const FileChooserRequest&, std::vector<std::u16string>& paths)
{
    paths.clear();
    return E_NOTIMPL;
}

} // namespace HY::FileChoosers
