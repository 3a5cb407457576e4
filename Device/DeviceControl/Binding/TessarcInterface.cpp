/*
 * Loads Tessarc.dll at run time and forwards each call to the function of that library bound under
 * a fixed name. The constructor loads the library, from a given path or from the program's folder,
 * and fills one pointer per entry point; the other methods only test and call those pointers. A
 * failed load or a missing entry point therefore shows up as -1, or false from the connection
 * test, and not as an exception. A count shared by the instances lets the last one release the
 * library's devices before its own load is given back.
 */
#include "Device/DeviceControl/Binding/TessarcInterface.h"

#include <climits>
#include <cstring>
#include <string>

namespace ZQ_VARIANT_NAMESPACE {

namespace {

// Room for the longest path the file system takes and its terminator: the program's folder is
// never cut, which would name another folder.
constexpr uint32_t kPathCharacters = PATH_MAX + 1;

// The pointer type is deduced from the member passed in, and the cast accepts any type, so the
// member's declaration must match the exported function's parameters and calling convention. A
// name the library does not export stores null, which the forwarding methods test for.
template <class Function>
void Bind(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(GetProcAddress(module, name));
}

// The program's folder followed by "Tessarc.dll".
std::basic_string<TessarcPathChar> DefaultLibraryPath()
{
    // The string is given its full size first because the system call writes straight into its
    // storage. The resize then cuts it to the returned length, which is 0 when the call fails.
    std::basic_string<TessarcPathChar> path(kPathCharacters, TessarcPathChar(0));
#ifdef ZQ_TESSARC_NARROW_PATH
    path.resize(GetModuleFileNameA(nullptr, path.data(), kPathCharacters));
    const TessarcPathChar* fileName = "Tessarc.dll";
#else
    path.resize(GetModuleFileNameW(nullptr, path.data(), kPathCharacters));
    // This literal is made of char16_t, so TessarcPathChar has to be that type in this branch.
    const TessarcPathChar* fileName = u"Tessarc.dll";
#endif
    // Keeps everything up to and including the last backslash: in "C:\Bin\run.exe" it is at index
    // 6, so 7 characters stay and the result is "C:\Bin\Tessarc.dll". Without a backslash the
    // folder is empty and the bare file name is returned.
    const size_t slash = path.rfind(TessarcPathChar('\\'));
    path.resize(slash == std::basic_string<TessarcPathChar>::npos ? 0 : slash + 1);
    return path + fileName;
}

} // namespace

// A null path selects the library beside the program. The constructor returns normally even when
// loading fails, leaving module_ null and the reason in loadProblem_.
TessarcInterface::TessarcInterface(const TessarcPathChar* path)
{
    // Counted before the load is tried, so an instance whose load fails is counted too. The
    // destructor lowers the count just as unconditionally, which keeps the two in balance.
    liveInstances_.fetch_add(1);
    const std::basic_string<TessarcPathChar> file = path != nullptr ? std::basic_string<TessarcPathChar>(path)
                                                                    : DefaultLibraryPath();
#ifdef ZQ_TESSARC_NARROW_PATH
    module_ = LoadLibraryA(file.c_str());
#else
    module_ = LoadLibraryW(file.c_str());
#endif
    if (module_ == nullptr) {
        // Taken straight after the failed load, before another system call can replace the reason.
        // The entry points stay unbound, which is why the methods test module_ before their
        // pointer.
        loadProblem_ = Platform::LastLoadError();
        return;
    }
    // The index alone ties a name to its member, so the order of kEntryPointNames and of these
    // lines must change together. A name inserted in the middle of the table would shift all the
    // later ones onto the wrong pointers.
    Bind(module_, kEntryPointNames[0], findDevices_);
    Bind(module_, kEntryPointNames[1], findRemoteDevices_);
    Bind(module_, kEntryPointNames[2], connectDevice_);
    Bind(module_, kEntryPointNames[3], getLocalIPAddresses_);
    Bind(module_, kEntryPointNames[4], getLocalNetworkDevices_);
    Bind(module_, kEntryPointNames[5], requestParamRanges_);
    Bind(module_, kEntryPointNames[6], requestParamValues_);
    Bind(module_, kEntryPointNames[7], getParamRanges_);
    Bind(module_, kEntryPointNames[8], getParamValues_);
    Bind(module_, kEntryPointNames[9], getParamValue_);
    Bind(module_, kEntryPointNames[10], setParamValue_);
    Bind(module_, kEntryPointNames[11], setParamValues_);
    Bind(module_, kEntryPointNames[12], disconnectDevice_);
    Bind(module_, kEntryPointNames[13], isDeviceConnected_);
    Bind(module_, kEntryPointNames[14], getDeviceInfo_);
    Bind(module_, kEntryPointNames[15], getLocalNetworkDeviceInfo_);
    Bind(module_, kEntryPointNames[16], releaseAll_);
}

TessarcInterface::~TessarcInterface()
{
    // fetch_sub returns the count before the subtraction, so 1 means no other instance is left.
    // With two instances, the first to go sees 2 and the second sees 1.
    const bool last = liveInstances_.fetch_sub(1) == 1;
    if (module_ != nullptr) {
        // The library holds its devices and its report thread for the whole
        // process; only the last binding tells it to let them go. Every
        // binding gives back the load it made, so the library is unloaded
        // exactly when the last of them is gone.
        if (last && releaseAll_ != nullptr)
            releaseAll_();
        FreeLibrary(module_);
    }
    module_ = nullptr;
}

// The -1 for a missing library or entry point is made here; otherwise the library's own result is
// returned unchanged. The other int32_t methods follow the same rule.
int32_t TessarcInterface::FindDevices(const GUID* filter, uint32_t filterCount, IVariant* devices)
{
    return module_ != nullptr && findDevices_ != nullptr ? findDevices_(filter, filterCount, devices) : -1;
}

int32_t TessarcInterface::FindRemoteDevices(const GUID* filter, uint32_t filterCount, IVariant* devices, int32_t a,
                                            int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    return module_ != nullptr && findRemoteDevices_ != nullptr
               ? findRemoteDevices_(filter, filterCount, devices, a, b, c, d, e, f)
               : -1;
}

int32_t TessarcInterface::GetLocalIPAddresses(int32_t a, int32_t b, int32_t* count, int32_t* first)
{
    return module_ != nullptr && getLocalIPAddresses_ != nullptr ? getLocalIPAddresses_(a, b, count, first) : -1;
}

int32_t TessarcInterface::GetLocalNetworkDevices(const GUID* filter, uint32_t filterCount, IVariant* devices)
{
    return module_ != nullptr && getLocalNetworkDevices_ != nullptr
               ? getLocalNetworkDevices_(filter, filterCount, devices)
               : -1;
}

// Neither the callback nor the context is stored in this object; both go straight to the library.
int32_t TessarcInterface::ConnectDevice(const VariantBase* device, TessarcNotificationCallback callback, void* context)
{
    return module_ != nullptr && connectDevice_ != nullptr ? connectDevice_(device, callback, context) : -1;
}

int32_t TessarcInterface::RequestParamRanges(const VariantBase* device, const VariantBase* ranges)
{
    return module_ != nullptr && requestParamRanges_ != nullptr ? requestParamRanges_(device, ranges) : -1;
}

int32_t TessarcInterface::RequestParamValues(const VariantBase* device, const VariantBase* descriptors)
{
    return module_ != nullptr && requestParamValues_ != nullptr ? requestParamValues_(device, descriptors) : -1;
}

// Has no entry point of its own: it wraps the descriptor in a list of one and sends it through the
// function that RequestParamValues uses.
int32_t TessarcInterface::RequestParamValue(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor)
{
    if (module_ == nullptr || requestParamValues_ == nullptr)
        return -1;
    // The list is a local, so it exists only for the length of the call below.
    ParamDescriptorsT<VariantBase> list;
    list.SetDescriptors(descriptor, 1);
    return requestParamValues_(device, &list);
}

int32_t TessarcInterface::GetParamRanges(const VariantBase* device, const VariantBase* ranges, VariantBase* values)
{
    return module_ != nullptr && getParamRanges_ != nullptr ? getParamRanges_(device, ranges, values) : -1;
}

int32_t TessarcInterface::GetParamValues(const VariantBase* device, const VariantBase* descriptors, VariantBase* values)
{
    return module_ != nullptr && getParamValues_ != nullptr ? getParamValues_(device, descriptors, values) : -1;
}

// Unlike RequestParamValue, reading a single value has its own entry point, so no list is built.
int32_t TessarcInterface::GetParamValue(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor,
                                        IVariant* value)
{
    return module_ != nullptr && getParamValue_ != nullptr ? getParamValue_(device, descriptor, value) : -1;
}

int32_t TessarcInterface::SetParamValue(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor,
                                        const IVariant* value)
{
    return module_ != nullptr && setParamValue_ != nullptr ? setParamValue_(device, descriptor, value) : -1;
}

int32_t TessarcInterface::SetParamValues(const VariantBase* device, const VariantBase* values)
{
    return module_ != nullptr && setParamValues_ != nullptr ? setParamValues_(device, values) : -1;
}

// The library reports success as 0, which becomes true here. Any other result gives false, and so
// does a missing library or entry point, so false alone does not tell these cases apart.
bool TessarcInterface::IsDeviceConnected(const VariantBase* device, int32_t flag, int32_t timeoutMs)
{
    return module_ != nullptr && isDeviceConnected_ != nullptr && isDeviceConnected_(device, flag, timeoutMs) == 0;
}

int32_t TessarcInterface::DisconnectDevice(const VariantBase* device)
{
    return module_ != nullptr && disconnectDevice_ != nullptr ? disconnectDevice_(device) : -1;
}

// No buffer size is passed along, so the caller must provide as many bytes at info as the library
// writes.
int32_t TessarcInterface::GetDeviceInfo(const VariantBase* device, uint8_t* info, int32_t reserved)
{
    return module_ != nullptr && getDeviceInfo_ != nullptr ? getDeviceInfo_(device, info, reserved) : -1;
}

int32_t TessarcInterface::GetLocalNetworkDeviceInfo(int32_t a, int32_t b, int32_t c)
{
    return module_ != nullptr && getLocalNetworkDeviceInfo_ != nullptr ? getLocalNetworkDeviceInfo_(a, b, c) : -1;
}

} // namespace ZQ_VARIANT_NAMESPACE
