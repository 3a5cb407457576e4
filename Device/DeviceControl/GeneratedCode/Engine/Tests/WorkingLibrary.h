// The working device-control library (libTessarc.so, built beside the tests)
// for the engine's tests: a binding of it, the name of a simulated unit, and
// its test hooks, reached while the test keeps the library loaded.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Device/DeviceControl/Tessarc/TessarcTestControl.h"

namespace HY::EngineTesting {

inline std::string WorkingLibraryFile() { return std::string(TESSARC_LIBRARY_DIR) + "/libTessarc.so"; }

inline std::unique_ptr<TessarcInterface> BindLibrary(const std::string& file = WorkingLibraryFile())
{
    const std::u16string path(file.begin(), file.end());
    return std::make_unique<TessarcInterface>(path.c_str());
}

// The device value under which the library names a unit it simulates.
inline VariantBase UnitDevice(const char* serial, bool remote = false)
{
    VariantBase device;
    device.Set(((remote ? "ZQ5100 network " : "ZQ5100 ") + std::string(serial)).c_str());
    return device;
}

class WorkingLibrary {
public:
    WorkingLibrary() : handle_(dlopen(WorkingLibraryFile().c_str(), RTLD_NOW))
    {
        if (handle_ != nullptr)
            if (auto entry = reinterpret_cast<Tessarc::TestControlEntryPoint>(
                    dlsym(handle_, Tessarc::kTestControlEntryPoint)))
                control_ = entry();
    }
    ~WorkingLibrary()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    WorkingLibrary(const WorkingLibrary&) = delete;
    WorkingLibrary& operator=(const WorkingLibrary&) = delete;

    // The test hooks; null when the library could not be loaded.
    Tessarc::ITestControl* Control() const { return control_; }

private:
    void* handle_ = nullptr;
    Tessarc::ITestControl* control_ = nullptr;
};

} // namespace HY::EngineTesting
