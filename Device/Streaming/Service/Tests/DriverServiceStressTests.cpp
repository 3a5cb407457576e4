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
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

using namespace Platform::DriverService;

namespace {

std::optional<ServiceMessage> Ask(MessageSocket& socket, const ClientMessage& request, int eventFd = -1)
{
    if (!socket.Send(EncodeFrame(request)))
        return std::nullopt;
    for (;;) {
        ReceivedFrame frame;
        if (socket.Receive(frame, 30000) != ReceiveResult::Frame)
            return std::nullopt;
        auto message = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        if (message && std::holds_alternative<EventQuestionMessage>(*message)) {
            socket.Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}), eventFd);
            continue;
        }
        return message;
    }
}

ControlMessage Property(uint32_t handle, ULONG id, ULONG flags, std::vector<uint8_t> data)
{
    ControlMessage control{handle, IOCTL_KS_PROPERTY, std::vector<uint8_t>(24), std::move(data)};
    std::memcpy(control.In.data(), &KSPROPSETID_DriverControl, 16);
    std::memcpy(control.In.data() + 16, &id, 4);
    std::memcpy(control.In.data() + 20, &flags, 4);
    return control;
}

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
            MessageSocket lister(ConnectTo(path));
            lister.Send(EncodeFrame(HelloMessage{}));
            auto list = Ask(lister, ListInterfacesMessage{KSCATEGORY_TOPOLOGY});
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
                    MessageSocket socket(ConnectTo(path));
                    socket.Send(EncodeFrame(HelloMessage{}));
                    auto opened = Ask(socket, OpenMessage{control});
                    if (!opened || !std::holds_alternative<ReplyMessage>(*opened))
                        continue;
                    const uint32_t handle = std::get<ReplyMessage>(*opened).Value;
                    uint64_t value = 0x1000;
                    std::vector<uint8_t> payload(8);
                    std::memcpy(payload.data(), &value, 8);
                    Ask(socket, Property(handle, KSPROPERTY_DRVCTL_NOTIFY_EVENT, KSPROPERTY_TYPE_SET, payload), eventFd);
                    const ULONG rate = (p + round) % 2 == 0 ? 44100 : 48000;
                    std::vector<uint8_t> rateBytes(4);
                    std::memcpy(rateBytes.data(), &rate, 4);
                    Ask(socket, Property(handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_SET, rateBytes));
                    Ask(socket, StatisticsMessage{});
                    // Every other round the program vanishes without closing.
                    if (round % 2 == 0)
                        Ask(socket, CloseMessage{handle});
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
