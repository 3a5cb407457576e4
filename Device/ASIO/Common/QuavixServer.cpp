// libQuavix.so's two exports: the class object of its one class, HalcyraASIO,
// and whether the library may be unloaded. The library does not register
// itself; hosts find the class identifier in their own list of drivers.
#include "Device/ASIO/Common/HalcyraASIO.h"

#include <iterator>

namespace {

const Platform::Com::ClassTableEntry kClassTable[] = {
    {u"HalcyraASIO", &Quavix::CLSID_HalcyraASIO, &Quavix::HalcyraASIO::Create, nullptr},
};

} // namespace

#define QUAVIX_EXPORT extern "C" __attribute__((visibility("default")))

QUAVIX_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    return Platform::Com::GetClassObject(kClassTable, clsid, iid, object);
}

QUAVIX_EXPORT HRESULT DllCanUnloadNow()
{
    return Platform::Com::CanUnloadNow();
}
