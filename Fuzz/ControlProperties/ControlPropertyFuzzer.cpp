// Input: byte 0 chooses the caller form (bit 0) and the property set (bits 1-2),
// byte 1 the item id (bit 7: user addresses in the payload point into a block
// of the program's own memory instead of anywhere), byte 2 the flags, bytes 3-4 the request length, bytes 5-7
// the data length; the rest fills the request after its set, id and flags, then
// the data buffer. The driver runs on the simulated unit in virtual time: it
// moves only while a request waits on the clock (a request to the bus, the
// requests that change the rate, the clock or the streaming mode and restart
// the streaming engine), so no background work adds to a run, and each run
// ends once what its request set going has ended. The
// two requests that wait (an ASIO wait, a MIDI read) are sent from a thread of
// their own and ended by the request that releases them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <future>
#include <thread>
#include <vector>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Fuzz/Support/FuzzClock.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

namespace {

struct Session {
    Session()
    {
        driver.Start();
        const std::vector<std::string> devices = ControlCalls::ListDevices();
        if (devices.empty())
            return;
        for (int form = 0; form < 2; ++form) {
            Platform::Win32::SetCallerIs32bit(form == 1);
            handles[form] = CreateFileA(devices[0].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        Platform::Win32::SetCallerIs32bit(false);
        // Below 2 GB, so that both caller forms can name it.
        void* memory = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (memory != MAP_FAILED) {
            block = static_cast<uint8_t*>(memory);
            Platform::Kernel::RegisterUserMemory(block, kBlockBytes);
        }
    }
    static constexpr size_t kBlockBytes = 1 << 16;
    uint8_t* block = nullptr;
    FuzzClock time; // before the driver: it runs in virtual time from the start
    InProcessDriver driver;
    HANDLE handles[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
};

// Rewrites the address at `offset` (in the caller's width) to a place in the program's block.
void PointIntoBlock(std::vector<uint8_t>& bytes, size_t offset, bool is32bit, const Session& session)
{
    const size_t width = is32bit ? 4 : 8;
    if (session.block == nullptr || offset + width > bytes.size())
        return;
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + offset, width);
    const uint64_t address = reinterpret_cast<uintptr_t>(session.block) + value % Session::kBlockBytes;
    std::memcpy(bytes.data() + offset, &address, width);
}

const GUID* const kSets[] = {&KSPROPSETID_DriverControl, &KSPROPSETID_AsioStream, &KSPROPSETID_DeviceRequest,
                             &KSPROPSETID_MidiControl};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Session session;
    if (size < 8)
        return 0;
    const uint8_t form = bytes[0];
    const bool ownAddresses = (bytes[1] & 0x80) != 0;
    const HANDLE handle = session.handles[bytes[0] & 1];
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    const GUID& set = *kSets[(bytes[0] >> 1) & 3];
    const ULONG id = bytes[1] & 31;
    const ULONG flags = bytes[2] & 0x80 ? bytes[2] : (bytes[2] & 3);
    const size_t requestLength = (bytes[3] | (bytes[4] << 8)) % 160;
    const size_t dataLength = (bytes[5] | (bytes[6] << 8) | (bytes[7] << 16)) % 40000;
    bytes += 8;
    size -= 8;

    std::vector<uint8_t> request(std::max<size_t>(requestLength, 24), 0);
    std::memcpy(request.data(), &set, 16);
    std::memcpy(request.data() + 16, &id, 4);
    std::memcpy(request.data() + 20, &flags, 4);
    const size_t head = std::min(request.size() - 24, size);
    std::memcpy(request.data() + 24, bytes, head);
    request.resize(requestLength); // a request shorter than its header is sent as it is
    bytes += head;
    size -= head;
    std::vector<uint8_t> data(dataLength, 0);
    if (!data.empty() && size != 0)
        std::memcpy(data.data(), bytes, std::min(size, dataLength));
    if (ownAddresses) {
        const bool is32bit = (form & 1) != 0;
        if (&set == &KSPROPSETID_AsioStream && (id == KSPROPERTY_ASIO_INPUT_BUFFERS || id == KSPROPERTY_ASIO_OUTPUT_BUFFERS))
            for (size_t entry = 0; entry < 64; ++entry)
                PointIntoBlock(data, entry * (is32bit ? 4 : 8), is32bit, session);
        if (&set == &KSPROPSETID_MidiControl && id == KSPROPERTY_MIDICTL_READ)
            PointIntoBlock(request, 32, is32bit, session);
        if (&set == &KSPROPSETID_MidiControl && id == KSPROPERTY_MIDICTL_WRITE)
            PointIntoBlock(data, 8, is32bit, session);
    }

    const auto send = [handle, &request, &data] {
        DWORD returned = 0;
        DeviceIoControl(handle, IOCTL_KS_PROPERTY, request.empty() ? nullptr : request.data(),
                        static_cast<DWORD>(request.size()), data.empty() ? nullptr : data.data(),
                        static_cast<DWORD>(data.size()), &returned, nullptr);
        return std::pair{Platform::Win32::LastDeviceStatus(), returned};
    };
    const bool waits = flags == KSPROPERTY_TYPE_GET && ((&set == &KSPROPSETID_AsioStream && id == KSPROPERTY_ASIO_WAIT) ||
                                                        (&set == &KSPROPSETID_MidiControl && id == KSPROPERTY_MIDICTL_READ));
    std::pair<NTSTATUS, DWORD> answer;
    if (waits) {
        // What ends the wait: its release, or closing the read's ports.
        const bool asio = &set == &KSPROPSETID_AsioStream;
        std::vector<uint8_t> release(24, 0);
        const ULONG releaseId = asio ? KSPROPERTY_ASIO_WAIT_RELEASE : KSPROPERTY_MIDICTL_CLOSE_ALL;
        const ULONG setFlags = KSPROPERTY_TYPE_SET;
        std::memcpy(release.data(), &set, 16);
        std::memcpy(release.data() + 16, &releaseId, 4);
        std::memcpy(release.data() + 20, &setFlags, 4);
        auto pending = std::async(std::launch::async, send);
        while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            uint8_t ignored[4] = {};
            DWORD returned = 0;
            DeviceIoControl(handle, IOCTL_KS_PROPERTY, release.data(), 24, ignored, 4, &returned, nullptr);
            std::this_thread::yield();
        }
        answer = pending.get();
    } else {
        answer = send();
    }
    FuzzClock::Settle();
    // A handler never reports more than the buffer holds, except a size query.
    if (answer.first == STATUS_SUCCESS && answer.second > data.size())
        __builtin_trap();
    return 0;
}
