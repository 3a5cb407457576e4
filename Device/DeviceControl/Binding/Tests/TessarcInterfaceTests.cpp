#include "Device/DeviceControl/Binding/TessarcInterface.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "Device/DeviceControl/Binding/TessarcLibraryLocator.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Registry/Win32Registry.h"

using namespace HY;

namespace {

// Turns one byte into one char16_t without decoding, so it is right for ASCII paths only.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Library paths as the panel names them: Windows form, "Name.dll".
std::string WindowsFolder(std::string folder)
{
    // "/a/b" becomes "\a\b\", ready for a file name to be appended.
    for (char& c : folder)
        c = c == '/' ? '\\' : c;
    return folder + "\\";
}

// The same library in two spellings: the binding is given the Windows form, while dlopen needs the
// real .so file to look at the load state.
const std::string kPartialPath = WindowsFolder(PARTIAL_LIBRARY_DIR) + "TessarcPartial.dll";
const std::string kPartialFile = std::string(PARTIAL_LIBRARY_DIR) + "/libTessarcPartial.so";
const std::string kStandInPath = WindowsFolder(TESSARC_LIBRARY_DIR) + "Tessarc.dll";
const std::string kStandInFile = std::string(TESSARC_LIBRARY_DIR) + "/libTessarc.so";

bool IsLoadedNow(const std::string& file)
{
    // RTLD_NOLOAD finds a library only if it is already in the process, but still adds a
    // reference. Without the dlclose, this check would itself keep the library loaded and spoil
    // the next one.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// Makes the probe library count its AADI_ReleaseAll calls into `counter`.
void WatchReleaseAll(int& counter)
{
    // Works only while a binding has the probe loaded. The library keeps the counter's address, so
    // the counter must outlive the last release.
    void* handle = dlopen(kPartialFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    reinterpret_cast<void (*)(int*)>(dlsym(handle, "ProbeSetReleaseCounter"))(&counter);
    dlclose(handle);
}

} // namespace

TEST(TessarcInterface, EveryWrapperReachesItsOwnEntryPoint)
{
    const std::u16string path = Wide(kPartialPath);
    TessarcInterface binding(path.c_str());
    ASSERT_TRUE(binding.IsLoaded());
    VariantBase device;
    VariantBase list;
    ParamDescriptorT<VariantBase> descriptor;
    int32_t count = 0;
    int32_t first = 0;
    uint8_t info[kTessarcDeviceInfoSize] = {};

    // The expected numbers are positions in kEntryPointNames plus 100: AADI_SetParamValues stands
    // at index 11 and answers 111. Two swapped names would therefore show up as wrong numbers.
    EXPECT_EQ(binding.FindDevices(nullptr, 0, &list), 100);
    EXPECT_EQ(binding.FindRemoteDevices(nullptr, 0, &list, 0, 0, 1, 1, 0, 0), 101);
    EXPECT_EQ(binding.ConnectDevice(&device, nullptr, nullptr), 102);
    EXPECT_EQ(binding.GetLocalIPAddresses(0, 0, &count, &first), 103);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(binding.GetLocalNetworkDevices(nullptr, 0, &list), 104);
    EXPECT_EQ(binding.RequestParamRanges(&device, &list), 105);
    EXPECT_EQ(binding.RequestParamValues(&device, &list), 106);
    // Again 106, because a single request has no entry point of its own and travels through
    // AADI_RequestParamValues.
    EXPECT_EQ(binding.RequestParamValue(&device, &descriptor), 106);
    EXPECT_EQ(binding.GetParamRanges(&device, &list, &list), 107);
    EXPECT_EQ(binding.GetParamValues(&device, &list, &list), 108);
    EXPECT_EQ(binding.GetParamValue(&device, &descriptor, &list), 109);
    EXPECT_EQ(binding.SetParamValue(&device, &descriptor, &list), 110);
    EXPECT_EQ(binding.SetParamValues(&device, &list), 111);
    // The library reports a connection as 0, so the wrapper has to invert it: flag 1 gives 0 and
    // true, flag 0 gives 113 and false.
    EXPECT_TRUE(binding.IsDeviceConnected(&device, 1, 500));
    EXPECT_FALSE(binding.IsDeviceConnected(&device, 0, 500));
    EXPECT_EQ(binding.DisconnectDevice(&device), 112);
    EXPECT_EQ(binding.GetLocalNetworkDeviceInfo(0, 0, 0), 115);
    // Not exported: -1, nothing called, the block untouched.
    info[252] = 7;
    EXPECT_EQ(binding.GetDeviceInfo(&device, info, 0), -1);
    EXPECT_EQ(info[252], 7);
}

TEST(TessarcInterface, WithoutTheLibraryEveryCallAnswersMinusOne)
{
    // The default: "Tessarc.dll" in the program's folder, which has none.
    for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u"\\no\\such\\folder\\Tessarc.dll"}) {
        TessarcInterface binding(path);
        EXPECT_FALSE(binding.IsLoaded());
        VariantBase device;
        VariantBase list;
        ParamDescriptorT<VariantBase> descriptor;
        // A non-zero start shows whether an unbound call writes to its outputs; the count must
        // still be 5 at the end.
        int32_t count = 5;
        int32_t first = 5;
        uint8_t info[kTessarcDeviceInfoSize] = {};
        EXPECT_EQ(binding.FindDevices(nullptr, 0, &list), -1);
        EXPECT_EQ(binding.FindRemoteDevices(nullptr, 0, &list, 1, 0, 1, 1, 0, 0), -1);
        EXPECT_EQ(binding.ConnectDevice(&device, nullptr, nullptr), -1);
        EXPECT_EQ(binding.GetLocalIPAddresses(0, 0, &count, &first), -1);
        EXPECT_EQ(binding.GetLocalNetworkDevices(nullptr, 0, &list), -1);
        EXPECT_EQ(binding.RequestParamRanges(&device, &list), -1);
        EXPECT_EQ(binding.RequestParamValues(&device, &list), -1);
        EXPECT_EQ(binding.RequestParamValue(&device, &descriptor), -1);
        EXPECT_EQ(binding.GetParamRanges(&device, &list, &list), -1);
        EXPECT_EQ(binding.GetParamValues(&device, &list, &list), -1);
        EXPECT_EQ(binding.GetParamValue(&device, &descriptor, &list), -1);
        EXPECT_EQ(binding.SetParamValue(&device, &descriptor, &list), -1);
        EXPECT_EQ(binding.SetParamValues(&device, &list), -1);
        // A bool cannot carry -1, so an unbound library looks the same here as a disconnected
        // device.
        EXPECT_FALSE(binding.IsDeviceConnected(&device, 1, 500));
        EXPECT_EQ(binding.DisconnectDevice(&device), -1);
        EXPECT_EQ(binding.GetDeviceInfo(&device, info, 0), -1);
        EXPECT_EQ(binding.GetLocalNetworkDeviceInfo(0, 0, 0), -1);
        EXPECT_EQ(count, 5);
    }
}

TEST(TessarcInterface, TheLastInstanceReleasesAllAndTheLibraryIsUnloadedOnce)
{
    const std::u16string path = Wide(kPartialPath);
    // Taken as a baseline because the count is shared by the process and need not be tied to this
    // test alone.
    const int32_t before = TessarcInterface::LiveInstances();
    int releaseAll = 0;
    auto first = std::make_unique<TessarcInterface>(path.c_str());
    // Has to follow the first binding, which is what loads the probe.
    WatchReleaseAll(releaseAll);
    // A binding that loaded nothing still counts as alive, hence before + 3 below.
    auto unbound = std::make_unique<TessarcInterface>(u"\\missing\\Tessarc.dll");
    auto second = std::make_unique<TessarcInterface>(path.c_str());
    EXPECT_EQ(TessarcInterface::LiveInstances(), before + 3);

    first.reset();
    unbound.reset();
    // One binding is left, so nothing may be released yet. The first one has already freed its
    // module, but the second holds its own load of the same library, and its calls still arrive.
    EXPECT_EQ(releaseAll, 0);
    EXPECT_TRUE(IsLoadedNow(kPartialFile));
    EXPECT_EQ(second->FindDevices(nullptr, 0, nullptr), 100);

    second.reset();
    // The count reaches 1 only if no binding outside this test is alive. It also shows that the
    // release call came before the module was freed, as the entry point lies inside it.
    EXPECT_EQ(releaseAll, 1);
    EXPECT_FALSE(IsLoadedNow(kPartialFile));
    EXPECT_EQ(TessarcInterface::LiveInstances(), before);
}

TEST(TessarcInterface, TheStandInIsBoundAndUnloadedByItsLastBinding)
{
    const std::u16string path = Wide(kStandInPath);
    auto first = std::make_unique<TessarcInterface>(path.c_str());
    auto second = std::make_unique<TessarcInterface>(path.c_str());
    ASSERT_TRUE(first->IsLoaded());
    // Every entry point is there: null arguments are refused by the library
    // itself (-2), not by a missing binding (-1).
    VariantBase list;
    EXPECT_EQ(first->FindDevices(nullptr, 0, nullptr), -2);
    EXPECT_EQ(first->FindRemoteDevices(nullptr, 0, nullptr, 0, 0, 1, 1, 0, 0), -2);
    EXPECT_EQ(first->ConnectDevice(nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(first->GetLocalIPAddresses(0, 0, nullptr, nullptr), -2);
    EXPECT_EQ(first->GetLocalNetworkDevices(nullptr, 0, nullptr), -2);
    EXPECT_EQ(first->RequestParamRanges(nullptr, &list), -2);
    EXPECT_EQ(first->RequestParamValues(nullptr, &list), -2);
    EXPECT_EQ(first->GetParamRanges(nullptr, &list, &list), -2);
    EXPECT_EQ(first->GetParamValues(nullptr, &list, &list), -2);
    EXPECT_EQ(first->GetParamValue(nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(first->SetParamValue(nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(first->SetParamValues(nullptr, &list), -2);
    EXPECT_EQ(first->DisconnectDevice(nullptr), -2);
    // The refusal is hidden here: any non-zero answer, -2 included, becomes false.
    EXPECT_FALSE(first->IsDeviceConnected(nullptr, 1, 500));
    EXPECT_EQ(first->GetDeviceInfo(nullptr, nullptr, 0), -2);
    // Takes no pointers, so there is nothing to refuse; 0 instead of -1 shows that it is bound.
    EXPECT_EQ(first->GetLocalNetworkDeviceInfo(0, 0, 0), 0);

    // The second binding's own load keeps the library in the process until it goes too.
    first.reset();
    EXPECT_TRUE(IsLoadedNow(kStandInFile));
    second.reset();
    EXPECT_FALSE(IsLoadedNow(kStandInFile));
}

class TessarcLibraryLocator : public ::testing::Test {
protected:
    // Writes to the 32-bit view because the locator reads there; in the 64-bit view the values
    // could go unseen.
    void SetValue(const char16_t* name, const std::u16string& text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  u"Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}", 0,
                                  nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator: "Tessarc.dll" has 11 characters, so 24
        // bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }

    Platform::RegistryScope registry_;
};

TEST_F(TessarcLibraryLocator, BothValuesNameTheLibraryElseTheDefaultApplies)
{
    EXPECT_EQ(ReadTessarcLibraryPath(), u"");
    EXPECT_FALSE(CreateTessarcInterface()->IsLoaded());

    std::string folder = WindowsFolder(TESSARC_LIBRARY_DIR);
    // The locator puts its own backslash between folder and file, so the trailing one must go or
    // the path would hold two.
    folder.pop_back();
    SetValue(u"SoftwarePath", Wide(folder));
    // The folder alone is not enough: the path stays empty and the binding falls back to its
    // default, which does not exist beside the test program.
    EXPECT_EQ(ReadTessarcLibraryPath(), u"");
    EXPECT_FALSE(CreateTessarcInterface()->IsLoaded());

    SetValue(u"DeviceInterfaceLib", u"Tessarc.dll");
    EXPECT_EQ(ReadTessarcLibraryPath(), Wide(folder) + u"\\Tessarc.dll");
    EXPECT_TRUE(CreateTessarcInterface()->IsLoaded());
}
