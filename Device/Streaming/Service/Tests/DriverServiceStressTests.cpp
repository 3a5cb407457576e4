// Several programs at once on one service, for ThreadSanitizer: each opens,
// asks, registers its event and closes over and over, others ask for the
// statistics and some vanish mid-request, while the driver signals events;
// and one program's connections map and let go of the same memory at once;
// and the announcements of a program that comes and goes; and the look at
// who holds the connections while they come and go.
#include "Device/Streaming/Service/DriverService.h"
#include "Device/Streaming/Service/ProgramObjects.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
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
#include "Platform/Win32/Memory/VirtualMemory.h"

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

// Threads of one program connect past its share again and again and close
// again: each refusal asks for a look at who holds the connections, which
// counts them anew while they come and go and are reaped. The program is
// never past its share, so it loses nothing, and every connection ends.
TEST(DriverServiceStress, ConnectionsComeAndGoWhileTheServiceLooksWhoHoldsThem)
{
    const auto folder = std::filesystem::temp_directory_path() / ("zq-service-looks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "driver.sock").string();
    InProcessDriver driver;
    ASSERT_EQ(driver.Start(), STATUS_SUCCESS);
    {
        // The looks cover this test's processes alone, with time to finish
        // however busy the machine is.
        DriverService service(path, {.Connections = 16,
                                     .ConnectionsPerProgram = 4,
                                     .ReservedConnections = 4,
                                     .NewProgramConnections = 2,
                                     .HolderLookEveryMs = 0,
                                     .HolderLookBudgetMs = 60000,
                                     .RetryWindowMs = 0,
                                     .RefusalsPerSecond = 0});
        service.LookForHoldersOnlyUnder(::getpid());
        std::string error;
        ASSERT_TRUE(service.Start(error)) << error;
        std::atomic<int> served{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int round = 0; round < 40; ++round) {
                    std::array<std::optional<MessageSocket>, 2> held;
                    for (auto& socket : held) {
                        socket.emplace(ConnectTo(path));
                        // A program served is welcomed first.
                        const std::optional<ServiceMessage> answer = SayHello(*socket);
                        if (!answer)
                            continue;
                        if (!std::holds_alternative<WelcomeMessage>(*answer)) {
                            refused++;
                            continue;
                        }
                        socket->Send(EncodeFrame(StatisticsMessage{}));
                        ReceivedFrame frame;
                        if (socket->Receive(frame, 10000) != ReceiveResult::Frame)
                            continue;
                        (frame.Header.Kind == MessageKind::StatisticsReply ? served : refused)++;
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (service.ConnectionCount() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(service.ConnectionCount(), 0u);
        EXPECT_GT(served.load(), 0);
        EXPECT_GT(refused.load(), 0);
        EXPECT_GT(service.HolderLooks(), 0u);
        EXPECT_EQ(service.EndedPastShare(), 0u);
    }
    std::filesystem::remove_all(folder);
}

// Connections of one program come and go on several threads, so that its
// last one ends again and again while another opens a file: the watcher
// hears the program arrive and leave in turn, one call at a time (plain
// variables: the thread sanitizer sees two calls at once), and as often as
// it came.
TEST(DriverServiceStress, AProgramThatComesAndGoesIsAnnouncedInTurn)
{
    const auto folder = std::filesystem::temp_directory_path() / ("zq-service-turns-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "driver.sock").string();
    InProcessDriver driver;
    ASSERT_EQ(driver.Start(), STATUS_SUCCESS);
    bool present = false;
    int arrivals = 0, departures = 0, outOfTurn = 0;
    {
        DriverService service(path);
        service.WatchPrograms([&](const ServedProgram& program, bool arrived) {
            outOfTurn += (arrived == present || program.Process != ::getpid()) ? 1 : 0;
            present = arrived;
            ++(arrived ? arrivals : departures);
            // A watcher as slow as a terminal: the program comes back meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        });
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
        for (int p = 0; p < 2; ++p) {
            programs.emplace_back([&, p] {
                for (int round = 0; round < 100; ++round) {
                    {
                        RawProgram program(path);
                        program.Ask(OpenMessage{control});
                    }
                    // Now and then no connection of the program is left.
                    if ((round + p) % 2 == 0)
                        while (service.ConnectionCount() > 0)
                            std::this_thread::yield();
                }
            });
        }
        for (std::thread& program : programs)
            program.join();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (service.ConnectionCount() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(service.ConnectionCount(), 0u);
    }
    EXPECT_EQ(outOfTurn, 0);
    EXPECT_GT(arrivals, 1);
    EXPECT_EQ(arrivals, departures);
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

// Threads of one program lock and let go of ranges of the same blocks at
// once, through connections that share the program's memory as a file's
// attached connections do: every lock reaches the program's own pages, a
// block is mapped once however many hold it, and when every range is let go
// nothing of the program stays mapped.
TEST(DriverServiceStress, ConnectionsOfOneProgramLockAndUnlockTheSameBlocks)
{
    InstallProgramObjectResolvers();
    const size_t before = MappedProgramBlocks();
    constexpr size_t Blocks = 3;
    constexpr size_t Connections = 4;
    constexpr int Rounds = 200;
    std::array<uint8_t*, Blocks> blocks{};
    for (uint8_t*& block : blocks) {
        block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(block, nullptr);
    }
    auto memory = std::make_shared<ProgramMemory>();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (size_t t = 0; t < Connections; ++t) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        auto program = std::make_shared<MessageSocket>(UniqueFd(pair[1]));
        // The program answers every question with the block and its descriptor.
        threads.emplace_back([program] {
            for (;;) {
                ReceivedFrame frame;
                if (program->Receive(frame) != ReceiveResult::Frame)
                    return;
                auto question = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
                if (!question || !std::holds_alternative<MemoryQuestionMessage>(*question))
                    return;
                const auto& asked = std::get<MemoryQuestionMessage>(*question);
                Platform::Win32::SharedBlock block;
                const NTSTATUS status =
                    Platform::Win32::ShareUserMemory(reinterpret_cast<void*>(asked.Address), asked.Length, block);
                program->Send(EncodeFrame(MemoryAnswerMessage{status, block.Id, block.Base, block.Length}), block.Fd);
                if (block.Fd >= 0)
                    ::close(block.Fd);
            }
        });
        threads.emplace_back([&, t, service = pair[0]] {
            ProgramConnection connection;
            connection.Socket = MessageSocket(UniqueFd(service));
            connection.Socket.SetTimeouts(ProgramAnswerTimeoutMs);
            connection.Memory = memory;
            ProgramRequestScope scope(connection);
            std::vector<PMDL> held;
            for (int round = 0; round < Rounds; ++round) {
                uint8_t* range = blocks[(t + static_cast<size_t>(round)) % Blocks] + 8 * t;
                PMDL mdl = IoAllocateMdl(range, 8, FALSE, FALSE, nullptr);
                if (MmProbeAndLockPages(mdl, UserMode, IoWriteAccess) != STATUS_SUCCESS) {
                    IoFreeMdl(mdl);
                    ++failures;
                    continue;
                }
                auto* mapped = static_cast<uint8_t*>(
                    MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, NormalPagePriority));
                mapped[0] = static_cast<uint8_t>(round);
                if (range[0] != static_cast<uint8_t>(round))
                    ++failures;
                // Some ranges are held over a few rounds, so that locks and
                // unlocks of one block overlap in every order.
                held.push_back(mdl);
                if (held.size() > static_cast<size_t>(round % 3)) {
                    MmUnlockPages(held.front());
                    IoFreeMdl(held.front());
                    held.erase(held.begin());
                }
            }
            for (PMDL mdl : held) {
                MmUnlockPages(mdl);
                IoFreeMdl(mdl);
            }
            connection.Socket.Close();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(memory->Blocks.empty());
    EXPECT_EQ(MappedProgramBlocks(), before);
    for (uint8_t* block : blocks)
        VirtualFree(block, 0, MEM_RELEASE);
}

} // namespace
