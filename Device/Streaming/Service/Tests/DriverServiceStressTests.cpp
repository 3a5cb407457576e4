// Several programs at once on one service, for ThreadSanitizer: each opens,
// asks, registers its event and closes over and over, others ask for the
// statistics and some vanish mid-request, while the driver signals events.
#include "Device/Streaming/Service/DriverService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Platform/Base/Utf.h"
#include "Device/Streaming/Service/Tests/RawProgram.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/SharedEvent.h"

using namespace Platform::DriverService;
using namespace ServiceTest;

namespace {

TEST(DriverServiceStress, ManyProgramsComeAndGoWhileTheDriverSignalsThem)
{
    const auto folder = std::filesystem::temp_directory_path() / ("zq-service-stress-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "driver.sock").string();
    InProcessDriver driver;
    ASSERT_EQ(driver.Start(), STATUS_SUCCESS);
    {
        DriverService service(path);
        std::string error;
        ASSERT_TRUE(service.Start(error)) << error;

        std::string control;
        {
            RawProgram lister(path);
            auto list = lister.Ask(ListInterfacesMessage{KSCATEGORY_TOPOLOGY});
            ASSERT_TRUE(list && std::holds_alternative<InterfaceListMessage>(*list));
            const std::string reference = Platform::Utf16ToUtf8(GuidToU16String(DriverFamilyClassId));
            for (const std::string& candidate : std::get<InterfaceListMessage>(*list).Paths)
                if (candidate.ends_with(reference))
                    control = candidate;
        }

        std::vector<std::thread> programs;
        for (int p = 0; p < 4; ++p) {
            programs.emplace_back([&, p] {
                Platform::Win32::SharedEvent event(false, false);
                for (int round = 0; round < 30; ++round) {
                    RawProgram program(path);
                    const auto answer = [&](const EventQuestionMessage&) {
                        program.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}), event.ShareFd());
                    };
                    auto opened = program.Ask(OpenMessage{control});
                    if (!opened || !std::holds_alternative<ReplyMessage>(*opened))
                        continue;
                    const uint32_t handle = std::get<ReplyMessage>(*opened).Value;
                    program.Ask(Property(handle, KSPROPERTY_DRVCTL_NOTIFY_EVENT, KSPROPERTY_TYPE_SET, Bytes(0x1000, 8)),
                                answer);
                    const ULONG rate = (p + round) % 2 == 0 ? 44100 : 48000;
                    program.Ask(Property(handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_SET, Bytes(rate, 4)));
                    program.Ask(StatisticsMessage{});
                    // Every other round the program vanishes without closing.
                    if (round % 2 == 0)
                        program.Ask(CloseMessage{handle});
                }
            });
        }
        for (std::thread& program : programs)
            program.join();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (service.ConnectionCount() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(service.ConnectionCount(), 0u);
        EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
    }
    std::filesystem::remove_all(folder);
}

// One program's threads on one handle at once, each request on a connection
// of its own, while one of them closes the handle at the end.
TEST(DriverServiceStress, ThreadsOfOneProgramShareAHandle)
{
    const auto folder = std::filesystem::temp_directory_path() / ("zq-service-lanes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "driver.sock").string();
    ::setenv("ZQ5100_DRIVER_SOCKET", path.c_str(), 1);
    InProcessDriver driver;
    ASSERT_EQ(driver.Start(), STATUS_SUCCESS);
    {
        DriverService service(path);
        std::string error;
        ASSERT_TRUE(service.Start(error)) << error;
        std::string control;
        for (const std::string& candidate : ListServiceInterfaces(KSCATEGORY_TOPOLOGY))
            if (candidate.ends_with(Platform::Utf16ToUtf8(GuidToU16String(DriverFamilyClassId))))
                control = candidate;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        HANDLE handle = OpenServiceFile(control, false, &status);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);

        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 100; ++round) {
                    KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE,
                                        (t + round) % 3 == 0 ? ULONG(KSPROPERTY_TYPE_SET) : ULONG(KSPROPERTY_TYPE_GET)};
                    ULONG rate = round % 2 == 0 ? 44100 : 48000;
                    DWORD returned = 0;
                    DeviceIoControl(handle, IOCTL_KS_PROPERTY, &property, sizeof property, &rate, sizeof rate,
                                    &returned, nullptr);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        CloseHandle(handle);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (service.ConnectionCount() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(service.ConnectionCount(), 0u);
    }
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
    std::filesystem::remove_all(folder);
}

} // namespace
