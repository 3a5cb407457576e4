// A user-mode program's view of the control filter for the tests: the set
// identifiers, status codes and payload helpers written from the wire
// contract (not from the driver's headers, so that a change of the driver's
// layouts shows up instead of being followed), and a bench that opens the
// control filter through CreateFileA and sends requests with DeviceIoControl
// in the caller form the test is run with.
#pragma once

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ControlWire {

constexpr GUID SetDriverControl{0x55A8C0F3, 0x67A0, 0x4AF8, {0x9C, 0x0D, 0xEC, 0x86, 0xAE, 0x3F, 0x67, 0x89}};
constexpr GUID SetAsioStream{0xEC564D60, 0x879D, 0x44B9, {0x8A, 0xFF, 0x9B, 0x96, 0x56, 0xA8, 0x0B, 0x36}};
constexpr GUID SetDeviceRequest{0x3961234E, 0xB801, 0x4B28, {0x8F, 0xAA, 0x5B, 0xB5, 0xDC, 0x0E, 0xF6, 0x10}};
constexpr GUID SetMidiControl{0xA0634132, 0x2F7F, 0x4FDA, {0x93, 0xBA, 0xEA, 0x6D, 0x7D, 0x1B, 0xDD, 0x0D}};
constexpr GUID CategoryTopology{0xDDA54A40, 0x1E4C, 0x11D1, {0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00}};
constexpr char FamilyReference[] = "{8D61740A-65A6-442B-8519-347F21027D95}";

constexpr ULONG Get = 1;
constexpr ULONG Set = 2;

constexpr NTSTATUS Success = 0;
constexpr NTSTATUS Unsuccessful = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS BufferTooSmall = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS BufferOverflow = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS InvalidBufferSize = static_cast<NTSTATUS>(0xC0000206u);
constexpr NTSTATUS NotFound = static_cast<NTSTATUS>(0xC0000225u);
constexpr NTSTATUS InvalidHandle = static_cast<NTSTATUS>(0xC0000008u);

template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}
template <class T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

inline std::vector<uint8_t> Request(const GUID& set, ULONG id, ULONG flags, size_t size = 24)
{
    std::vector<uint8_t> request(size, 0);
    std::memcpy(request.data(), &set, 16);
    Put<ULONG>(request, 16, id);
    Put<ULONG>(request, 20, flags);
    return request;
}

struct Answer {
    NTSTATUS Status;
    DWORD Returned;
};

// The driver under test, a program's handle on its control filter and the caller form.
class ControlHandleBench : public DriverTest::DriverBench {
protected:
    void SetUp() override
    {
        DriverBench::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
        Platform::Win32::SetCallerIs32bit(Is32());
        handle = OpenControl();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            Close(handle);
        Platform::Win32::SetCallerIs32bit(false);
        DriverBench::TearDown();
    }
    // The caller form the test runs in.
    virtual bool Is32() const = 0;

    std::string ControlPath()
    {
        for (const std::string& path : Platform::Win32::ListInterfacePaths(CategoryTopology))
            if (path.ends_with(FamilyReference))
                return path;
        return {};
    }
    HANDLE OpenControl()
    {
        const std::string path = ControlPath();
        return Passive([&] { return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); });
    }
    void Close(HANDLE h)
    {
        Passive([h] { return CloseHandle(h); });
    }
    Answer Send(HANDLE h, std::vector<uint8_t> request, std::vector<uint8_t>& data)
    {
        return Passive([&] {
            DWORD returned = 0;
            DeviceIoControl(h, IOCTL_KS_PROPERTY, request.data(), DWORD(request.size()), data.empty() ? nullptr : data.data(),
                            DWORD(data.size()), &returned, nullptr);
            return Answer{Platform::Win32::LastDeviceStatus(), returned};
        });
    }
    Answer Send(std::vector<uint8_t> request, std::vector<uint8_t>& data) { return Send(handle, std::move(request), data); }
    // On the calling thread, for requests that never wait for the bus (while
    // streaming the bench must not move time behind the test's back).
    NTSTATUS SendNow(std::vector<uint8_t> request, std::vector<uint8_t>& data)
    {
        DWORD returned = 0;
        DeviceIoControl(handle, IOCTL_KS_PROPERTY, request.data(), DWORD(request.size()), data.data(), DWORD(data.size()),
                        &returned, nullptr);
        return Platform::Win32::LastDeviceStatus();
    }
    ULONG GetWord(const GUID& set, ULONG id)
    {
        std::vector<uint8_t> data(4, 0);
        EXPECT_EQ(Send(Request(set, id, Get), data).Status, Success) << id;
        return At<ULONG>(data, 0);
    }
    NTSTATUS SetWord(const GUID& set, ULONG id, ULONG value, HANDLE h = nullptr)
    {
        std::vector<uint8_t> data(4, 0);
        Put<ULONG>(data, 0, value);
        return Send(h != nullptr ? h : handle, Request(set, id, Set), data).Status;
    }
    // An event handle as the caller form carries it.
    std::vector<uint8_t> HandlePayload(HANDLE event)
    {
        std::vector<uint8_t> data(8, 0xEE);
        const auto value = reinterpret_cast<uintptr_t>(event);
        if (Is32())
            Put<uint32_t>(data, 0, static_cast<uint32_t>(value));
        else
            Put<uint64_t>(data, 0, value);
        return data;
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
};

} // namespace ControlWire
