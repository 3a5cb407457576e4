/*
 * Passes condition changes and drag ends to LControl first, then to DropperBehaviour.
 */
#include "Device/ZIRurivarov/Controls/FileDropper.h"

namespace HY {

void LFileDropper::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    LControl::OnConditionsChanged(param);
    DropperBehaviour::OnConditionsChanged(*this, *param);
}

HRESULT LFileDropper::EndDrag()
{
    // Keeps this object alive for AfterDrag, should the base call release the last other
    // reference.
    RCPtr<LControl> self(this);
    const HRESULT result = LControl::EndDrag();
    DropperBehaviour::AfterDrag(*this);
    return result;
}

} // namespace HY
