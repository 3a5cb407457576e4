#include "Platform/Asio/AsioHost.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Registry/Win32Registry.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Memory/VirtualMemory.h"
#include "Platform/Win32/Process/ProcessStart.h"
#include "Platform/Win32/Sync/CriticalSection.h"
#include "Platform/Win32/Threads/Thread.h"
#include "Platform/Win32/Time/PerformanceCounter.h"
#include "Platform/Win32/Time/TimerResolution.h"
#include "Platform/Win32/Windows/WindowLookup.h"

namespace Platform::Asio {

// The user-mode platform calls that drivers loaded by an ASIO host take from
// the host program. Naming them here, in the file every host links, brings
// them into the program; it exports them (-rdynamic), and a driver library's
// references bind to them when it is loaded.

[[gnu::used]] const void* const kHostPlatformCalls[] = {
    reinterpret_cast<const void*>(&CreateFileA),
    reinterpret_cast<const void*>(&DeviceIoControl),
    reinterpret_cast<const void*>(&CloseHandle),
    reinterpret_cast<const void*>(&GetLastError),
    reinterpret_cast<const void*>(&CreateEventA),
    reinterpret_cast<const void*>(&SetEvent),
    reinterpret_cast<const void*>(&WaitForSingleObject),
    reinterpret_cast<const void*>(&WaitForMultipleObjects),
    reinterpret_cast<const void*>(&timeBeginPeriod),
    reinterpret_cast<const void*>(&timeEndPeriod),
    reinterpret_cast<const void*>(&QueryPerformanceCounter),
    reinterpret_cast<const void*>(&VirtualAlloc),
    reinterpret_cast<const void*>(&VirtualFree),
    reinterpret_cast<const void*>(&CreateThread),
    reinterpret_cast<const void*>(&GetCurrentThreadId),
    reinterpret_cast<const void*>(&GetCurrentThread),
    reinterpret_cast<const void*>(&SetThreadPriority),
    reinterpret_cast<const void*>(&InitializeCriticalSection),
    reinterpret_cast<const void*>(&EnterCriticalSection),
    reinterpret_cast<const void*>(&LeaveCriticalSection),
    reinterpret_cast<const void*>(&DeleteCriticalSection),
    reinterpret_cast<const void*>(&RegOpenKeyExA),
    reinterpret_cast<const void*>(&RegCreateKeyExA),
    reinterpret_cast<const void*>(&RegQueryValueExA),
    reinterpret_cast<const void*>(&RegSetValueExA),
    reinterpret_cast<const void*>(&RegCloseKey),
    reinterpret_cast<const void*>(&FindWindowA),
    reinterpret_cast<const void*>(&ShowWindow),
    reinterpret_cast<const void*>(&SetForegroundWindow),
    reinterpret_cast<const void*>(&Platform::Win32::StartProgram),
    reinterpret_cast<const void*>(&Platform::Clock::TickCountMs),
};


AsioDriverLibrary::AsioDriverLibrary(const std::string& path) : module_(LoadLibraryA(path.c_str()))
{
    if (module_ == nullptr)
        return;
    getClassObject_ = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module_, "DllCanUnloadNow"));
}

AsioDriverLibrary::~AsioDriverLibrary()
{
    if (module_ == nullptr)
        return;
    if (CanUnloadNow() == S_OK) {
        FreeLibrary(module_);
        return;
    }
    // A driver the host has let go of may still be ending on a thread of the
    // driver's own (one of its threads held it across a call when the host's
    // last reference went). A host ends right after this: were its end not
    // to wait, the driver's teardown would run on into what the program's
    // exit destroys (the libraries' static objects, the platform's handles).
    // DllCanUnloadNow is the one thing a host may ask, so it is asked again
    // until the driver is gone, within a bound for a driver that never ends.
    // The library then stays loaded, as COM leaves a library whose objects
    // were busy: the thread that ended the driver may still be returning
    // through the library's code.
    const auto limit = Platform::Clock::Now() + kDriverEndLimit;
    while (CanUnloadNow() != S_OK && Platform::Clock::Now() < limit)
        Platform::Clock::SleepFor(kDriverEndPoll);
}

HRESULT AsioDriverLibrary::GetClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    return getClassObject_ != nullptr ? getClassObject_(clsid, iid, object) : E_FAIL;
}

HRESULT AsioDriverLibrary::CanUnloadNow()
{
    return canUnloadNow_ != nullptr ? canUnloadNow_() : E_FAIL;
}

HRESULT AsioDriverLibrary::CreateDriver(const CLSID& clsid, IASIO** driver)
{
    if (driver == nullptr)
        return E_POINTER;
    *driver = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT result = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result))
        return result;
    result = factory->CreateInstance(nullptr, clsid, reinterpret_cast<void**>(driver));
    factory->Release();
    return result;
}

} // namespace Platform::Asio
