/*
 * Leaves the lookup to LSkinDescriptor and answers the size of the array it filled as the count.
 */
#include "Device/ZIRurivarov/Controls/Designer/SkinClassNames.h"

#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"

namespace HY::SkinUtils {

uint32_t GetSkinNamesForClass(const WideString& className, StringArray& names)
{
    LSkinDescriptor::GetSkinNamesForClass(className, names);
    return names.GetCount();
}

} // namespace HY::SkinUtils
