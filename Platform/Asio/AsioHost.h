// What an ASIO host does to use a driver: load the driver library by its file
// name, ask its DllGetClassObject for the class factory of a driver class,
// create the driver and query it for IASIO (hosts pass the class identifier
// as the interface identifier), and unload the library once DllCanUnloadNow
// allows it.
//
// A program that links this target also offers drivers the user-mode
// platform they take from their host: its handles, events, threads, device
// files, registry and clock are exported from the program, so that a driver
// and the program share one of each, as they would share the system's.
#pragma once

#include <chrono>
#include <string>

#include "Platform/Asio/Asio.h"
#include "Platform/Loader/Loader.h"

namespace Platform::Asio {

class AsioDriverLibrary {
public:
    // How long the end waits for a driver that still ends on one of its own
    // threads, and how often it asks whether it has.
    static constexpr std::chrono::milliseconds kDriverEndLimit{5000};
    static constexpr std::chrono::milliseconds kDriverEndPoll{1};

    // Loads the library at `path` (a file name or a Windows "Name.dll").
    explicit AsioDriverLibrary(const std::string& path);
    // Unloads the library once DllCanUnloadNow allows it; first waits, for
    // at most kDriverEndLimit, for the drivers it made to have ended.
    ~AsioDriverLibrary();
    AsioDriverLibrary(const AsioDriverLibrary&) = delete;
    AsioDriverLibrary& operator=(const AsioDriverLibrary&) = delete;

    bool IsLoaded() const noexcept { return module_ != nullptr && getClassObject_ != nullptr; }
    // The library's own exports; E_FAIL when the library is not loaded.
    HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object);
    HRESULT CanUnloadNow();
    // A new driver object of `clsid` as IASIO (with one reference), or the
    // factory's failure.
    HRESULT CreateDriver(const CLSID& clsid, IASIO** driver);

private:
    HMODULE module_ = nullptr;
    DllGetClassObjectFunction getClassObject_ = nullptr;
    DllCanUnloadNowFunction canUnloadNow_ = nullptr;
};

} // namespace Platform::Asio
