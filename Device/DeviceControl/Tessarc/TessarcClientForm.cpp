// Built twice: once as it stands (the HY side) and once with
// ZQ_VARIANT_NAMESPACE=AADI and TESSARC_ASIO_FORM (the AADI side), so each
// half names only one namespace's variants.
#include "Device/DeviceControl/Tessarc/TessarcClientForm.h"

#include <cstring>
#include <typeinfo>

#include "Device/ZIRurivarov/Utilities/Storage/ParamLists.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"

namespace Tessarc {

#ifdef TESSARC_ASIO_FORM

void DeliverAsAsioDriver(RawNotificationCallback callback, void* context, const std::vector<uint8_t>& deviceRecord,
                         const std::vector<uint8_t>& listRecord)
{
    AADI::VariantBase device;
    device.SetFromAADIValue(deviceRecord.data(), static_cast<uint32_t>(deviceRecord.size()));
    AADI::ParamValuesT<AADI::VariantBase> values;
    values.SetFromAADIValue(listRecord.data(), static_cast<uint32_t>(listRecord.size()));
    callback(context, static_cast<const AADI::VariantBase*>(&device), static_cast<AADI::VariantBase*>(&values));
}

#else

void DeliverAsAsioDriver(RawNotificationCallback callback, void* context, const std::vector<uint8_t>& deviceRecord,
                         const std::vector<uint8_t>& listRecord);

ClientForm ClientFormOf(const void* device)
{
    // The dynamic type of the client's object says whose classes it is of.
    const auto* value = static_cast<const HY::IVariant*>(static_cast<const HY::VariantBase*>(device));
    const char* name = typeid(*value).name();
    return std::strstr(name, "4AADI") != nullptr ? ClientForm::AsioDriver : ClientForm::Panel;
}

void DeliverInClientForm(ClientForm form, RawNotificationCallback callback, void* context,
                         const std::vector<uint8_t>& deviceRecord, const std::vector<uint8_t>& listRecord)
{
    if (form == ClientForm::AsioDriver) {
        DeliverAsAsioDriver(callback, context, deviceRecord, listRecord);
        return;
    }
    HY::VariantBase device;
    device.SetFromAADIValue(deviceRecord.data(), static_cast<uint32_t>(deviceRecord.size()));
    HY::ParamValuesT<HY::VariantBase> values;
    values.SetFromAADIValue(listRecord.data(), static_cast<uint32_t>(listRecord.size()));
    callback(context, static_cast<const HY::VariantBase*>(&device), static_cast<HY::VariantBase*>(&values));
}

#endif

} // namespace Tessarc
