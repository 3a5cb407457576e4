// Several programs at once on one service, for ThreadSanitizer: each opens,
// asks, registers its event and closes over and over, others ask for the
// statistics and some vanish mid-request, while the driver signals events.
#include "Device/Streaming/Service/DriverService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Platform/Base/Utf.h"
#include "Device/Streaming/Service/Tests/RawProgram.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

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
                const int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                for (int round = 0; round < 30; ++round) {
                    RawProgram program(path);
                    const auto answer = [&](const EventQuestionMessage&) {
                        program.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}), eventFd);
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
                ::close(eventFd);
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

} // namespace
