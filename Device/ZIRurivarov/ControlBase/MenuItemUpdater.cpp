/*
 * Keeps a counted reference to its control from construction until ClearControl drops it.
 */
#include "Device/ZIRurivarov/ControlBase/MenuItemUpdater.h"

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

LMenuItemUpdater::LMenuItemUpdater(LControl* control) : control_(control) {}

void LMenuItemUpdater::ClearControl()
{
    control_ = nullptr;
}

} // namespace HY
