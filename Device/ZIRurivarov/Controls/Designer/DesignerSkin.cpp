/*
 * Finds the skin's entry in the running executable's own resources without loading it.
 */
#include "Device/ZIRurivarov/Controls/Designer/DesignerSkin.h"

#include "Platform/Resources/Resources.h"

namespace HY::DesignerSkin {

bool IsEmbedded()
{
    return FindResourceW(nullptr, kResourceName, kResourceType) != nullptr;
}

} // namespace HY::DesignerSkin
