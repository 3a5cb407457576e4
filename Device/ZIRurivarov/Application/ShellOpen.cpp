/*
 * Copies the text by its length and turns a shell result above 32 into 0.
 */
#include "Device/ZIRurivarov/Application/ShellOpen.h"

#include "Platform/Ui/Shell/ShellOpen.h"

namespace HY {

HRESULT ShellOpen(const WideString& pathOrUrl)
{
    const std::u16string target(pathOrUrl.GetBuffer(), pathOrUrl.GetLength());
    return Platform::Ui::ShellOpenDefault(target) > 32 ? 0 : E_FAIL;
}

} // namespace HY
