// Feeds arbitrary bytes to the device-control library as the answers of the
// driver's control filters: each request takes its status, the length the
// driver claims to have written and the bytes themselves from the input. The
// library describes the units, reads and writes every property and looks at
// them twice; checks that nothing is read past what came back (the
// sanitizers), that a position read stays inside the list it came from, and
// that every handle opened is closed in the end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Device/DeviceControl/Tessarc/DriverDeviceAccess.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Platform/Base/Utf.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class FuzzedFiles final : public Tessarc::IDeviceFiles {
public:
    FuzzedFiles(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    void ListInterfacePaths(const GUID&, PathSink sink, void* context) override
    {
        const std::string reference = Platform::Utf16ToUtf8(GuidToU16String(DriverFamilyClassId));
        // One or two units, as the input says.
        const uint8_t units = Take() % 3;
        for (uint8_t i = 0; i < units; ++i) {
            const std::string path = "\\\\?\\USB#VID_2B7A&PID_0001#" + std::to_string(i) +
                                     "#{dda54a40-1e4c-11d1-a050-405705c10000}\\" + reference;
            sink(context, path.c_str());
        }
    }

    void* Open(const char*) override
    {
        if (Take() == 0xFF)
            return nullptr;
        ++open_;
        return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + ++opened_));
    }

    int32_t Property(void*, const void*, uint32_t, void* data, uint32_t dataSize, uint32_t* returned) override
    {
        *returned = 0;
        if (position_ >= size_)
            return STATUS_UNSUCCESSFUL;
        const uint8_t status = Take();
        uint16_t claimed = Take();
        claimed = static_cast<uint16_t>(claimed | Take() << 8);
        const size_t available = std::min<size_t>({size_t{dataSize}, size_t{claimed}, size_ - position_});
        std::memcpy(data, data_ + position_, available);
        position_ += available;
        // The claim may be longer than the buffer or the bytes given.
        *returned = claimed;
        return status % 4 == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    }

    void Close(void*) override { --open_; }
    // No events: the library looks on its fixed beat (the fuzzer asks for looks itself).
    void* CreateSignal() override { return nullptr; }
    void SetSignal(void*) override {}
    bool WaitSignal(void*, uint32_t) override { return false; }
    void CloseSignal(void*) override {}
    bool NotifyChanges(void*, void*) override { return false; }

    int open_ = 0;

private:
    uint8_t Take() { return position_ < size_ ? data_[position_++] : 0; }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    uintptr_t opened_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedFiles files(data, size);
    {
        // The looks are the two Poll calls below: no watcher thread (its start and end were
        // nearly all of each run's time, and its own looks would take input bytes at random).
        Tessarc::DriverDeviceAccess access(files, Tessarc::DriverDeviceAccess::Looking::WhenAsked);
        for (const Tessarc::DeviceDescription& unit : access.Devices()) {
            Check(unit.sampleRates.size() <= 64);
            for (uint32_t p = 0; p < Tessarc::kDriverPropertyCount; ++p) {
                uint32_t value = 0;
                if (access.Read(unit.name, static_cast<Tessarc::DriverProperty>(p), value) &&
                    p == static_cast<uint32_t>(Tessarc::DriverProperty::ClockSource))
                    Check(value < 12);
            }
            access.Write(unit.name, Tessarc::DriverProperty::SampleRate, 48000);
            access.Write(unit.name, Tessarc::DriverProperty::ClockSource, 0);
        }
        access.Poll();
        access.Poll();
        access.CloseAll();
        Check(files.open_ == 0);
    }
    return 0;
}
