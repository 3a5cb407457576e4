#include "Device/Streaming/Service/DriverService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <fstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Service/ProgramObjects.h"
#include "Platform/Base/AddressSpace.h"
#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsMusic.h"
#include "Platform/KS/KsPendingRequests.h"
#include "Platform/KS/KsStreaming.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Device/Streaming/Service/Tests/RawProgram.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/SharedEvent.h"
#include "Platform/Win32/Memory/VirtualMemory.h"

using namespace Platform::DriverService;
using namespace ServiceTest;

// Memory that runs out: while set on a thread, every allocation there fails
// as it would with no memory left (the tests set it where the service's
// hooks run). A countdown set on a thread fails the allocation it reaches
// zero at, and that one alone, until the test ends the round it was set in:
// walked from 0 up, each allocation a piece of work makes in turn finds no
// memory.
namespace {
thread_local bool AllocationsFailHere = false;
thread_local long AllocationsBeforeFailure = -1;
thread_local long CountdownSetIn = -1;
std::atomic<long> CountdownRound{0};
std::atomic<bool> CountdownFailed{false};
bool CountdownEnds()
{
    if (AllocationsBeforeFailure < 0 || CountdownSetIn != CountdownRound.load() || AllocationsBeforeFailure-- != 0)
        return false;
    CountdownFailed = true;
    return true;
}
void* Allocate(size_t size)
{
    if (AllocationsFailHere || CountdownEnds())
        throw std::bad_alloc();
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void* TryAllocate(size_t size) noexcept
{
    return AllocationsFailHere || CountdownEnds() ? nullptr : std::malloc(size != 0 ? size : 1);
}
// The service's request hook that sets the countdown `failAt` holds (once)
// on the thread that serves the next request.
std::function<void()> CountdownOnRequest(std::shared_ptr<std::atomic<long>> failAt)
{
    return [failAt] {
        AllocationsBeforeFailure = failAt->exchange(-1);
        CountdownSetIn = CountdownRound.load();
    };
}
} // namespace
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

// The well-behaved answer to a memory question, with the block's descriptor.
void AnswerMemory(RawProgram& program, const MemoryQuestionMessage& question)
{
    Platform::Win32::SharedBlock block;
    const NTSTATUS status =
        Platform::Win32::ShareUserMemory(reinterpret_cast<void*>(question.Address), question.Length, block);
    program.Socket().Send(EncodeFrame(MemoryAnswerMessage{status, block.Id, block.Base, block.Length}), block.Fd);
    if (block.Fd >= 0)
        ::close(block.Fd);
}

// An ASIO stream of a program speaking the wire as the ASIO driver does: a
// block of its own memory (two halves) per channel, two events, and the
// requests that map, start, stop and release them.
class RawAsioStream {
public:
    RawAsioStream(RawProgram& program, uint32_t handle) : program_(program), handle_(handle)
    {
        const ReplyMessage size =
            program_.Reply(Property(handle_, KSPROPERTY_DRVCTL_BUFFER_SIZE, KSPROPERTY_TYPE_GET, Bytes(0, 4)));
        if (size.Data.size() >= 4)
            std::memcpy(&frames_, size.Data.data(), 4);
        EXPECT_NE(frames_, 0u);
    }
    ~RawAsioStream() { FreeBlocks(); }

    // Makes a block for each of `channels` inputs and outputs and hands the
    // lists to the driver; the first failure's status.
    NTSTATUS MapBuffers(uint32_t channels)
    {
        for (const ULONG item : {KSPROPERTY_ASIO_INPUT_BUFFERS, KSPROPERTY_ASIO_OUTPUT_BUFFERS}) {
            std::vector<uint8_t> list(AsioBufferList::Size64);
            const uint32_t halfBytes = 4 * frames_;
            for (uint32_t c = 0; c < channels; ++c) {
                auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * halfBytes, MEM_COMMIT, PAGE_READWRITE));
                blocks_.push_back(block);
                const uint64_t halves[2] = {reinterpret_cast<uintptr_t>(block),
                                            reinterpret_cast<uintptr_t>(block + halfBytes)};
                std::memcpy(list.data() + 16 * c, halves, 16);
            }
            std::memcpy(list.data() + 512, &halfBytes, 4);
            const NTSTATUS status = Asio(item, std::move(list)).Status;
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS ReleaseBuffers()
    {
        const NTSTATUS input = Asio(KSPROPERTY_ASIO_RELEASE_INPUT_BUFFERS).Status;
        const NTSTATUS output = Asio(KSPROPERTY_ASIO_RELEASE_OUTPUT_BUFFERS).Status;
        return NT_SUCCESS(input) ? output : input;
    }
    // The program frees its blocks, as a host's disposeBuffers does.
    void FreeBlocks()
    {
        for (void* block : blocks_)
            VirtualFree(block, 0, MEM_RELEASE);
        blocks_.clear();
    }
    NTSTATUS SetEvents()
    {
        std::vector<uint8_t> pair = Bytes(0x2000, 8);
        const std::vector<uint8_t> second = Bytes(0x2004, 8);
        pair.insert(pair.end(), second.begin(), second.end());
        return Asio(KSPROPERTY_ASIO_EVENTS, std::move(pair)).Status;
    }
    NTSTATUS Start() { return Asio(KSPROPERTY_ASIO_START).Status; }
    NTSTATUS Stop() { return Asio(KSPROPERTY_ASIO_STOP).Status; }
    // Whether either half's event came within the time.
    bool WaitForHalf(int64_t timeoutMs)
    {
        Platform::Win32::SharedEvent* const both[] = {&events_[0], &events_[1]};
        return Platform::Win32::SharedEvent::WaitMany(both, false, timeoutMs) >= 0;
    }
    Platform::Win32::SharedEvent& Event(size_t half) { return events_[half]; }

private:
    ReplyMessage Asio(ULONG item, std::vector<uint8_t> data = std::vector<uint8_t>(4))
    {
        return program_.Reply(
            Property(KSPROPSETID_AsioStream, handle_, item, KSPROPERTY_TYPE_SET, std::move(data)),
            [&](const EventQuestionMessage& question) {
                program_.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}),
                                       events_[question.Handle == 0x2000 ? 0 : 1].ShareFd());
            },
            [&](const MemoryQuestionMessage& question) { AnswerMemory(program_, question); });
    }

    RawProgram& program_;
    uint32_t handle_;
    uint32_t frames_ = 0;
    std::vector<void*> blocks_;
    Platform::Win32::SharedEvent events_[2] = {{false, false}, {false, false}};
};

// The driver-control change event (raised whenever a setting changes) on a
// program's event handle.
ControlMessage EnableChangeEvent(uint32_t handle, uint64_t eventHandle)
{
    ControlMessage enable{handle, IOCTL_KS_ENABLE_EVENT, std::vector<uint8_t>(24), std::vector<uint8_t>(32)};
    std::memcpy(enable.In.data(), &KSPROPSETID_DriverControl, 16);
    const ULONG type = KSEVENTF_EVENT_HANDLE;
    std::memcpy(enable.Out.data(), &type, 4);
    std::memcpy(enable.Out.data() + 8, &eventHandle, 8);
    return enable;
}

// Sets the other of the two rates through `handle`: the reply (a refusal
// while a client streams), after which the driver has raised its change event.
std::optional<ReplyMessage> ChangeRate(RawProgram& program, uint32_t handle)
{
    const ReplyMessage rate = program.Reply(Property(handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4)));
    uint32_t current = 0;
    if (rate.Data.size() >= 4)
        std::memcpy(&current, rate.Data.data(), 4);
    std::optional<ServiceMessage> answer = program.Ask(
        Property(handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_SET, Bytes(current == 48000 ? 44100 : 48000, 4)));
    if (!answer || !std::holds_alternative<ReplyMessage>(*answer))
        return std::nullopt;
    return std::get<ReplyMessage>(*answer);
}

// Says hello on a connection and takes the socket the service's welcome
// brings, closing the one connected; -1 when the service turned it away.
// Only calls that are safe in a child of a threaded process.
int Greet(int connected, const uint8_t* hello, size_t helloLength)
{
    uint8_t welcome[FrameHeaderSize + ServiceIdentitySize] = {};
    iovec data{welcome, sizeof welcome};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    int served = -1;
    if (::send(connected, hello, helloLength, MSG_NOSIGNAL) == static_cast<ssize_t>(helloLength) &&
        ::recvmsg(connected, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC) == static_cast<ssize_t>(sizeof welcome) &&
        welcome[4] == static_cast<uint8_t>(MessageKind::Welcome) && CMSG_FIRSTHDR(&message) != nullptr)
        std::memcpy(&served, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof served);
    ::close(connected);
    return served;
}

// Passes `fd` over the Unix stream socket `via` beside one byte; whether it
// went. Only calls that are safe in a child of a threaded process.
bool PassDescriptor(int via, int fd)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(via, &message, MSG_NOSIGNAL) == 1;
}

// The descriptor passed over `via`, or -1. Safe in a child as above.
int TakeDescriptor(int via)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    int fd = -1;
    if (::recvmsg(via, &message, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&message) != nullptr)
        std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
    return fd;
}

// A connection the service took (it answered a question with its
// statistics), or -1 (turned away, or no service). Only calls that are safe
// in a child of a threaded process: the frames, a hello and a question, are
// made beforehand.
int ConnectAndAsk(const sockaddr_un& address, const std::vector<uint8_t>& helloAndAsk)
{
    const int connected = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(connected);
        return -1;
    }
    const size_t helloLength = FrameHeaderSize + helloAndAsk[0];
    const int fd = Greet(connected, helloAndAsk.data(), helloLength);
    uint8_t header[FrameHeaderSize] = {};
    if (fd < 0 ||
        ::send(fd, helloAndAsk.data() + helloLength, helloAndAsk.size() - helloLength, MSG_NOSIGNAL) < 0 ||
        ::recv(fd, header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header) ||
        header[4] != static_cast<uint8_t>(MessageKind::StatisticsReply)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A program of its own (a process group, as a shell starts one) that takes
// `connections` connections, writes a byte to `ready`, and once `go` is
// closed exits with how many of them are still open (100 when one was
// turned away). Only calls that are safe in a child of a threaded process.
pid_t StartHoldingProgram(const sockaddr_un& address, const std::vector<uint8_t>& helloAndAsk, int connections,
                          int ready, const int go[2])
{
    const pid_t program = ::fork();
    if (program != 0)
        return program;
    ::setpgid(0, 0);
    ::close(go[1]);
    int held[64] = {};
    for (int i = 0; i < connections && i < 64; ++i)
        if ((held[i] = ConnectAndAsk(address, helloAndAsk)) < 0)
            ::_exit(100);
    [[maybe_unused]] const ssize_t told = ::write(ready, "r", 1);
    char byte;
    [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
    int open = 0;
    for (int i = 0; i < connections && i < 64; ++i) {
        pollfd hangUp{held[i], POLLRDHUP, 0};
        open += ::poll(&hangUp, 1, 0) == 0 ? 1 : 0;
    }
    ::_exit(open);
}

// Forbids the calling thread (a look's, as it begins) to open any socket,
// once per thread: a look must need nothing of the kernel's table of sockets.
void ForbidSocketsOnThisThread()
{
    thread_local bool forbidden = false;
    if (std::exchange(forbidden, true))
        return;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    EXPECT_EQ(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program), 0) << std::strerror(errno);
}

std::vector<uint8_t> HelloAndAsk()
{
    std::vector<uint8_t> frames = EncodeFrame(HelloMessage{});
    const std::vector<uint8_t> ask = EncodeFrame(StatisticsMessage{});
    frames.insert(frames.end(), ask.begin(), ask.end());
    return frames;
}

// The service's threads that serve connections, and the descriptors of this
// process (the service's and the test's), as /proc has them.
size_t ServingThreads()
{
    size_t serving = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        serving += name == "driverd-serve" ? 1 : 0;
    }
    return serving;
}
size_t Descriptors()
{
    std::error_code ignored;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd", ignored),
                                             std::filesystem::directory_iterator()));
}

// A stream request for `count` frames of 64 bytes each, one after another
// from `data` in the program's memory.
ControlMessage ReadStream(uint32_t pin, uint64_t data, bool queued = true, size_t count = 1)
{
    std::vector<uint8_t> headers(count * sizeof(KSSTREAM_HEADER));
    for (size_t i = 0; i < count; ++i) {
        const KSSTREAM_HEADER header{sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, 64, 0,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(data + 64 * i)), 0, 0};
        std::memcpy(headers.data() + i * sizeof header, &header, sizeof header);
    }
    return ControlMessage{pin, IOCTL_KS_READ_STREAM, {}, std::move(headers), queued};
}

// The length of a request's payload, as its frame's header tells it.
uint32_t PayloadLength(const ClientMessage& request)
{
    return static_cast<uint32_t>(EncodeFrame(request).size() - FrameHeaderSize);
}

// Under an address-space limit of a tebibyte more than this process maps,
// which nothing here comes near, the room the service reads is the one the
// test tells it through a file in the form of /proc/self/statm (replaced
// whole, so a reading never finds it half written), or none where that
// cannot be read, as where /proc is hidden. The limit and the reading are
// put back as it goes.
class ToldRoom {
public:
    ToldRoom()
        : file_(std::filesystem::temp_directory_path() / ("zq-statm-" + std::to_string(::getpid()))),
          path_(file_.string())
    {
        EXPECT_EQ(::getrlimit(RLIMIT_AS, &original_), 0);
        limit_ = Platform::AddressSpaceMapped().value_or(0) + (uint64_t(1) << 40);
        const rlimit limited{limit_, original_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    }
    ~ToldRoom()
    {
        Platform::ReadAddressSpaceMappedFrom(nullptr);
        ::setrlimit(RLIMIT_AS, &original_);
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
    ToldRoom(const ToldRoom&) = delete;
    ToldRoom& operator=(const ToldRoom&) = delete;
    // The room beyond the part kept; nothing: it cannot be read.
    void Tell(std::optional<uint64_t> beyondKept)
    {
        if (!beyondKept) {
            Platform::ReadAddressSpaceMappedFrom("/nonexistent/statm");
            return;
        }
        const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::filesystem::path next = path_ + ".next";
        std::ofstream(next) << (limit_ - KeptAddressSpace - *beyondKept) / page << " 1 1\n";
        std::filesystem::rename(next, file_);
        Platform::ReadAddressSpaceMappedFrom(path_.c_str());
    }
    uint64_t LimitMiB() const { return limit_ >> 20; }

private:
    std::filesystem::path file_;
    std::string path_;
    rlimit original_{};
    uint64_t limit_ = 0;
};

class DriverServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zq-service-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "driver.sock").string();
        ASSERT_EQ(driver_.Start(), STATUS_SUCCESS);
        service_.emplace(path_);
        service_->LookForHoldersOnlyUnder(::getpid());
        std::string error;
        ASSERT_TRUE(service_->Start(error)) << error;
        baseline_ = Statistics();
    }
    void TearDown() override
    {
        service_.reset();
        std::filesystem::remove_all(folder_);
    }
    // The service again, with other limits.
    void Restart(DriverServiceLimits limits, std::function<void()> onLook = {}, std::function<void()> onRequest = {},
                 std::function<void()> onAdmit = {})
    {
        service_.reset();
        service_.emplace(path_, limits);
        // The looks at who holds the connections see this test's processes
        // alone, whatever else the machine runs.
        service_->LookForHoldersOnlyUnder(::getpid());
        if (onLook)
            service_->OnHolderLook(std::move(onLook));
        if (onRequest)
            service_->OnRequest(std::move(onRequest));
        if (onAdmit)
            service_->OnAdmit(std::move(onAdmit));
        std::string error;
        ASSERT_TRUE(service_->Start(error)) << error;
    }
    // Waits, bounded, until `done` holds.
    static bool Eventually(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    StatisticsReplyMessage Statistics()
    {
        RawProgram program(path_);
        std::optional<ServiceMessage> answer = program.Ask(StatisticsMessage{});
        EXPECT_TRUE(answer && std::holds_alternative<StatisticsReplyMessage>(*answer));
        return answer ? std::get<StatisticsReplyMessage>(*answer) : StatisticsReplyMessage{};
    }
    // Waits for the service's threads to finish with the connections that
    // ended (bounded, so that a connection that never ends fails the test).
    void WaitForQuietService()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (service_->ConnectionCount() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(service_->ConnectionCount(), 0u);
    }
    sockaddr_un Address() const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        return address;
    }
    // A new program of this process's group is turned away.
    // The refusal may come before the program has said anything: what it
    // sends then fails, and the answer is read all the same.
    void ExpectTurnedAway()
    {
        MessageSocket newcomer(ConnectTo(path_));
        ASSERT_TRUE(newcomer.IsOpen());
        newcomer.Send(EncodeFrame(HelloMessage{}));
        ReceivedFrame frame;
        ASSERT_EQ(newcomer.Receive(frame, 10000), ReceiveResult::Frame);
        std::optional<ServiceMessage> answer = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        ASSERT_TRUE(answer && std::holds_alternative<ReplyMessage>(*answer));
        EXPECT_EQ(std::get<ReplyMessage>(*answer).Status, STATUS_INSUFFICIENT_RESOURCES);
    }
    std::string ControlFilterPath()
    {
        RawProgram program(path_);
        std::optional<ServiceMessage> answer = program.Ask(ListInterfacesMessage{KSCATEGORY_TOPOLOGY});
        EXPECT_TRUE(answer && std::holds_alternative<InterfaceListMessage>(*answer));
        const std::string reference = Platform::Utf16ToUtf8(GuidToU16String(DriverFamilyClassId));
        for (const std::string& path : std::get<InterfaceListMessage>(*answer).Paths)
            if (path.ends_with(reference))
                return path;
        ADD_FAILURE() << "no control filter published";
        return {};
    }
    uint32_t OpenControlFilter(RawProgram& program)
    {
        const ReplyMessage reply = program.Reply(OpenMessage{ControlFilterPath()});
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        return reply.Value;
    }
    // A file a program opened: its number, and the key its further
    // connections attach with.
    struct OpenedFile {
        uint32_t Handle = 0;
        uint64_t Key = 0;
    };
    static OpenedFile Opened(const ReplyMessage& reply)
    {
        OpenedFile file{reply.Value, 0};
        if (NT_SUCCESS(reply.Status) && reply.Data.size() == sizeof file.Key)
            std::memcpy(&file.Key, reply.Data.data(), sizeof file.Key);
        return file;
    }
    // The plain-MIDI capture pin (4) of the MIDI filter, made on `pinConnection`
    // of a filter that `filterConnection` opened, as a program of the
    // service makes a pin; stopped, so that reads queued on it wait.
    OpenedFile OpenMidiCapture(RawProgram& filterConnection, RawProgram& pinConnection)
    {
        const KSDATAFORMAT midi{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                                KSDATAFORMAT_SPECIFIER_NONE};
        std::vector<uint8_t> format(sizeof midi);
        std::memcpy(format.data(), &midi, sizeof midi);
        std::optional<ServiceMessage> listed = filterConnection.Ask(ListInterfacesMessage{KSCATEGORY_AUDIO});
        if (!listed || !std::holds_alternative<InterfaceListMessage>(*listed)) {
            ADD_FAILURE() << "no list of the audio filters";
            return {};
        }
        for (const std::string& path : std::get<InterfaceListMessage>(*listed).Paths) {
            const OpenedFile filter = Opened(filterConnection.Reply(OpenMessage{path}));
            if (filter.Key == 0)
                continue;
            const OpenedFile pin = Opened(pinConnection.Reply(OpenPinMessage{filter.Handle, filter.Key, 4, format}));
            if (pin.Key != 0)
                return pin;
            EXPECT_EQ(filterConnection.Reply(CloseMessage{filter.Handle}).Status, STATUS_SUCCESS);
        }
        ADD_FAILURE() << "no filter with a plain-MIDI capture pin";
        return {};
    }

    // A connection made by a child in a process group of its own (another
    // program, as the service counts them), handed to this process: the
    // child stays a zombie until `Reap` (after the hello has been said over
    // it), so that the service takes it as the child's.
    struct ChildsConnection {
        MessageSocket Socket;
        pid_t Child = -1;
        // Waits for the child; whether it passed the connection on.
        bool Reap()
        {
            int status = 0;
            return Child > 0 && ::waitpid(std::exchange(Child, -1), &status, 0) > 0 && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
        }
    };
    ChildsConnection ConnectAsAnotherProgram()
    {
        ChildsConnection made;
        int pass[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pass) != 0)
            return made;
        const sockaddr_un address = Address();
        made.Child = ::fork();
        if (made.Child == 0) {
            // Only calls that are safe in a child of a threaded process.
            ::setpgid(0, 0);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                ::_exit(1);
            ::_exit(PassDescriptor(pass[1], fd) ? 0 : 1);
        }
        ::close(pass[1]);
        const int passed = made.Child > 0 ? TakeDescriptor(pass[0]) : -1;
        ::close(pass[0]);
        made.Socket = MessageSocket(UniqueFd(passed));
        made.Socket.SetTimeouts(10000);
        return made;
    }

    // A look covers this test's processes alone, which on a busy machine
    // may still take longer than a service's budget: the test waits for it
    // to end instead of for one that is always given up.
    static constexpr int LookBudgetMs = 60000;

    std::filesystem::path folder_;
    std::string path_;
    InProcessDriver driver_;
    std::optional<DriverService> service_;
    StatisticsReplyMessage baseline_;
};

TEST_F(DriverServiceTest, ProgramsShareOneDeviceThroughTheirOwnHandles)
{
    RawProgram first(path_);
    RawProgram second(path_);
    const uint32_t a = OpenControlFilter(first);
    const uint32_t b = OpenControlFilter(second);

    ReplyMessage rate = first.Reply(Property(a, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4)));
    ASSERT_EQ(rate.Status, STATUS_SUCCESS);
    ASSERT_EQ(rate.Value, 4u);
    uint32_t current;
    std::memcpy(&current, rate.Data.data(), 4);
    const uint32_t other = current == 48000 ? 44100 : 48000;

    // The value of a set travels in the data buffer.
    EXPECT_EQ(second.Reply(Property(b, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_SET, Bytes(other, 4))).Status,
              STATUS_SUCCESS);
    rate = first.Reply(Property(a, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4)));
    std::memcpy(&current, rate.Data.data(), 4);
    EXPECT_EQ(current, other);

    // The driver's refusals come back as they are, and the data never grows
    // past the buffer the program gave.
    ReplyMessage size = first.Reply(Property(a, KSPROPERTY_DRVCTL_DEVICE_INFO, KSPROPERTY_TYPE_GET, {}));
    EXPECT_EQ(size.Status, STATUS_BUFFER_OVERFLOW);
    EXPECT_GT(size.Value, 0u);
    EXPECT_TRUE(size.Data.empty());
    EXPECT_EQ(first.Reply(ControlMessage{a, 0x12345, {}, {}}).Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(first.Reply(OpenMessage{"\\\\?\\no#such#device"}).Status, STATUS_OBJECT_NAME_NOT_FOUND);

    EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles + 2);
    EXPECT_EQ(first.Reply(CloseMessage{a}).Status, STATUS_SUCCESS);
    EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles + 1);
}

TEST_F(DriverServiceTest, AMalformedMessageEndsOnlyItsOwnConnection)
{
    RawProgram healthy(path_);
    const uint32_t handle = OpenControlFilter(healthy);

    struct Case {
        const char* name;
        bool hello;
        std::function<void(RawProgram&, uint32_t)> send;
        const char* said; // what the log says the program did
    };
    const Case cases[] = {
        {"a header of no known kind", true,
         [](RawProgram& p, uint32_t) {
             const uint8_t bad[8] = {0, 0, 0, 0, 0x77, 0, 0, 0};
             p.Socket().Send(bad);
         },
         "sent a malformed message"},
        {"a handle number it was never given", true,
         [](RawProgram& p, uint32_t h) { p.Socket().Send(EncodeFrame(CloseMessage{h + 400})); },
         "named a file it does not hold"},
        {"a request before its hello", false,
         [](RawProgram& p, uint32_t) { p.Socket().Send(EncodeFrame(StatisticsMessage{})); },
         "sent a message out of its turn"},
        {"a second hello", true, [](RawProgram& p, uint32_t) { p.Socket().Send(EncodeFrame(HelloMessage{})); },
         "sent a message out of its turn"},
        {"an answer nobody asked for", true,
         [](RawProgram& p, uint32_t) { p.Socket().Send(EncodeFrame(EventAnswerMessage{0})); },
         "sent a message out of its turn"},
        {"a descriptor beside a request", true,
         [](RawProgram& p, uint32_t) {
             UniqueFd event(::eventfd(0, EFD_CLOEXEC));
             p.Socket().Send(EncodeFrame(StatisticsMessage{}), event.Get());
         },
         "sent a message out of its turn"},
        {"a control whose lengths disagree with its payload", true,
         [](RawProgram& p, uint32_t h) {
             std::vector<uint8_t> frame = EncodeFrame(ControlMessage{h, IOCTL_KS_PROPERTY, {1, 2}, {3}});
             frame[20] = 9; // the data length says 9 bytes; one follows
             p.Socket().Send(frame);
         },
         "sent a malformed message"},
    };
    // The log names the program as its announcements do, by the file name it was started by.
    const std::string program = std::filesystem::path(program_invocation_name).filename().string() +
                                " (process " + std::to_string(::getpid()) + "): it ";
    uint64_t refused = service_->RefusedConnections();
    for (const Case& c : cases) {
        RawProgram bad(path_, c.hello);
        testing::internal::CaptureStderr();
        c.send(bad, handle);
        const bool ended = bad.Ended();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended) << c.name;
        EXPECT_NE(said.find("ended a connection of " + program + c.said + "\n"), std::string::npos)
            << c.name << ": " << said;
        EXPECT_EQ(service_->RefusedConnections(), ++refused) << c.name;
        // The other program's handle still works.
        EXPECT_EQ(healthy.Reply(Property(handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4)))
                      .Status,
                  STATUS_SUCCESS)
            << c.name;
    }
}

TEST_F(DriverServiceTest, TheDriverReachesAProgramsEventOnlyThroughTheDescriptorItShares)
{
    RawProgram program(path_);
    const uint32_t handle = OpenControlFilter(program);
    const auto notifyEvent = [&](uint64_t eventHandle) {
        return Property(handle, KSPROPERTY_DRVCTL_NOTIFY_EVENT, KSPROPERTY_TYPE_SET, Bytes(eventHandle, 8));
    };
    const auto clearEvent = Property(handle, KSPROPERTY_DRVCTL_NOTIFY_EVENT_CLEAR, KSPROPERTY_TYPE_SET, Bytes(0, 4));

    // The program refuses: the driver sees the refusal, nothing is held.
    ReplyMessage reply = program.Reply(notifyEvent(0x1230), [&](const EventQuestionMessage& question) {
        EXPECT_EQ(question.Handle, 0x1230u);
        EXPECT_EQ(question.Access, EVENT_MODIFY_STATE);
        program.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_ACCESS_DENIED}));
    });
    EXPECT_EQ(reply.Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Statistics().ObjectReferences, 0);
    EXPECT_EQ(program.Reply(clearEvent).Status, STATUS_SUCCESS);

    // The descriptor an event shares is taken and held while the driver
    // keeps the event, and the driver's sets reach the program through it.
    Platform::Win32::SharedEvent event(false, false);
    const auto share = [&](const EventQuestionMessage&) {
        program.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}), event.ShareFd());
    };
    EXPECT_EQ(program.Reply(notifyEvent(0x1234), share).Status, STATUS_SUCCESS);
    EXPECT_EQ(Statistics().ObjectReferences, 1);
    EXPECT_EQ(program.Reply(clearEvent).Status, STATUS_SUCCESS);
    EXPECT_EQ(Statistics().ObjectReferences, 0);
    EXPECT_EQ(program.Reply(EnableChangeEvent(handle, 0x1234), share).Status, STATUS_SUCCESS);
    EXPECT_FALSE(event.Wait(0));
    {
        RawProgram other(path_);
        ASSERT_TRUE(ChangeRate(other, OpenControlFilter(other)));
    }
    EXPECT_TRUE(event.Wait(10000)) << "the driver's change event reached the program";
    EXPECT_EQ(program.Reply(CloseMessage{handle}).Status, STATUS_SUCCESS);
    EXPECT_EQ(Statistics().ObjectReferences, 0);

    // Anything the service would have to write could be made to block the
    // driver where it sets the event: the answer is refused and the
    // connection ends.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);
    UniqueFd eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    int datagrams[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams), 0);
    UniqueFd datagramEnd(datagrams[0]);
    UniqueFd datagramPeer(datagrams[1]);
    const struct {
        const char* name;
        int fd;
    } refused[] = {{"a pipe", writeEnd.Get()}, {"an eventfd", eventFd.Get()}, {"a datagram socket", datagramEnd.Get()}};
    for (const auto& c : refused) {
        RawProgram hostile(path_);
        const uint32_t mine = OpenControlFilter(hostile);
        std::optional<ServiceMessage> answer = hostile.Ask(
            Property(mine, KSPROPERTY_DRVCTL_NOTIFY_EVENT, KSPROPERTY_TYPE_SET, Bytes(0x1238, 8)),
            [&](const EventQuestionMessage&) {
                hostile.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}), c.fd);
            });
        EXPECT_FALSE(answer) << c.name << " was taken";
    }
    EXPECT_EQ(Statistics().ObjectReferences, 0);
}

TEST_F(DriverServiceTest, OneProgramHoldsABoundedNumberOfEventDescriptors)
{
    RawProgram program(path_);
    const uint32_t handle = OpenControlFilter(program);
    Platform::Win32::SharedEvent event(false, false);
    const auto answer = [&](const EventQuestionMessage&) {
        program.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}), event.ShareFd());
    };
    for (size_t i = 0; i < MaxHeldEvents; ++i)
        ASSERT_EQ(program.Reply(EnableChangeEvent(handle, 0x1000 + 4 * i), answer).Status, STATUS_SUCCESS) << i;
    // One more would be one more descriptor of the service's: refused before the program is asked.
    EXPECT_EQ(program
                  .Reply(EnableChangeEvent(handle, 0x1000 + 4 * MaxHeldEvents),
                         [](const EventQuestionMessage&) { ADD_FAILURE() << "asked"; })
                  .Status,
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Statistics().ObjectReferences, static_cast<int64_t>(MaxHeldEvents));
    EXPECT_EQ(program.Reply(CloseMessage{handle}).Status, STATUS_SUCCESS);
    EXPECT_EQ(Statistics().ObjectReferences, 0);
}

// A program can make the descriptors its events share blocking, and fill
// them. The driver sets those events with the device's locks held (the
// change event under the control-filter lock, a buffer event in every
// period) and resets the buffer events when a stream starts: none of that
// may wait on the program. Another program still changes a setting, opens
// the control filter and streams, and the service stops on request.
TEST_F(DriverServiceTest, AProgramThatJamsItsEventsHoldsUpNoOtherProgram)
{
    enum class Jammed { ChangeEvent, BufferEventsWhileStreaming, BufferEventsBeforeStart };
    const struct {
        const char* name;
        Jammed what;
        bool fill; // full as well as blocking
    } cases[] = {
        {"its change event, set under the control-filter lock", Jammed::ChangeEvent, true},
        {"its buffer events, set in every period", Jammed::BufferEventsWhileStreaming, true},
        {"its buffer events, reset when it starts", Jammed::BufferEventsBeforeStart, false},
    };
    const auto jam = [](Platform::Win32::SharedEvent& event, bool fill) {
        const int fd = event.ShareFd();
        ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK), 0);
        const char junk = 'x';
        while (fill && ::send(fd, &junk, 1, MSG_DONTWAIT) == 1) {
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!service_) {
            service_.emplace(path_);
            std::string error;
            ASSERT_TRUE(service_->Start(error)) << error;
        }
        RawProgram hostile(path_);
        const uint32_t jammed = OpenControlFilter(hostile);
        Platform::Win32::SharedEvent change(false, false);
        RawAsioStream stream(hostile, jammed);
        switch (c.what) {
        case Jammed::ChangeEvent:
            ASSERT_EQ(hostile
                          .Reply(EnableChangeEvent(jammed, 0x1234),
                                 [&](const EventQuestionMessage&) {
                                     hostile.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}),
                                                           change.ShareFd());
                                 })
                          .Status,
                      STATUS_SUCCESS);
            jam(change, c.fill);
            break;
        case Jammed::BufferEventsWhileStreaming:
            ASSERT_EQ(stream.MapBuffers(2), STATUS_SUCCESS);
            ASSERT_EQ(stream.SetEvents(), STATUS_SUCCESS);
            ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
            ASSERT_TRUE(stream.WaitForHalf(10000));
            jam(stream.Event(0), c.fill);
            jam(stream.Event(1), c.fill);
            break;
        case Jammed::BufferEventsBeforeStart:
            ASSERT_EQ(stream.MapBuffers(2), STATUS_SUCCESS);
            ASSERT_EQ(stream.SetEvents(), STATUS_SUCCESS);
            jam(stream.Event(0), c.fill);
            jam(stream.Event(1), c.fill);
            EXPECT_EQ(stream.Start(), STATUS_SUCCESS);
            break;
        }

        {
            RawProgram other(path_);
            EXPECT_TRUE(ChangeRate(other, OpenControlFilter(other))) << "a setting";
            RawProgram player(path_);
            RawAsioStream playing(player, OpenControlFilter(player));
            EXPECT_EQ(playing.MapBuffers(2), STATUS_SUCCESS);
            EXPECT_EQ(playing.SetEvents(), STATUS_SUCCESS);
            EXPECT_EQ(playing.Start(), STATUS_SUCCESS);
            EXPECT_TRUE(playing.WaitForHalf(10000)) << "a stream";
            EXPECT_EQ(playing.Stop(), STATUS_SUCCESS);
        }

        auto stopping = std::async(std::launch::async, [&] { service_.reset(); });
        const bool stopped = stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!stopped) {
            // Lets what waits on the jammed descriptors go, so the test can end.
            for (Platform::Win32::SharedEvent* event : {&change, &stream.Event(0), &stream.Event(1)})
                event->Reset();
        }
        stopping.get();
        EXPECT_TRUE(stopped) << "the service did not stop";
    }
}

// A host that resets its buffers makes fresh blocks each time and frees the
// old ones: the service maps a block while the driver holds it and unmaps it
// when the driver lets it go, so a program never runs out of blocks and its
// freed buffers stay nowhere.
TEST_F(DriverServiceTest, AProgramThatRemakesItsBuffersAgainAndAgainKeepsStreaming)
{
    RawProgram program(path_);
    const uint32_t handle = OpenControlFilter(program);
    const uint32_t before = Statistics().MappedBlocks;
    RawAsioStream stream(program, handle);
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(stream.MapBuffers(4), STATUS_SUCCESS) << round;
        ASSERT_EQ(Statistics().MappedBlocks, before + 8) << round;
        ASSERT_EQ(stream.ReleaseBuffers(), STATUS_SUCCESS) << round;
        stream.FreeBlocks();
    }
    EXPECT_EQ(Statistics().MappedBlocks, before);

    ASSERT_EQ(stream.MapBuffers(4), STATUS_SUCCESS);
    ASSERT_EQ(stream.SetEvents(), STATUS_SUCCESS);
    ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
    EXPECT_TRUE(stream.WaitForHalf(10000));
    EXPECT_EQ(stream.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(stream.ReleaseBuffers(), STATUS_SUCCESS);
    stream.FreeBlocks();
    EXPECT_EQ(Statistics().MappedBlocks, before);
}

TEST_F(DriverServiceTest, AProgramThatDiesLeavesNothingBehind)
{
    {
        RawProgram program(path_);
        const uint32_t first = OpenControlFilter(program);
        OpenControlFilter(program);
        Platform::Win32::SharedEvent event(false, false);
        EXPECT_EQ(program
                      .Reply(Property(first, KSPROPERTY_DRVCTL_NOTIFY_EVENT, KSPROPERTY_TYPE_SET, Bytes(0x1000, 8)),
                             [&](const EventQuestionMessage&) {
                                 program.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}),
                                                       event.ShareFd());
                             })
                      .Status,
                  STATUS_SUCCESS);
        const StatisticsReplyMessage open = Statistics();
        EXPECT_EQ(open.OpenFiles, baseline_.OpenFiles + 2);
        EXPECT_EQ(open.ObjectReferences, 1);
        EXPECT_NE(open.Pool, baseline_.Pool);
        // The program goes without closing anything.
    }
    WaitForQuietService();
    const StatisticsReplyMessage after = Statistics();
    EXPECT_EQ(after.OpenFiles, baseline_.OpenFiles);
    EXPECT_EQ(after.ObjectReferences, 0);
    EXPECT_EQ(after.Pool, baseline_.Pool);
}

// The driver keeps a request pending until something completes it: a program
// that dies meanwhile has its file closed all the same, which cancels the
// request, and the service stops in order afterwards. The same again once
// nothing waits any more, when the service's watch has gone back to sleep.
TEST_F(DriverServiceTest, AProgramThatDiesInAPendingRequestLeavesNothingBehind)
{
    for (int round = 0; round < 2; ++round) {
        {
            RawProgram program(path_);
            const uint32_t handle = OpenControlFilter(program);
            ControlMessage wait{handle, IOCTL_KS_PROPERTY, std::vector<uint8_t>(24), std::vector<uint8_t>(24)};
            std::memcpy(wait.In.data(), &KSPROPSETID_AsioStream, 16);
            const ULONG id = KSPROPERTY_ASIO_WAIT, flags = KSPROPERTY_TYPE_GET;
            std::memcpy(wait.In.data() + 16, &id, 4);
            std::memcpy(wait.In.data() + 20, &flags, 4);
            ASSERT_TRUE(program.Socket().Send(EncodeFrame(wait)));
            // The program goes while its request waits in the driver (or
            // before the service has even read it).
        }
        WaitForQuietService();
        const StatisticsReplyMessage after = Statistics();
        EXPECT_EQ(after.OpenFiles, baseline_.OpenFiles) << round;
        EXPECT_EQ(after.Pool, baseline_.Pool) << round;
    }
}

TEST_F(DriverServiceTest, AProgramThatStopsReadingHoldsUpNoOtherProgram)
{
    RawProgram stalled(path_);
    const uint32_t handle = OpenControlFilter(stalled);
    // Requests whose replies are never read, until the socket is full both ways.
    const std::vector<uint8_t> frame =
        EncodeFrame(Property(handle, KSPROPERTY_DRVCTL_GAIN_MATRIX, KSPROPERTY_TYPE_GET, std::vector<uint8_t>(32784)));
    ::fcntl(stalled.Socket().Fd(), F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 64; ++i)
        ::send(stalled.Socket().Fd(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

    RawProgram other(path_);
    const uint32_t mine = OpenControlFilter(other);
    EXPECT_EQ(other.Reply(Property(mine, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4))).Status,
              STATUS_SUCCESS);
}

// A program's further connection reaches a file it opened only with the
// file's key, and only that file; the file stays the opener's to close.
TEST_F(DriverServiceTest, AnAttachedConnectionCarriesRequestsOnItsOneFile)
{
    RawProgram opener(path_);
    const ReplyMessage opened = opener.Reply(OpenMessage{ControlFilterPath()});
    ASSERT_EQ(opened.Status, STATUS_SUCCESS);
    ASSERT_EQ(opened.Data.size(), 8u);
    const uint32_t handle = opened.Value;
    uint64_t key = 0;
    std::memcpy(&key, opened.Data.data(), 8);
    const ControlMessage getRate = Property(handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4));

    // A wrong key or number is refused; the connection may try again.
    RawProgram lane(path_);
    EXPECT_EQ(lane.Reply(AttachMessage{handle, key ^ 1}).Status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(lane.Reply(AttachMessage{handle + 4, key}).Status, STATUS_INVALID_HANDLE);
    ASSERT_EQ(lane.Reply(AttachMessage{handle, key}).Status, STATUS_SUCCESS);
    EXPECT_EQ(lane.Reply(getRate).Status, STATUS_SUCCESS);
    EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles + 1) << "an attached connection opens nothing";

    // Anything but a request on its file ends an attached connection; an
    // attach after opening ends any connection.
    struct Case {
        const char* name;
        bool attach;
        ClientMessage message;
    };
    const Case cases[] = {
        {"a request on another number", true,
         Property(handle + 4, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4))},
        {"an open", true, OpenMessage{ControlFilterPath()}},
        {"a close of the opener's file", true, CloseMessage{handle}},
        {"a second attach", true, AttachMessage{handle, key}},
        {"an attach after an open", false, AttachMessage{handle, key}},
    };
    for (const Case& c : cases) {
        RawProgram bad(path_);
        if (c.attach)
            ASSERT_EQ(bad.Reply(AttachMessage{handle, key}).Status, STATUS_SUCCESS) << c.name;
        else
            OpenControlFilter(bad);
        bad.Socket().Send(EncodeFrame(c.message));
        EXPECT_TRUE(bad.Ended()) << c.name;
        EXPECT_EQ(opener.Reply(getRate).Status, STATUS_SUCCESS) << c.name;
    }

    // Once the opener closes the file, its key reaches nothing.
    EXPECT_EQ(opener.Reply(CloseMessage{handle}).Status, STATUS_SUCCESS);
    EXPECT_EQ(lane.Reply(getRate).Status, STATUS_INVALID_HANDLE);
    RawProgram late(path_);
    EXPECT_EQ(late.Reply(AttachMessage{handle, key}).Status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles);
}

// A request the driver keeps pending until another request on the same handle
// completes it: the program's second thread must get through while the first
// one waits.
TEST_F(DriverServiceTest, ThreadsOfAProgramUseOneHandleAtOnce)
{
    ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HANDLE handle = Platform::DriverService::OpenServiceFile(ControlFilterPath(), false, &status);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << std::hex << status;
    const auto request = [&](const GUID& set, ULONG id, ULONG flags, std::vector<uint8_t>& data) {
        KSPROPERTY property{set, id, flags};
        DWORD returned = 0;
        return DeviceIoControl(handle, IOCTL_KS_PROPERTY, &property, sizeof property, data.data(),
                               static_cast<DWORD>(data.size()), &returned, nullptr)
                   ? STATUS_SUCCESS
                   : Platform::Win32::LastDeviceStatus();
    };

    std::future<NTSTATUS> waiting = std::async(std::launch::async, [&] {
        std::vector<uint8_t> data(24);
        return request(KSPROPSETID_AsioStream, KSPROPERTY_ASIO_WAIT, KSPROPERTY_TYPE_GET, data);
    });
    // The other thread reads a property and releases the wait until the wait
    // returns. With requests on a handle one at a time, it would never get
    // its turn: the guard turns that hang into a failure.
    std::future<bool> other = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100000; ++i) {
            std::vector<uint8_t> rate(4);
            if (request(KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, rate) !=
                STATUS_SUCCESS)
                return false;
            std::vector<uint8_t> none(4);
            request(KSPROPSETID_AsioStream, KSPROPERTY_ASIO_WAIT_RELEASE, KSPROPERTY_TYPE_SET, none);
            if (waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                return true;
        }
        return false;
    });
    const bool through = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!through)
        service_.reset(); // ends the wait, so that both threads can finish
    ASSERT_TRUE(through) << "the second thread waited behind the first";
    EXPECT_TRUE(other.get());
    EXPECT_EQ(waiting.get(), STATUS_SUCCESS);
    CloseHandle(handle);
    WaitForQuietService();
    EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles);
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
}

// A program whose service stopped and another started at the same socket
// path is told so after every restart, however the file system numbers the
// new socket file; while its service runs, it is not.
TEST_F(DriverServiceTest, AProgramIsToldOfEveryRestartOfTheServiceItsFilesWereOpenedOn)
{
    ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
    const std::string control = ControlFilterPath();
    const std::vector<uint8_t> getRate = Property(1, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, {}).In;
    std::set<ServiceIdentity> identities;
    for (int restart = 0; restart < 15; ++restart) {
        SCOPED_TRACE(restart);
        identities.insert(service_->Identity());
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        HANDLE handle = Platform::DriverService::OpenServiceFile(control, false, &status);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << std::hex << status;
        EXPECT_FALSE(ServiceOfOpenedFilesGone());
        RawProgram other(path_);
        EXPECT_EQ(other.Service(), service_->Identity()) << "the welcome names the service";

        Restart({});
        ASSERT_TRUE(ServiceIsReachable());
        EXPECT_TRUE(ServiceOfOpenedFilesGone()) << "the service that answers now is another one";
        std::vector<uint8_t> rate(4);
        ULONG written = 0;
        EXPECT_EQ(ServiceFileControl(handle, IOCTL_KS_PROPERTY, getRate, rate, &written),
                  STATUS_DEVICE_NOT_CONNECTED)
            << "the file went with the service it was opened on";
        CloseHandle(handle);
    }
    EXPECT_EQ(identities.size(), 15u);
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
}

// Where the socket has no safe place (here the configuration folder that
// would record one may be written by others), a program says so, naming the
// folder and why, instead of looking for a service at an empty path.
TEST_F(DriverServiceTest, AProgramWhoseSocketHasNoSafePlaceSaysWhy)
{
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"ZQ5100_DRIVER_SOCKET", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
        saved[name] = std::getenv(name) != nullptr ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    const std::filesystem::path config = folder_ / "config" / "zq5100";
    std::filesystem::create_directories(config);
    ::chmod(config.c_str(), 0777);
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    const NTSTATUS status = CheckService();
    const std::string said = DescribeServiceFailure(status);
    for (const auto& [name, value] : saved)
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    EXPECT_EQ(status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(said, "the driver service's socket has no safe place: no private runtime folder ($XDG_RUNTIME_DIR is "
                    "not set), and the configuration folder cannot be trusted to record it: " +
                        config.string() + " may be written by other users (mode 0777)");
}

// A watcher that does not return for a while (a terminal that does not read)
// holds up no program: its opens are answered meanwhile, and it is told of
// once the watcher goes on, in order. A program that has ended by then (a
// short tool) is still told by its name.
TEST_F(DriverServiceTest, AWatcherThatDoesNotReturnHoldsUpNoProgram)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex toldLock;
    std::vector<bool> told;                 // arrivals and departures of this process
    std::map<pid_t, std::string> toldNames; // arrivals of others
    service_.reset();
    service_.emplace(path_);
    service_->WatchPrograms([&, released](const ServedProgram& program, bool arrived) {
        released.wait();
        std::lock_guard hold(toldLock);
        if (program.Process == ::getpid())
            told.push_back(arrived);
        else if (arrived)
            toldNames[program.Process] = program.Name;
    });
    std::string error;
    ASSERT_TRUE(service_->Start(error)) << error;
    {
        RawProgram first(path_);
        EXPECT_NE(OpenControlFilter(first), 0u) << "the opener is answered while its arrival waits";
        RawProgram second(path_);
        EXPECT_NE(OpenControlFilter(second), 0u);
    }
    // A program of its own opens a file, is answered and ends, and is reaped, all before the
    // watcher goes on.
    const sockaddr_un address = Address();
    std::vector<uint8_t> helloAndOpen = EncodeFrame(HelloMessage{});
    const std::vector<uint8_t> open = EncodeFrame(OpenMessage{ControlFilterPath()});
    const size_t helloLength = helloAndOpen.size();
    helloAndOpen.insert(helloAndOpen.end(), open.begin(), open.end());
    const pid_t tool = ::fork();
    if (tool == 0) {
        const int connected = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(1);
        const int fd = Greet(connected, helloAndOpen.data(), helloLength);
        uint8_t header[FrameHeaderSize] = {};
        const bool answered =
            fd >= 0 &&
            ::send(fd, helloAndOpen.data() + helloLength, helloAndOpen.size() - helloLength, MSG_NOSIGNAL) > 0 &&
            ::recv(fd, header, sizeof header, MSG_WAITALL) == static_cast<ssize_t>(sizeof header) &&
            header[4] == static_cast<uint8_t>(MessageKind::Reply);
        ::_exit(answered ? 0 : 2);
    }
    ASSERT_GT(tool, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tool's open was answered";
    WaitForQuietService();
    release.set_value();
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard hold(toldLock);
        return told == std::vector<bool>{true, false} && toldNames.count(tool) != 0;
    }));
    std::lock_guard hold(toldLock);
    EXPECT_EQ(toldNames[tool], std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).filename().string())
        << "told by the name it had, though gone before it was told";
}

// A program of another version of the protocol is told which version the
// service speaks (not ended as malformed), and the service serves on. A
// program at a service of another version says that one runs, at which path
// and what to do, whether that service names its version, ends the
// connection on the hello or answers what this version cannot read.
TEST_F(DriverServiceTest, ProgramsAndServicesOfAnotherVersionAreToldSo)
{
    for (const uint32_t version : {1u, ProtocolVersion - 1, ProtocolVersion + 1}) {
        SCOPED_TRACE(version);
        MessageSocket program(ConnectTo(path_));
        program.SetTimeouts(10000);
        // A program of the version before sent its first request right behind its hello.
        std::vector<uint8_t> frames = EncodeFrame(HelloMessage{version, false});
        const std::vector<uint8_t> ask = EncodeFrame(StatisticsMessage{});
        frames.insert(frames.end(), ask.begin(), ask.end());
        ASSERT_TRUE(program.Send(frames));
        ReceivedFrame frame;
        ASSERT_EQ(program.Receive(frame, 10000), ReceiveResult::Frame);
        const std::optional<ServiceMessage> answer = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        ASSERT_TRUE(answer && std::holds_alternative<ReplyMessage>(*answer));
        EXPECT_EQ(std::get<ReplyMessage>(*answer).Status, STATUS_REVISION_MISMATCH);
        EXPECT_EQ(std::get<ReplyMessage>(*answer).Value, ProtocolVersion);
        EXPECT_EQ(program.Receive(frame, 10000), ReceiveResult::Closed);
    }
    EXPECT_EQ(service_->RefusedConnections(), 0u) << "nothing malformed came";
    // The program sees its connection closed as the service ends it; the service counts it
    // out once the connection's thread is done with it, which a busy machine may delay.
    EXPECT_TRUE(Eventually([&] { return Statistics().Clients == baseline_.Clients; }))
        << "the refused programs are counted out";

    service_.reset();
    ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
    enum class Other { SaysItsVersion, EndsTheConnection, AnswersWhatCannotBeRead };
    const struct {
        const char* name;
        Other other;
        const char* said;
    } cases[] = {
        {"says its version", Other::SaysItsVersion, ": it speaks protocol version 9, this program version "},
        {"ends the connection on the hello", Other::EndsTheConnection, ": it ended the connection on this program's hello"},
        {"answers what this version cannot read", Other::AnswersWhatCannotBeRead,
         ": it ended the connection on this program's hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ListeningSocket listening = ListenAt(path_, error);
        ASSERT_TRUE(listening) << error;
        std::thread service([&] {
            MessageSocket program(UniqueFd(::accept4(listening.Fd(), nullptr, nullptr, SOCK_CLOEXEC)));
            program.SetTimeouts(10000);
            ReceivedFrame hello;
            ASSERT_EQ(program.Receive(hello, 10000), ReceiveResult::Frame);
            if (c.other == Other::SaysItsVersion) {
                program.Send(EncodeFrame(ServiceMessage{ReplyMessage{STATUS_REVISION_MISMATCH, 9, {}}}));
            } else if (c.other == Other::AnswersWhatCannotBeRead) {
                const uint8_t unknownKind[FrameHeaderSize] = {0, 0, 0, 0, 0x7F, 0, 0, 0};
                program.Send(unknownKind);
            }
        });
        const NTSTATUS status = CheckService();
        service.join();
        EXPECT_EQ(status, STATUS_REVISION_MISMATCH);
        const std::string said = DescribeServiceFailure(status);
        EXPECT_EQ(said.rfind("a driver service of another version runs at " + path_ + c.said, 0), 0u) << said;
        EXPECT_TRUE(said.ends_with(" (end it and start this one with Scripts/run service)")) << said;
    }
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
}

// Programs that open connections and say nothing, announce frames they never
// send or trickle them: each connection ends within one frame limit, and
// another program is served meanwhile.
TEST_F(DriverServiceTest, HostileConnectionsEndWithinTheFrameLimitWhileOthersAreServed)
{
    constexpr int FrameMs = 300;
    Restart({.FrameMs = FrameMs});
    RawProgram healthy(path_);
    const uint32_t handle = OpenControlFilter(healthy);
    const ControlMessage getRate = Property(handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4));
    // The trickled connection is served before it starts, so that none of its
    // bytes can wait in the socket for a busy service to accept it.
    RawProgram trickled(path_, false);
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 2; }));
    std::thread trickle([&] {
        for (uint8_t byte : EncodeFrame(HelloMessage{})) {
            if (::send(trickled.Socket().Fd(), &byte, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(FrameMs / 6));
        }
    });

    // A header announcing the largest payload, and none of it.
    std::vector<std::unique_ptr<RawProgram>> bare;
    std::vector<uint8_t> header = EncodeFrame(StatisticsMessage{});
    header[0] = static_cast<uint8_t>(MaxPayloadLength);
    header[1] = static_cast<uint8_t>(MaxPayloadLength >> 8);
    header[2] = static_cast<uint8_t>(MaxPayloadLength >> 16);
    for (int i = 0; i < 40; ++i) {
        bare.push_back(std::make_unique<RawProgram>(path_));
        ASSERT_TRUE(bare.back()->Socket().Send(header));
    }
    RawProgram silent(path_, false);
    EXPECT_EQ(healthy.Reply(getRate).Status, STATUS_SUCCESS);

    for (auto& program : bare)
        EXPECT_TRUE(program->Ended());
    EXPECT_TRUE(silent.Ended()) << "a connection that never said hello";
    EXPECT_TRUE(trickled.Ended()) << "a hello trickled over more than the frame limit";
    trickle.join();
    EXPECT_EQ(service_->RefusedConnections(), bare.size() + 2);
    EXPECT_EQ(healthy.Reply(getRate).Status, STATUS_SUCCESS);
}

// One program's connections each send a large frame and stop one byte short:
// the service holds no more for them than the program's part of the memory
// frames on their way may hold, and has it back when they end.
TEST_F(DriverServiceTest, AProgramsFramesOnTheirWayHoldNoMoreThanItsPart)
{
    constexpr size_t Part = 256 * 1024;
    Restart({.PartialFrameBytes = 4 * Part, .PartialFrameBytesPerProgram = Part});
    std::vector<uint8_t> frame = EncodeFrame(StatisticsMessage{});
    frame.resize(FrameHeaderSize + MaxPayloadLength, 7);
    for (size_t i = 0; i < 4; ++i)
        frame[i] = static_cast<uint8_t>(MaxPayloadLength >> (8 * i));
    frame.pop_back();
    std::vector<std::unique_ptr<RawProgram>> programs;
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) {
        programs.push_back(std::make_unique<RawProgram>(path_));
        senders.emplace_back([&frame, &socket = programs.back()->Socket()] { socket.Send(frame); });
    }
    ASSERT_TRUE(Eventually([&] { return service_->FrameMemoryHeld() > Part / 2; }));
    for (int check = 0; check < 100; ++check) {
        ASSERT_LE(service_->FrameMemoryHeld(), Part);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& program : programs)
        ::shutdown(program->Socket().Fd(), SHUT_RDWR);
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_TRUE(Eventually([&] { return service_->FrameMemoryHeld() == 0; }));
}

// Connections are bounded in all and per program. What the service cannot
// take is told so at once, the service serves on, and a connection that ends
// frees its place.
TEST_F(DriverServiceTest, TheServiceTurnsAwayWhatItCannotTakeAndServesOn)
{
    Restart({.Connections = 6, .ConnectionsPerProgram = 4});
    ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
    const std::string control = ControlFilterPath();
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 0; }));

    // Another program opens more connections than it may, then waits to be
    // told to go (only calls that are safe in a child of a threaded process).
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const std::vector<uint8_t> hello = EncodeFrame(HelloMessage{});
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t flooder = ::fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) {
        ::setpgid(0, 0); // a program of its own, as a shell starts one
        ::close(go[1]);
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                [[maybe_unused]] const ssize_t sent = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        }
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
        ::_exit(0);
    }
    ::close(go[0]);
    ASSERT_TRUE(Eventually([&] { return service_->TurnedAway() == 4 && service_->ConnectionCount() == 4; }))
        << service_->TurnedAway() << " turned away, " << service_->ConnectionCount() << " served";

    // This program still gets its own share, until the service is full.
    RawProgram first(path_);
    const ReplyMessage opened = first.Reply(OpenMessage{control});
    ASSERT_EQ(opened.Status, STATUS_SUCCESS);
    const uint32_t handle = opened.Value;
    RawProgram second(path_);
    std::optional<ServiceMessage> answer = second.Ask(StatisticsMessage{});
    EXPECT_TRUE(answer && std::holds_alternative<StatisticsReplyMessage>(*answer));
    const NTSTATUS full = CheckService();
    EXPECT_EQ(full, STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_NE(ServiceFailureText(full), nullptr);
    EXPECT_NE(std::string(ServiceFailureText(full)).find("turned this one away"), std::string::npos);
    EXPECT_EQ(first.Reply(Property(handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4))).Status,
              STATUS_SUCCESS);

    // The other program goes: its places are free at once, with no new
    // connection needed to reap them.
    ::close(go[1]);
    ASSERT_EQ(::waitpid(flooder, nullptr, 0), flooder);
    EXPECT_TRUE(Eventually([&] { return service_->ConnectionCount() == 2; }));
    EXPECT_EQ(CheckService(), STATUS_SUCCESS);
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
}

// A program that forks children that connect, pass their sockets to it and
// go still holds no more than one program's share: the share is its process
// group's. And the last places stay for new programs, so that two programs
// together cannot take them either.
TEST_F(DriverServiceTest, AProgramThatForksAndCollectsItsChildrensConnectionsHoldsOneShare)
{
    Restart({.Connections = 12, .ConnectionsPerProgram = 6, .ReservedConnections = 4, .NewProgramConnections = 2});
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 0; }));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const std::vector<uint8_t> hello = EncodeFrame(HelloMessage{});
    // A program of its own (a process group, as a shell starts one) whose
    // `children` each connect four times, pass each socket to it and exit;
    // it keeps them until told to go. The children are forked here and join
    // its group, as its own children would be in it. Only calls that are
    // safe in a child of a threaded process.
    std::vector<pid_t> exited;
    const auto forkingProgram = [&](int children, const int go[2]) {
        int pass[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pass) != 0)
            return pid_t(-1);
        const pid_t program = ::fork();
        if (program == 0) {
            ::setpgid(0, 0);
            ::close(go[1]);
            // The sockets are the program's now, whether it has read them yet or not.
            char byte;
            [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
            ::_exit(0);
        }
        ::setpgid(program, program);
        for (int c = 0; c < children && program > 0; ++c) {
            // Reaped at the end: until then the group of a child that has
            // exited is still known, as it is while a real program's
            // children wait for it to reap them.
            const pid_t child = ::fork();
            if (child != 0) {
                exited.push_back(child);
                continue;
            }
            ::setpgid(0, program);
            for (int i = 0; i < 4; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    continue;
                [[maybe_unused]] const ssize_t sent = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
                PassDescriptor(pass[1], fd);
            }
            ::_exit(0);
        }
        ::close(pass[0]);
        ::close(pass[1]);
        return program;
    };
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t first = forkingProgram(3, go);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(Eventually([&] { return service_->TurnedAway() == 6 && service_->ConnectionCount() == 6; }))
        << service_->TurnedAway() << " turned away, " << service_->ConnectionCount() << " served";
    // A second such program fills the free places down to the reserve, no further.
    const pid_t second = forkingProgram(2, go);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(Eventually([&] { return service_->TurnedAway() == 12 && service_->ConnectionCount() == 8; }))
        << service_->TurnedAway() << " turned away, " << service_->ConnectionCount() << " served";

    // A new program is served.
    RawProgram program(path_);
    std::optional<ServiceMessage> answer = program.Ask(StatisticsMessage{});
    EXPECT_TRUE(answer && std::holds_alternative<StatisticsReplyMessage>(*answer));
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_EQ(::waitpid(first, nullptr, 0), first);
    EXPECT_EQ(::waitpid(second, nullptr, 0), second);
    for (const pid_t child : exited)
        EXPECT_EQ(::waitpid(child, nullptr, 0), child);
}

// Children that each make a group or a session of their own connect, hand
// their sockets to their parent and go (or stay, or leave the sockets on the
// way to it in a message it has not read yet, or stay as zombies): the
// parent then holds every place, or its share and the places kept for new
// programs, also when its main thread has ended and another of its threads
// holds the sockets. A new program is turned away at once; the look that
// follows finds who holds what, the parent keeps no more than a program may
// take, and the new one is served when it comes again. The look needs
// nothing of the kernel's table of sockets, which every other user's sockets
// fill too: its thread may open no socket.
TEST_F(DriverServiceTest, ConnectionsCountForWhoeverHoldsThem)
{
    enum class Children { MakeGroupsAndExit, MakeSessionsAndExit, MakeGroupsAndStay, LeaveSocketsInAMessage };
    constexpr int ConnectionsEach = 2;
    constexpr int All = 12;
    constexpr int Share = 6;
    const struct {
        const char* name;
        Children children;
        int childCount;
        int other; // connections another program holds from the start
        int kept;  // what the parent holds in the end
        bool zombies = false;         // the children are reaped only at the end
        bool mainThreadEnds = false;  // the parent's main thread ends; another holds the sockets
        int budgetMs = LookBudgetMs;  // each turn of the look
    } cases[] = {
        {"children in groups of their own that exit", Children::MakeGroupsAndExit, 6, 0, Share},
        {"children in sessions of their own that exit", Children::MakeSessionsAndExit, 6, 0, Share},
        {"children in groups of their own that stay", Children::MakeGroupsAndStay, 6, 0, Share},
        {"sockets on their way in a message", Children::LeaveSocketsInAMessage, 6, 0, Share},
        // A group of only zombies has no process: its sockets in the message are nobody's.
        {"sockets on their way from children that are zombies", Children::LeaveSocketsInAMessage, 6, 0, Share, true},
        {"children that are zombies", Children::MakeGroupsAndExit, 6, 0, Share, true},
        {"a parent whose main thread ended", Children::MakeGroupsAndExit, 6, 0, Share, false, true},
        // Its children run on: read only through its remaining thread does it hold their connections.
        {"a parent whose main thread ended, its children staying", Children::MakeGroupsAndStay, 6, 0, Share, false,
         true},
        // Its share and the places kept for new programs: one of those is given back.
        {"children taking the kept places", Children::MakeGroupsAndExit, 3, Share, Share - 1},
        // Each turn reads one step (a process's folder, a descriptor, a thread), and the next goes on.
        {"a look in turns of one step", Children::MakeGroupsAndStay, 6, 0, Share, false, false, 0},
    };
    const sockaddr_un address = Address();
    const std::vector<uint8_t> helloAndAsk = HelloAndAsk();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int connections = c.childCount * ConnectionsEach;
        Restart({.Connections = All, .ConnectionsPerProgram = Share, .ReservedConnections = 4,
                 .NewProgramConnections = 2, .HolderLookEveryMs = 0, .HolderLookBudgetMs = c.budgetMs},
                ForbidSocketsOnThisThread);
        ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 0; }));
        int go[2], ready[2], pass[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pass), 0);
        // Only calls that are safe in a child of a threaded process from here.
        // Another program, first, with connections of its own.
        char byte = 0;
        const pid_t other = c.other > 0 ? StartHoldingProgram(address, helloAndAsk, c.other, ready[1], go) : 0;
        ASSERT_GE(other, 0);
        if (other > 0) {
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        }
        // The parent: a program of its own, as a shell starts one. It tells
        // how many of the connections it was handed are still open when it
        // is told to go.
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            ::setpgid(0, 0);
            ::close(go[1]);
            ::close(ready[0]);
            static pid_t children[All] = {};
            for (int k = 0; k < c.childCount; ++k) {
                children[k] = ::fork();
                if (children[k] != 0)
                    continue;
                if (c.children == Children::MakeSessionsAndExit)
                    ::setsid();
                else
                    ::setpgid(0, 0);
                for (int i = 0; i < ConnectionsEach; ++i) {
                    int fd = ConnectAndAsk(address, helloAndAsk);
                    if (fd < 0 || !PassDescriptor(pass[1], fd))
                        ::_exit(1);
                    ::close(fd);
                }
                if (c.children == Children::MakeGroupsAndStay)
                    [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
                ::_exit(0);
            }
            static int held[All] = {};
            static const auto* const shared = &c;
            static int sharedConnections = 0;
            static int goFd = -1, readyFd = -1, passFd = -1;
            sharedConnections = connections;
            goFd = go[0];
            readyFd = ready[1];
            passFd = pass[0];
            static const auto collect = [] {
                for (int i = 0; i < sharedConnections; ++i)
                    if ((held[i] = TakeDescriptor(passFd)) < 0)
                        ::_exit(100);
            };
            const auto reap = [] {
                for (int k = 0; k < shared->childCount; ++k)
                    if (::waitpid(children[k], nullptr, 0) != children[k])
                        ::_exit(101);
            };
            if (c.children != Children::LeaveSocketsInAMessage)
                collect();
            if (c.children != Children::MakeGroupsAndStay && !c.zombies)
                reap();
            // Zombies: exited, and left so.
            for (int k = 0; c.zombies && k < c.childCount; ++k) {
                siginfo_t info{};
                if (::waitid(P_PID, static_cast<id_t>(children[k]), &info, WEXITED | WNOWAIT) != 0)
                    ::_exit(101);
            }
            // The rest: told ready, then the count once told to go; on a
            // thread of its own when the main thread is to end.
            static const auto finish = [](void*) -> int {
                if (shared->mainThreadEnds) {
                    // Ready only once the main thread has ended.
                    for (int wait = 0; wait < 10000; ++wait) {
                        char stat[512] = {};
                        const int file = ::open("/proc/self/stat", O_RDONLY);
                        const ssize_t got = file >= 0 ? ::read(file, stat, sizeof stat - 1) : -1;
                        ::close(file);
                        const char* close = got > 0 ? std::strrchr(stat, ')') : nullptr;
                        if (close != nullptr && close[1] == ' ' && close[2] == 'Z')
                            break;
                        const timespec pause{0, 1000000};
                        ::nanosleep(&pause, nullptr);
                    }
                }
                char one = 0;
                [[maybe_unused]] const ssize_t told = ::write(readyFd, "p", 1);
                [[maybe_unused]] const ssize_t read = ::read(goFd, &one, 1);
                if (shared->children == Children::LeaveSocketsInAMessage)
                    collect();
                int open = 0;
                for (int i = 0; i < sharedConnections; ++i) {
                    pollfd hangUp{held[i], POLLRDHUP, 0};
                    open += ::poll(&hangUp, 1, 0) == 0 ? 1 : 0;
                }
                if (shared->children == Children::MakeGroupsAndStay || shared->zombies)
                    for (int k = 0; k < shared->childCount; ++k)
                        ::waitpid(children[k], nullptr, 0);
                ::_exit(open);
            };
            if (!c.mainThreadEnds)
                finish(nullptr);
            // Threads share the descriptors; the main thread ends alone.
            alignas(64) static char stack[256 * 1024];
            if (::clone(finish, stack + sizeof stack,
                        CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM,
                        nullptr) < 0)
                ::_exit(102);
            ::syscall(SYS_exit, 0);
        }
        ::close(go[0]);
        ::close(ready[1]);
        ::close(pass[0]);
        ::close(pass[1]);
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(service_->ConnectionCount(), static_cast<size_t>(All));

        // Turned away at once; served once the look is done.
        const uint64_t looks = service_->HolderLooks();
        ExpectTurnedAway();
        ASSERT_TRUE(Eventually([&] { return service_->HolderLooks() > looks; }));
        if (c.budgetMs == 0)
            EXPECT_GT(service_->HolderLookTurns(), static_cast<uint64_t>(connections)) << "turns of one step";
        // The connections the look ended keep the service's places until their threads are gone.
        ASSERT_TRUE(Eventually([&] { return service_->EndingCount() == 0; }));
        RawProgram program(path_);
        std::optional<ServiceMessage> answer = program.Ask(StatisticsMessage{});
        EXPECT_TRUE(answer && std::holds_alternative<StatisticsReplyMessage>(*answer));
        EXPECT_EQ(service_->EndedPastShare(), static_cast<uint64_t>(connections - c.kept));
        ::close(go[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(parent, &status, 0), parent);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.kept) << "connections the parent still holds";
        if (other > 0) {
            ASSERT_EQ(::waitpid(other, &status, 0), other);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.other) << "the other program keeps its share";
        }
    }
}

// The service is full of programs within their shares: one at its share,
// others in the places kept for new programs as new programs take them.
// Programs that come now are turned away, and nobody loses a connection for
// them, however many come and whatever the looks that follow find.
TEST_F(DriverServiceTest, AProgramWithinItsShareNeverLosesAConnection)
{
    Restart({.Connections = 12, .ConnectionsPerProgram = 6, .ReservedConnections = 4, .NewProgramConnections = 2,
             .HolderLookEveryMs = 0, .HolderLookBudgetMs = LookBudgetMs});
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 0; }));
    const sockaddr_un address = Address();
    const std::vector<uint8_t> helloAndAsk = HelloAndAsk();
    int go[2], ready[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const int holdings[] = {6, 2, 2, 2};
    std::vector<pid_t> programs;
    for (const int connections : holdings) {
        programs.push_back(StartHoldingProgram(address, helloAndAsk, connections, ready[1], go));
        ASSERT_GT(programs.back(), 0);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    }
    ::close(go[0]);
    EXPECT_EQ(service_->ConnectionCount(), 12u);
    for (int arrival = 0; arrival < 12; ++arrival) {
        const uint64_t looks = service_->HolderLooks();
        ExpectTurnedAway();
        ASSERT_TRUE(Eventually([&] { return service_->HolderLooks() > looks; }));
    }
    EXPECT_EQ(service_->EndedPastShare(), 0u);
    ::close(go[1]);
    for (size_t i = 0; i < programs.size(); ++i) {
        int status = 0;
        ASSERT_EQ(::waitpid(programs[i], &status, 0), programs[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == holdings[i])
            << "program " << i << " keeps its " << holdings[i] << " connections";
    }
    ::close(ready[0]);
    ::close(ready[1]);
}

// While a look at who holds the connections is under way (held here as it
// begins), a program already served is answered, a program of another group
// is served, and this one, past its share, is turned away: nobody waits for
// the look.
TEST_F(DriverServiceTest, ALookAtWhoHoldsTheConnectionsHoldsUpNobody)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto begun = std::make_shared<std::atomic<int>>(0);
    Restart({.Connections = 12, .ConnectionsPerProgram = 2, .ReservedConnections = 4, .NewProgramConnections = 2,
             .HolderLookEveryMs = 0, .HolderLookBudgetMs = LookBudgetMs},
            [release, begun] {
                ++*begun;
                while (!*release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
    struct Release {
        std::shared_ptr<std::atomic<bool>> Flag;
        ~Release() { *Flag = true; }
    } releaseAtEnd{release};
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 0; }));
    RawProgram served(path_);
    ASSERT_TRUE(served.Ask(StatisticsMessage{}));
    RawProgram second(path_);
    ASSERT_TRUE(second.Ask(StatisticsMessage{}));
    ExpectTurnedAway();
    ASSERT_TRUE(Eventually([&] { return *begun == 1; }));

    std::optional<ServiceMessage> answer = served.Ask(StatisticsMessage{});
    EXPECT_TRUE(answer && std::holds_alternative<StatisticsReplyMessage>(*answer));
    ExpectTurnedAway();
    ExpectTurnedAway();
    const sockaddr_un address = Address();
    const std::vector<uint8_t> helloAndAsk = HelloAndAsk();
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::setpgid(0, 0);
        ::_exit(ConnectAndAsk(address, helloAndAsk) >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another program is served";
    EXPECT_EQ(service_->HolderLooks(), 0u) << "all that while the look was under way";

    *release = true;
    EXPECT_TRUE(Eventually([&] { return service_->HolderLooks() >= 1; }));
    EXPECT_EQ(service_->EndedPastShare(), 0u);
}

// Work that cannot get the memory it needs fails alone (the test's hooks fail
// it as an allocation that fails would): a request is refused with its
// reason and its connection serves the next one, and a look at who holds the
// connections begins anew at its next turn. Nothing ends the service.
TEST_F(DriverServiceTest, WorkThatCannotGetMemoryFailsAlone)
{
    auto requestsToFail = std::make_shared<std::atomic<int>>(0);
    auto looksToFail = std::make_shared<std::atomic<int>>(1);
    auto looksBegun = std::make_shared<std::atomic<int>>(0);
    service_.reset();
    service_.emplace(path_, DriverServiceLimits{.Connections = 12, .ConnectionsPerProgram = 2,
                                                .ReservedConnections = 4, .NewProgramConnections = 2,
                                                .HolderLookEveryMs = 0, .HolderLookBudgetMs = LookBudgetMs});
    service_->LookForHoldersOnlyUnder(::getpid());
    service_->OnRequest([requestsToFail] {
        if (requestsToFail->fetch_sub(1) > 0)
            throw std::bad_alloc();
    });
    service_->OnHolderLook([looksToFail, looksBegun] {
        ++*looksBegun;
        if (looksToFail->fetch_sub(1) > 0)
            throw std::bad_alloc();
    });
    std::string error;
    ASSERT_TRUE(service_->Start(error)) << error;
    ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
    const std::string control = ControlFilterPath();
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 0; }));

    RawProgram program(path_);
    const ReplyMessage opened = program.Reply(OpenMessage{control});
    ASSERT_EQ(opened.Status, STATUS_SUCCESS);
    const auto rate = [&] {
        return program.Reply(Property(opened.Value, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4)))
            .Status;
    };
    testing::internal::CaptureStderr();
    *requestsToFail = 1;
    EXPECT_EQ(rate(), STATUS_INSUFFICIENT_RESOURCES);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused a request of process " + std::to_string(::getpid()) + ": no memory left for it"),
              std::string::npos)
        << said;
    EXPECT_EQ(rate(), STATUS_SUCCESS) << "the connection serves on";
    *requestsToFail = 1;
    EXPECT_EQ(program.Reply(OpenMessage{control}).Status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(program.Reply(CloseMessage{opened.Value}).Status, STATUS_SUCCESS);
    EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles) << "a refused open left a file open";

    // A program turned away asks for a look; its first turn runs out of memory.
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 1; }));
    RawProgram second(path_);
    ASSERT_TRUE(second.Ask(StatisticsMessage{}));
    ExpectTurnedAway();
    EXPECT_TRUE(Eventually([&] { return service_->HolderLooks() >= 1; }));
    EXPECT_GE(looksBegun->load(), 2);
}

// A program at its share tries again from a hundred threads at once: the
// first try hears its refusal at once, and every other waits its turn behind
// it, however many there are (here longer than the test). A stop tells them
// all.
TEST_F(DriverServiceTest, ARetryLoopInManyThreadsOfOneProgramWaitsItsTurn)
{
    Restart({.ConnectionsPerProgram = 1, .RetryWindowMs = 600000, .RefusalDelayMs = 600000, .RefusalsPerSecond = 0});
    RawProgram held(path_);
    ASSERT_TRUE(held.Ask(StatisticsMessage{}));
    constexpr size_t Tries = 100;
    std::vector<MessageSocket> tries;
    for (size_t i = 0; i < Tries; ++i) {
        tries.emplace_back(ConnectTo(path_));
        ASSERT_TRUE(tries.back().IsOpen());
        tries.back().Send(EncodeFrame(HelloMessage{}));
    }
    ASSERT_TRUE(Eventually([&] { return service_->TurnedAway() == Tries; }));
    const auto answered = [&] {
        return std::ranges::count_if(tries, [](MessageSocket& socket) {
            pollfd told{socket.Fd(), POLLIN, 0};
            return ::poll(&told, 1, 0) > 0;
        });
    };
    EXPECT_EQ(answered(), 1) << "tries told at once";
    service_.reset();
    // Each has its refusal to read, not a connection that only ended.
    const auto refused = [](MessageSocket& socket) {
        ReceivedFrame frame;
        if (socket.Receive(frame, 10000) != ReceiveResult::Frame)
            return false;
        std::optional<ServiceMessage> answer = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        return answer && std::holds_alternative<ReplyMessage>(*answer) &&
               std::get<ReplyMessage>(*answer).Status == STATUS_INSUFFICIENT_RESOURCES;
    };
    EXPECT_EQ(std::ranges::count_if(tries, refused), static_cast<std::ptrdiff_t>(Tries)) << "tries told by the stop";
}

// A program at its share whose tries never read their answer (each closes
// at once) is taken no faster than the service takes connections it turns
// away (one a second here, on the virtual clock): its other tries wait in
// the kernel's queue, a newcomer behind them waits with them, each second
// takes one more, and then the newcomer is served.
TEST_F(DriverServiceTest, TriesThatNeverReadTheirAnswerAreTakenNoFasterThanThePace)
{
    constexpr uint64_t Tries = 4;
    Platform::VirtualClockScope clock;
    Restart({.ConnectionsPerProgram = 1, .RetryWindowMs = 600000, .RefusalDelayMs = 600000, .RefusalsPerSecond = 0,
             .TurnedAwayPerSecond = 1});
    const sockaddr_un address = Address();
    const std::vector<uint8_t> helloAndAsk = HelloAndAsk();
    const std::vector<uint8_t> hello = EncodeFrame(HelloMessage{});
    int go[2], ready[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    // Only calls that are safe in a child of a threaded process.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::setpgid(0, 0);
        ::close(go[1]);
        if (ConnectAndAsk(address, helloAndAsk) < 0)
            ::_exit(100);
        for (uint64_t t = 0; t < Tries; ++t) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                ::_exit(101);
            [[maybe_unused]] const ssize_t sent = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_TRUE(Eventually([&] { return service_->TurnedAway() == 1; }));

    MessageSocket newcomer(ConnectTo(path_));
    ASSERT_TRUE(newcomer.IsOpen());
    ASSERT_TRUE(newcomer.Send(hello));
    const auto answered = [&] {
        pollfd told{newcomer.Fd(), POLLIN, 0};
        return ::poll(&told, 1, 0) > 0;
    };
    for (uint64_t taken = 2; taken <= Tries; ++taken) {
        clock.Advance(std::chrono::seconds(1));
        ASSERT_TRUE(Eventually([&] { return service_->TurnedAway() == taken; })) << service_->TurnedAway();
        EXPECT_FALSE(answered()) << "the newcomer, after " << taken << " tries were taken";
    }
    clock.Advance(std::chrono::seconds(1));
    ReceivedFrame welcome;
    ASSERT_EQ(newcomer.Receive(welcome, 10000), ReceiveResult::Frame);
    EXPECT_EQ(welcome.Header.Kind, MessageKind::Welcome);
    EXPECT_EQ(service_->TurnedAway(), Tries);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);
    service_.reset();
}

// A hundred programs at a full service, each turned away once at the same
// moment, hear no faster than the service tells refusals in all (one a second
// here): no number of programs retrying can spin it. And the program turned
// away longest ago is the one forgotten when another comes (the service
// remembers two here), and told what it waits for.
TEST_F(DriverServiceTest, ProgramsTurnedAwayTogetherHearNoFasterThanTheServiceTellsRefusals)
{
    constexpr int Programs = 100;
    const sockaddr_un address = Address();
    const std::vector<uint8_t> hello = EncodeFrame(HelloMessage{});
    // A program of its own that connects `tries` times, each after the one
    // before was turned away (the last left waiting), says so on `ready`,
    // and once `go` is closed exits with whether its last try has heard its
    // refusal. Only calls that are safe in a child of a threaded process.
    const auto startProgram = [&](int tries, int ready, const int go[2]) {
        const pid_t program = ::fork();
        if (program != 0)
            return program;
        ::setpgid(0, 0);
        ::close(go[1]);
        int fd = -1;
        for (int t = 0; t < tries; ++t) {
            if (fd >= 0) {
                char answer[64];
                if (::recv(fd, answer, sizeof answer, 0) <= 0)
                    ::_exit(100);
                ::close(fd);
            }
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                ::_exit(101);
            [[maybe_unused]] const ssize_t sent = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        }
        [[maybe_unused]] const ssize_t told = ::write(ready, "r", 1);
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
        pollfd answer{fd, POLLIN, 0};
        ::_exit(::poll(&answer, 1, 0) > 0 ? 1 : 0);
    };
    const auto finish = [&](std::vector<pid_t>& programs, int go[2]) {
        ::close(go[0]);
        ::close(go[1]);
        int heard = 0;
        for (const pid_t program : programs) {
            int status = 0;
            EXPECT_EQ(::waitpid(program, &status, 0), program);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "status " << status;
            heard += WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 1 : 0;
        }
        programs.clear();
        return heard;
    };

    // Full with this program's two connections.
    Restart({.Connections = 2, .ConnectionsPerProgram = 2, .ReservedConnections = 0, .RetryWindowMs = 600000,
             .RefusalDelayMs = 600000, .RefusalsPerSecond = 1});
    RawProgram first(path_);
    RawProgram second(path_);
    ASSERT_TRUE(first.Ask(StatisticsMessage{}));
    ASSERT_TRUE(second.Ask(StatisticsMessage{}));
    int go[2], ready[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const auto began = std::chrono::steady_clock::now();
    std::vector<pid_t> programs;
    for (int p = 0; p < Programs; ++p) {
        programs.push_back(startProgram(1, ready[1], go));
        ASSERT_GT(programs.back(), 0);
    }
    for (int p = 0; p < Programs; ++p) {
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    }
    ASSERT_TRUE(Eventually([&] { return service_->TurnedAway() == Programs; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const int heard = finish(programs, go);
    // What the service may tell in the time: what it had saved up, and one a second.
    EXPECT_LE(heard, 2 + static_cast<int>(seconds)) << "of " << Programs << " in " << seconds << " s";

    // The service remembers two programs. A and B are turned away, B again
    // and then A again (those tries wait): B was turned away longest ago, so
    // a third program's refusal forgets B, whose waiting try is told, and A's
    // still waits. Each program tries once for each byte it is sent, and at
    // 'e' exits with a bit for each try that has its answer.
    Restart({.Connections = 2, .ConnectionsPerProgram = 2, .ReservedConnections = 0, .RetryWindowMs = 600000,
             .RefusalDelayMs = 600000, .RefusalsPerSecond = 0, .RefusedPrograms = 2});
    RawProgram again(path_);
    RawProgram andAgain(path_);
    ASSERT_TRUE(again.Ask(StatisticsMessage{}));
    ASSERT_TRUE(andAgain.Ask(StatisticsMessage{}));
    const auto triesWhenTold = [&](const int commands[2]) {
        const pid_t program = ::fork();
        if (program != 0)
            return program;
        ::setpgid(0, 0);
        int tries[8] = {};
        int count = 0;
        char command = 0;
        while (count < 8 && ::read(commands[0], &command, 1) == 1 && command != 'e') {
            tries[count] = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(tries[count], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                ::_exit(100);
            [[maybe_unused]] const ssize_t sent = ::send(tries[count++], hello.data(), hello.size(), MSG_NOSIGNAL);
        }
        int heard = 0;
        for (int t = 0; t < count; ++t) {
            uint8_t answer[64];
            if (::recv(tries[t], answer, sizeof answer, MSG_DONTWAIT) > 4 &&
                answer[4] == static_cast<uint8_t>(MessageKind::Reply))
                heard |= 1 << t;
        }
        ::_exit(heard);
    };
    int a[2], b[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    const pid_t programA = triesWhenTold(a);
    const pid_t programB = triesWhenTold(b);
    ASSERT_GT(programA, 0);
    ASSERT_GT(programB, 0);
    uint64_t turnedAway = 0;
    for (const int* program : {a, b, b, a}) {
        ASSERT_EQ(::write(program[1], "t", 1), 1);
        ASSERT_TRUE(Eventually([&] { return service_->TurnedAway() == turnedAway + 1; }));
        ++turnedAway;
    }
    ExpectTurnedAway();
    const auto answers = [&](const int commands[2], pid_t program) {
        int status = 0;
        EXPECT_EQ(::write(commands[1], "e", 1), 1);
        EXPECT_EQ(::waitpid(program, &status, 0), program);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(answers(a, programA), 0b01) << "A's second try still waits";
    EXPECT_EQ(answers(b, programB), 0b11) << "B, forgotten, was told what it waited for";
    for (const int fd : {a[0], a[1], b[0], b[1], ready[0], ready[1]})
        ::close(fd);
}

// More of a program's threads wait in the driver on one handle than it keeps
// connections for: the request that ends their waits, a release or the
// handle's close, must still get through.
TEST_F(DriverServiceTest, TheRequestThatEndsPendingOnesAlwaysGetsThrough)
{
    ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
    const auto asio = [](HANDLE handle, ULONG id, ULONG flags) {
        KSPROPERTY property{KSPROPSETID_AsioStream, id, flags};
        std::vector<uint8_t> data(24);
        DWORD returned = 0;
        return DeviceIoControl(handle, IOCTL_KS_PROPERTY, &property, sizeof property, data.data(),
                               static_cast<DWORD>(data.size()), &returned, nullptr)
                   ? STATUS_SUCCESS
                   : Platform::Win32::LastDeviceStatus();
    };
    enum class End { Release, Close };
    for (const End end : {End::Release, End::Close}) {
        const char* name = end == End::Release ? "release" : "close";
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        HANDLE handle = OpenServiceFile(ControlFilterPath(), false, &status);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << std::hex << status;
        constexpr int Waiters = 20;
        std::vector<std::future<NTSTATUS>> waits;
        for (int i = 0; i < Waiters; ++i)
            waits.push_back(std::async(std::launch::async,
                                       [&] { return asio(handle, KSPROPERTY_ASIO_WAIT, KSPROPERTY_TYPE_GET); }));
        // Every waiter holds a connection of the service's before the end comes.
        ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() >= Waiters; })) << name;
        std::future<bool> ended = std::async(std::launch::async, [&] {
            if (end == End::Close)
                return CloseHandle(handle) != FALSE;
            // A release ends one wait; waits that arrive later find none queued.
            for (int round = 0; round < 100000; ++round) {
                if (asio(handle, KSPROPERTY_ASIO_WAIT_RELEASE, KSPROPERTY_TYPE_SET) != STATUS_SUCCESS)
                    return false;
                if (std::all_of(waits.begin(), waits.end(), [](auto& w) {
                        return w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                    }))
                    return true;
            }
            return false;
        });
        const bool through = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                             std::all_of(waits.begin(), waits.end(), [](auto& w) {
                                 return w.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
                             });
        if (!through)
            service_.reset(); // ends every wait, so that the threads can finish
        ASSERT_TRUE(through) << "the " << name << " never got through";
        EXPECT_TRUE(ended.get()) << name;
        for (auto& wait : waits) {
            const NTSTATUS waited = wait.get();
            // A close cancels the waits, or finds a late one's handle gone.
            if (end == End::Release)
                EXPECT_EQ(waited, STATUS_SUCCESS);
            else
                EXPECT_NE(waited, STATUS_PENDING);
        }
        if (end == End::Release)
            CloseHandle(handle);
        WaitForQuietService();
        EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles) << name;
    }
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
}

// Closing a handle costs the same whatever other programs hold: a handle
// that had no stream and no MIDI port open changes nothing the other handles
// see, so its close does not walk them all to tell them. One that had a
// stream tells them.
TEST_F(DriverServiceTest, AHandleThatChangedNothingClosesWithoutTellingEveryOtherHandle)
{
    RawProgram program(path_);
    const uint32_t handle = OpenControlFilter(program);
    Platform::Win32::SharedEvent event(false, false);
    ASSERT_EQ(program
                  .Reply(EnableChangeEvent(handle, 0x1234),
                         [&](const EventQuestionMessage&) {
                             program.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}), event.ShareFd());
                         })
                  .Status,
              STATUS_SUCCESS);
    RawProgram other(path_);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(other.Reply(CloseMessage{OpenControlFilter(other)}).Status, STATUS_SUCCESS);
    EXPECT_FALSE(event.Wait(0)) << "an idle handle's close was told";

    const uint32_t streaming = OpenControlFilter(other);
    {
        RawAsioStream stream(other, streaming);
        ASSERT_EQ(stream.MapBuffers(1), STATUS_SUCCESS);
        EXPECT_EQ(other.Reply(CloseMessage{streaming}).Status, STATUS_SUCCESS);
    }
    EXPECT_TRUE(event.Wait(10000)) << "the end of a stream went untold";
    EXPECT_EQ(program.Reply(CloseMessage{handle}).Status, STATUS_SUCCESS);
}

// A buffer list names 64 halves, each a question to the program: once one is
// answered wrongly or not at all, the request asks nothing more and the
// connection ends, instead of holding its thread and the handle's locks for
// the answer limit once per half.
TEST_F(DriverServiceTest, ARequestStopsAtTheFirstQuestionItsProgramFailsToAnswer)
{
    RawProgram program(path_);
    const uint32_t handle = OpenControlFilter(program);
    std::vector<uint8_t> list(AsioBufferList::Size64);
    for (uint32_t half = 0; half < 2 * AsioBufferList::Channels; ++half) {
        const uint64_t address = 0x7E0000000000ull + 0x10000ull * half;
        std::memcpy(list.data() + 8 * half, &address, 8);
    }
    const uint32_t halfBytes = 1024;
    std::memcpy(list.data() + 512, &halfBytes, 4);
    ASSERT_TRUE(program.Socket().Send(EncodeFrame(
        Property(handle, KSPROPERTY_ASIO_INPUT_BUFFERS, KSPROPERTY_TYPE_SET, std::move(list), KSPROPSETID_AsioStream))));
    ReceivedFrame frame;
    ASSERT_EQ(program.Socket().Receive(frame, 10000), ReceiveResult::Frame);
    const std::optional<ServiceMessage> question = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
    ASSERT_TRUE(question && std::holds_alternative<MemoryQuestionMessage>(*question));
    // The answer to another question.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(program.Socket().Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS})));
    const bool ended = program.Ended();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended) << "the service asked again";
    EXPECT_NE(said.find(" (process " + std::to_string(::getpid()) +
                        "): it answered a question about its request's events or memory wrongly, or not within " +
                        std::to_string(ProgramAnswerTimeoutMs) + " ms\n"),
              std::string::npos)
        << said;
    WaitForQuietService();
    EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles);
}

// The driver maps a program's buffers into the service; they are unmapped as
// soon as the program's connection ends, not when some other program comes.
TEST_F(DriverServiceTest, AProgramsMemoryIsUnmappedAsSoonAsItsConnectionEnds)
{
    const std::string name = "zq-service-test-buffers-" + std::to_string(::getpid());
    UniqueFd block(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    constexpr uint64_t Base = 0x7E0000000000ull;
    constexpr uint32_t Length = 65536;
    ASSERT_EQ(::ftruncate(block.Get(), Length), 0);
    ASSERT_EQ(::fcntl(block.Get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const auto mappings = [&] {
        std::ifstream maps("/proc/self/maps");
        size_t count = 0;
        for (std::string line; std::getline(maps, line);)
            count += line.find("/memfd:" + name) != std::string::npos ? 1 : 0;
        return count;
    };
    {
        RawProgram program(path_);
        const uint32_t handle = OpenControlFilter(program);
        // The input buffer list of a 64-bit program: channel 0, both halves.
        std::vector<uint8_t> list(516);
        const uint64_t halves[2] = {Base, Base + Length / 2};
        std::memcpy(list.data(), halves, sizeof halves);
        const uint32_t half = Length / 2;
        std::memcpy(list.data() + 512, &half, 4);
        const ReplyMessage reply = program.Reply(
            Property(handle, KSPROPERTY_ASIO_INPUT_BUFFERS, KSPROPERTY_TYPE_SET, list, KSPROPSETID_AsioStream), {},
            [&](const MemoryQuestionMessage&) {
                program.Socket().Send(EncodeFrame(MemoryAnswerMessage{STATUS_SUCCESS, 1, Base, Length}), block.Get());
            });
        ASSERT_EQ(reply.Status, STATUS_SUCCESS);
        ASSERT_EQ(mappings(), 1u);
        // The program goes; nobody else connects.
    }
    EXPECT_TRUE(Eventually([&] { return mappings() == 0; })) << "still mapped after the program went";
}

// A stream request whose mapping and locking of the program's memory finds no
// memory at any step (the block's record, its entry among the program's
// blocks, a question to the program or its answer, the request's locks, its
// frames in the pin's queue, the room of its answer) is refused and leaves
// nothing behind: no mapping of the
// program's block, no locked page, no reference, no pool block; the
// connection serves on, and the request made with memory is queued.
TEST_F(DriverServiceTest, AStreamRequestThatFindsNoMemoryAtAnyStepLeavesNothingBehind)
{
    auto failAt = std::make_shared<std::atomic<long>>(-1);
    Restart({}, {}, CountdownOnRequest(failAt));
    RawProgram filterConnection(path_);
    RawProgram pinConnection(path_);
    const OpenedFile pin = OpenMidiCapture(filterConnection, pinConnection);
    ASSERT_NE(pin.Key, 0u);
    const std::string name = "zq-service-test-short-" + std::to_string(::getpid());
    UniqueFd block(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    constexpr uint64_t Base = 0x7E0000000000ull;
    constexpr uint32_t Length = 8192;
    ASSERT_EQ(::ftruncate(block.Get(), Length), 0);
    ASSERT_EQ(::fcntl(block.Get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const auto mapped = [&] {
        std::ifstream maps("/proc/self/maps");
        size_t count = 0;
        for (std::string line; std::getline(maps, line);)
            count += line.find("/memfd:" + name) != std::string::npos ? 1 : 0;
        return count;
    };
    const StatisticsReplyMessage before = Statistics();
    // The connection that asked for the statistics ends on its own thread.
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 2; }));
    const size_t descriptors = Descriptors();
    // Two frames in the one block: the second lock finds the block mapped.
    const auto read = [&] {
        return pinConnection.Reply(ReadStream(pin.Handle, Base, true, 2), {}, [&](const MemoryQuestionMessage&) {
            pinConnection.Socket().Send(EncodeFrame(MemoryAnswerMessage{STATUS_SUCCESS, 1, Base, Length}),
                                        block.Get());
        });
    };
    long point = 0;
    for (;; ++point) {
        SCOPED_TRACE("allocation " + std::to_string(point) + " of the request finds no memory");
        CountdownFailed = false;
        *failAt = point;
        const ReplyMessage reply = read();
        ++CountdownRound;
        if (!CountdownFailed) {
            EXPECT_EQ(reply.Status, STATUS_PENDING) << "the request made with memory";
            EXPECT_EQ(mapped(), 1u);
            break;
        }
        EXPECT_EQ(reply.Status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(mapped(), 0u) << "the program's block is still mapped";
        const StatisticsReplyMessage after = Statistics();
        EXPECT_EQ(after.MappedBlocks, before.MappedBlocks);
        EXPECT_EQ(after.ObjectReferences, before.ObjectReferences);
        EXPECT_EQ(after.Pool, before.Pool) << "a lock's MDL or the request's IRP is left";
        EXPECT_EQ(Platform::Ks::PendingRequestCount(), 0u);
        EXPECT_TRUE(Eventually([&] { return Descriptors() == descriptors; }))
            << Descriptors() << " descriptors, " << descriptors << " before: the block's is kept";
        if (testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(point, 3) << "the request's steps took fewer allocations than it has steps";
    std::printf("[ measured ] %ld failure points in a queued read of two frames\n", point);
}

// A program's open of the control filter that finds no memory at any step of the service's
// work (the request, the kernel-streaming objects, the file that holds the filter, the number
// it is known by, the answer) is refused with nothing left open; and a close needs no memory:
// wherever memory runs out, the filter is closed (by the close, or by the end of the program
// it was refused to) and its driver told, so that nothing of it stays in the pool.
TEST_F(DriverServiceTest, AnOpenOrACloseThatFindsNoMemoryAtAnyStepLeavesNothingOpen)
{
    auto failAt = std::make_shared<std::atomic<long>>(-1);
    Restart({}, {}, CountdownOnRequest(failAt));
    const std::string path = ControlFilterPath();
    WaitForQuietService();
    const StatisticsReplyMessage before = Statistics();
    for (const bool closing : {false, true}) {
        long point = 0;
        for (;; ++point) {
            SCOPED_TRACE(std::string(closing ? "the close" : "the open") + ": allocation " + std::to_string(point) +
                         " finds no memory");
            {
                RawProgram program(path_);
                const uint32_t handle = closing ? OpenControlFilter(program) : 0;
                CountdownFailed = false;
                *failAt = point;
                const ReplyMessage reply =
                    closing ? program.Reply(CloseMessage{handle}) : program.Reply(OpenMessage{path});
                ++CountdownRound;
                // Work that goes on without the memory (the program's announcement) still
                // answers with success.
                if (!CountdownFailed || reply.Status != STATUS_SUCCESS)
                    EXPECT_EQ(reply.Status, CountdownFailed ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS);
            }
            WaitForQuietService();
            const StatisticsReplyMessage after = Statistics();
            EXPECT_EQ(after.Pool, before.Pool) << "a filter, its context or its place in the device's list is left";
            EXPECT_EQ(after.OpenFiles, before.OpenFiles);
            if (!CountdownFailed || testing::Test::HasFailure())
                break;
        }
        EXPECT_GT(point, 0);
        std::printf("[ measured ] %ld failure points in %s\n", point, closing ? "a close" : "an open");
    }
}

// Under an address-space limit, a block of a program's memory that the room
// the limit leaves now has no place for beside what the service keeps for its
// own and the driver's work is that program's want of memory: the read is
// refused before the block is mapped, the service serves on, and the same
// read is queued once the limit is lifted.
TEST_F(DriverServiceTest, ABlockTheLimitHasNoRoomForIsRefusedUnmapped)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves; the optimised "
                    "build runs this";
#endif
    RawProgram filterConnection(path_);
    RawProgram pinConnection(path_);
    const OpenedFile pin = OpenMidiCapture(filterConnection, pinConnection);
    ASSERT_NE(pin.Key, 0u);
    const std::string name = "zq-service-test-room-" + std::to_string(::getpid());
    UniqueFd block(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    constexpr uint64_t Base = 0x7E0000000000ull;
    constexpr uint32_t Length = 64u << 20;
    ASSERT_EQ(::ftruncate(block.Get(), Length), 0);
    ASSERT_EQ(::fcntl(block.Get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const auto mapped = [&] {
        std::ifstream maps("/proc/self/maps");
        size_t count = 0;
        for (std::string line; std::getline(maps, line);)
            count += line.find("/memfd:" + name) != std::string::npos ? 1 : 0;
        return count;
    };
    const auto read = [&] {
        return pinConnection.Reply(ReadStream(pin.Handle, Base), {}, [&](const MemoryQuestionMessage&) {
            pinConnection.Socket().Send(EncodeFrame(MemoryAnswerMessage{STATUS_SUCCESS, 1, Base, Length}),
                                        block.Get());
        });
    };
    const StatisticsReplyMessage before = Statistics();
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &original), 0);
    // Room for the block, not for the block and what the service keeps.
    const uint64_t inUse = Platform::AddressSpaceMapped().value_or(0);
    const rlimit limited{inUse + Length + KeptAddressSpace / 2, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    const ReplyMessage refused = read();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &original), 0);
    EXPECT_EQ(refused.Status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(mapped(), 0u);
    EXPECT_EQ(Statistics().Pool, before.Pool) << "a lock's MDL or the request's IRP is left";
    EXPECT_EQ(read().Status, STATUS_PENDING) << "the connection serves on";
    EXPECT_EQ(mapped(), 1u);
}

// The same for the ASIO stream's events, which the driver references under
// its own routine, each a question to the program: memory that runs out at
// any step of the service's answer refuses the request, no event referenced
// or descriptor kept, and the service serves on.
TEST_F(DriverServiceTest, AnEventReferenceThatFindsNoMemoryAtAnyStepLeavesNothingBehind)
{
    auto failAt = std::make_shared<std::atomic<long>>(-1);
    Restart({}, {}, CountdownOnRequest(failAt));
    RawProgram program(path_);
    RawAsioStream stream(program, OpenControlFilter(program));
    ASSERT_EQ(stream.MapBuffers(2), STATUS_SUCCESS);
    const StatisticsReplyMessage before = Statistics();
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 1; }));
    const size_t descriptors = Descriptors();
    long point = 0;
    for (;; ++point) {
        SCOPED_TRACE("allocation " + std::to_string(point) + " of the request finds no memory");
        CountdownFailed = false;
        *failAt = point;
        const NTSTATUS status = stream.SetEvents();
        ++CountdownRound;
        if (!CountdownFailed) {
            EXPECT_EQ(status, STATUS_SUCCESS) << "the request made with memory";
            break;
        }
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
        const StatisticsReplyMessage after = Statistics();
        EXPECT_EQ(after.ObjectReferences, before.ObjectReferences);
        EXPECT_EQ(after.Pool, before.Pool);
        EXPECT_TRUE(Eventually([&] { return Descriptors() == descriptors; }))
            << Descriptors() << " descriptors, " << descriptors << " before: an event's is kept";
        if (testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(point, 3);
    std::printf("[ measured ] %ld failure points in setting the ASIO stream's two events\n", point);
    EXPECT_EQ(stream.Start(), STATUS_SUCCESS);
    EXPECT_TRUE(stream.WaitForHalf(10000)) << "no half was signalled";
    EXPECT_EQ(stream.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(stream.ReleaseBuffers(), STATUS_SUCCESS);
}

// A request the driver keeps pending is not cut by the program's answer
// limit: the service still answers, so the request waits on.
TEST_F(DriverServiceTest, APendingRequestOutlastsTheAnswerLimit)
{
    ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
    // Long enough for the question whether the service answers to be
    // answered on a busy machine under the thread sanitizer.
    constexpr int LimitMs = 400;
    SetServiceAnswerLimit(LimitMs);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HANDLE handle = OpenServiceFile(ControlFilterPath(), false, &status);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << std::hex << status;
    const auto asio = [&](ULONG id, ULONG flags) {
        KSPROPERTY property{KSPROPSETID_AsioStream, id, flags};
        std::vector<uint8_t> data(24);
        DWORD returned = 0;
        return DeviceIoControl(handle, IOCTL_KS_PROPERTY, &property, sizeof property, data.data(),
                               static_cast<DWORD>(data.size()), &returned, nullptr)
                   ? STATUS_SUCCESS
                   : Platform::Win32::LastDeviceStatus();
    };
    std::future<NTSTATUS> waiting =
        std::async(std::launch::async, [&] { return asio(KSPROPERTY_ASIO_WAIT, KSPROPERTY_TYPE_GET); });
    // Answer limits pass while the request waits in the driver.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(5 * LimitMs / 2)), std::future_status::timeout);
    while (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        ASSERT_EQ(asio(KSPROPERTY_ASIO_WAIT_RELEASE, KSPROPERTY_TYPE_SET), STATUS_SUCCESS);
    EXPECT_EQ(waiting.get(), STATUS_SUCCESS);
    CloseHandle(handle);
    SetServiceAnswerLimit(5000);
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
}

// A program that queued stream requests on a pin, as the kernel-streaming
// client does, had the service make an event of its own to wait for them:
// the next program's events still reach the driver, and its ASIO stream
// starts as on a fresh service.
TEST_F(DriverServiceTest, AProgramsQueuedRequestsChangeNothingTheNextProgramFinds)
{
    auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    {
        RawProgram filterConnection(path_);
        RawProgram pinConnection(path_);
        const OpenedFile pin = OpenMidiCapture(filterConnection, pinConnection);
        ASSERT_NE(pin.Key, 0u);
        const ReplyMessage queued =
            pinConnection.Reply(ReadStream(pin.Handle, reinterpret_cast<uintptr_t>(memory)), {},
                                [&](const MemoryQuestionMessage& question) { AnswerMemory(pinConnection, question); });
        ASSERT_EQ(queued.Status, STATUS_PENDING);
    }
    WaitForQuietService();
    VirtualFree(memory, 0, MEM_RELEASE);
    for (int host = 0; host < 2; ++host) {
        SCOPED_TRACE(host);
        RawProgram program(path_);
        RawAsioStream stream(program, OpenControlFilter(program));
        ASSERT_EQ(stream.MapBuffers(2), STATUS_SUCCESS);
        ASSERT_EQ(stream.SetEvents(), STATUS_SUCCESS);
        ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
        EXPECT_TRUE(stream.WaitForHalf(10000)) << "no half was signalled";
        EXPECT_EQ(stream.Stop(), STATUS_SUCCESS);
        EXPECT_EQ(stream.ReleaseBuffers(), STATUS_SUCCESS);
    }
}

// A program whose threads (or children) attach connections to its files,
// leave requests waiting in the driver on them (reads queued on its stopped
// pin, waits for a buffer on its control filter) and hang up: each request
// is cancelled with its connection, whose thread and descriptor go, while
// the program keeps its files; the pin's own connection, hanging up the same
// way, takes its read and its pin with it.
TEST_F(DriverServiceTest, ConnectionsThatHangUpWhileTheirRequestsWaitTakeThemAlong)
{
    RawProgram filterConnection(path_);
    auto pinConnection = std::make_unique<RawProgram>(path_);
    const OpenedFile pin = OpenMidiCapture(filterConnection, *pinConnection);
    ASSERT_NE(pin.Key, 0u);
    RawProgram controlConnection(path_);
    const OpenedFile control = Opened(controlConnection.Reply(OpenMessage{ControlFilterPath()}));
    ASSERT_NE(control.Key, 0u);
    auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    const auto queueRead = [&](RawProgram& program, size_t index) {
        std::optional<ServiceMessage> answer =
            program.Ask(ReadStream(pin.Handle, reinterpret_cast<uintptr_t>(memory + 64 * index)), {},
                        [&](const MemoryQuestionMessage& question) { AnswerMemory(program, question); });
        return answer && std::holds_alternative<ReplyMessage>(*answer) ? std::get<ReplyMessage>(*answer).Status
                                                                       : STATUS_UNSUCCESSFUL;
    };
    ControlMessage wait = Property(KSPROPSETID_AsioStream, control.Handle, KSPROPERTY_ASIO_WAIT, KSPROPERTY_TYPE_GET,
                                   std::vector<uint8_t>(24));
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 3 && ServingThreads() == 3; }));
    const size_t threads = ServingThreads();
    const size_t descriptors = Descriptors();

    constexpr size_t Reads = 10;
    constexpr size_t Waits = 10;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<RawProgram>> lanes;
        for (size_t i = 0; i < Reads; ++i) {
            lanes.push_back(std::make_unique<RawProgram>(path_));
            ASSERT_EQ(lanes.back()->Reply(AttachMessage{pin.Handle, pin.Key}).Status, STATUS_SUCCESS);
            ASSERT_EQ(queueRead(*lanes.back(), i), STATUS_PENDING) << i;
        }
        for (size_t i = 0; i < Waits; ++i) {
            lanes.push_back(std::make_unique<RawProgram>(path_));
            ASSERT_EQ(lanes.back()->Reply(AttachMessage{control.Handle, control.Key}).Status, STATUS_SUCCESS);
            ASSERT_TRUE(lanes.back()->Socket().Send(EncodeFrame(wait)));
        }
        ASSERT_TRUE(Eventually([&] { return Platform::Ks::PendingRequestCount() == Waits; }))
            << Platform::Ks::PendingRequestCount() << " waits in the driver";
        EXPECT_EQ(service_->ConnectionCount(), 3 + Reads + Waits);
        EXPECT_EQ(ServingThreads(), threads + Reads + Waits);
        lanes.clear();
        EXPECT_TRUE(Eventually([&] {
            return service_->ConnectionCount() == 3 && ServingThreads() == threads && Descriptors() == descriptors &&
                   Platform::Ks::PendingRequestCount() == 0;
        })) << service_->ConnectionCount() << " connections, " << ServingThreads() << " threads serving them, "
            << Descriptors() << " descriptors of " << descriptors << ", " << Platform::Ks::PendingRequestCount()
            << " waits in the driver";
    }
    // The program still has its files.
    ASSERT_EQ(queueRead(*pinConnection, 0), STATUS_PENDING);
    pinConnection.reset();
    EXPECT_TRUE(Eventually([&] { return service_->ConnectionCount() == 2; }));
    EXPECT_EQ(Statistics().OpenFiles, baseline_.OpenFiles + 2) << "the pin outlived its connection";
    VirtualFree(memory, 0, MEM_RELEASE);
}

// A program's child, in a group of its own, connects and hands the
// connection to the program, which attaches it to its pin and queues a read
// on it: the program then holds more than its share, and the look that
// follows a refusal ends that newest connection. Its read is cancelled first
// and the program hears of the end only once the driver is done with its
// memory: nothing is written there after the program was told the request
// failed, and the connection's thread goes with it.
TEST_F(DriverServiceTest, AConnectionEndedWhileItsRequestWaitsIsToldOnceTheDriverIsDoneWithIt)
{
    Restart({.Connections = 8, .ConnectionsPerProgram = 2, .ReservedConnections = 0, .NewProgramConnections = 1,
             .HolderLookEveryMs = 0, .HolderLookBudgetMs = LookBudgetMs});
    RawProgram filterConnection(path_);
    RawProgram pinConnection(path_);
    const OpenedFile pin = OpenMidiCapture(filterConnection, pinConnection);
    ASSERT_NE(pin.Key, 0u);

    // The child connects and passes the socket on.
    ChildsConnection passed = ConnectAsAnotherProgram();
    MessageSocket& lane = passed.Socket;
    ASSERT_TRUE(lane.IsOpen()) << "no connection came from the child";
    std::optional<ServiceMessage> welcome = SayHello(lane);
    ASSERT_TRUE(welcome && std::holds_alternative<WelcomeMessage>(*welcome));
    ASSERT_TRUE(passed.Reap());

    // The read waits in the driver over a block of the program's memory.
    const std::string name = "zq-service-test-ended-" + std::to_string(::getpid());
    UniqueFd block(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    constexpr uint64_t Base = 0x7E0000000000ull;
    constexpr uint32_t Length = 4096;
    ASSERT_EQ(::ftruncate(block.Get(), Length), 0);
    ASSERT_EQ(::fcntl(block.Get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const auto mapped = [&] {
        std::ifstream maps("/proc/self/maps");
        size_t count = 0;
        for (std::string line; std::getline(maps, line);)
            count += line.find("/memfd:" + name) != std::string::npos ? 1 : 0;
        return count;
    };
    const auto ask = [&](const ClientMessage& request) {
        ReceivedFrame frame;
        EXPECT_TRUE(lane.Send(EncodeFrame(request)));
        for (;;) {
            if (lane.Receive(frame, 10000) != ReceiveResult::Frame)
                return ReplyMessage{STATUS_UNSUCCESSFUL, 0, {}};
            const std::optional<ServiceMessage> message = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
            if (message && std::holds_alternative<MemoryQuestionMessage>(*message)) {
                lane.Send(EncodeFrame(MemoryAnswerMessage{STATUS_SUCCESS, 1, Base, Length}), block.Get());
                continue;
            }
            if (!message || !std::holds_alternative<ReplyMessage>(*message))
                return ReplyMessage{STATUS_UNSUCCESSFUL, 0, {}};
            return std::get<ReplyMessage>(*message);
        }
    };
    ASSERT_EQ(ask(AttachMessage{pin.Handle, pin.Key}).Status, STATUS_SUCCESS);
    ASSERT_EQ(ask(ReadStream(pin.Handle, Base)).Status, STATUS_PENDING);
    ASSERT_EQ(mapped(), 1u);
    ASSERT_EQ(service_->ConnectionCount(), 3u);

    // A new connection of the program is turned away; the look that follows
    // finds it holding three connections, one past its share.
    const uint64_t looks = service_->HolderLooks();
    ExpectTurnedAway();
    ASSERT_TRUE(Eventually([&] { return service_->HolderLooks() > looks; }));
    ReceivedFrame end;
    ASSERT_EQ(lane.Receive(end, 10000), ReceiveResult::Closed) << "the connection was not ended";
    EXPECT_EQ(mapped(), 0u) << "the program heard the end while the driver still held its memory";
    EXPECT_EQ(service_->EndedPastShare(), 1u);
    EXPECT_TRUE(Eventually([&] { return service_->ConnectionCount() == 2 && ServingThreads() == 2; }))
        << service_->ConnectionCount() << " connections, " << ServingThreads() << " threads serving them";
}

// As above, but the service ends the connection while its read is still
// being made: its headers' pages are being locked, each a question to the
// program, which answers late. The program is asked nothing more once the
// end is wanted, and the request fails at once: the connection's thread and
// descriptors go with it.
TEST_F(DriverServiceTest, AConnectionEndedWhileItsPagesAreLockedIsAskedNothingMore)
{
    Restart({.Connections = 3, .ConnectionsPerProgram = 2, .ReservedConnections = 0, .NewProgramConnections = 1,
             .HolderLookEveryMs = 0, .HolderLookBudgetMs = LookBudgetMs});
    RawProgram filterConnection(path_);
    RawProgram pinConnection(path_);
    const OpenedFile pin = OpenMidiCapture(filterConnection, pinConnection);
    ASSERT_NE(pin.Key, 0u);
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 2 && ServingThreads() == 2; }));
    const size_t descriptors = Descriptors();

    // A child in a group of its own connects and passes the socket on, as above.
    ChildsConnection passed = ConnectAsAnotherProgram();
    MessageSocket& lane = passed.Socket;
    ASSERT_TRUE(lane.IsOpen()) << "no connection came from the child";
    std::optional<ServiceMessage> welcome = SayHello(lane);
    ASSERT_TRUE(welcome && std::holds_alternative<WelcomeMessage>(*welcome));
    ASSERT_TRUE(passed.Reap());

    const std::string name = "zq-service-test-locking-" + std::to_string(::getpid());
    UniqueFd block(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    constexpr uint64_t Base = 0x7E0000000000ull;
    constexpr uint32_t Length = 8192;
    ASSERT_EQ(::ftruncate(block.Get(), Length), 0);
    ASSERT_EQ(::fcntl(block.Get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const auto next = [&] {
        ReceivedFrame frame;
        if (lane.Receive(frame, 10000) != ReceiveResult::Frame)
            return std::optional<ServiceMessage>();
        return DecodeServiceMessage(frame.Header.Kind, frame.Payload);
    };
    ASSERT_TRUE(lane.Send(EncodeFrame(AttachMessage{pin.Handle, pin.Key})));
    std::optional<ServiceMessage> attached = next();
    ASSERT_TRUE(attached && std::holds_alternative<ReplyMessage>(*attached));
    ASSERT_EQ(std::get<ReplyMessage>(*attached).Status, STATUS_SUCCESS);

    // A read of 64 headers; the first question waits for its answer.
    ASSERT_TRUE(lane.Send(EncodeFrame(ReadStream(pin.Handle, Base, true, 64))));
    std::optional<ServiceMessage> question = next();
    ASSERT_TRUE(question && std::holds_alternative<MemoryQuestionMessage>(*question));
    ASSERT_EQ(ServingThreads(), 3u);

    // A new connection of the program is turned away; the look that follows
    // finds it one past its share and ends the newest, whose pages are
    // being locked.
    const uint64_t looks = service_->HolderLooks();
    ExpectTurnedAway();
    ASSERT_TRUE(Eventually([&] { return service_->HolderLooks() > looks; }));
    ASSERT_EQ(service_->EndedPastShare(), 1u);

    // The answer comes late, after the end: nothing more is asked.
    lane.Send(EncodeFrame(MemoryAnswerMessage{STATUS_SUCCESS, 1, Base, Length}), block.Get());
    ReceivedFrame end;
    const ReceiveResult result = lane.Receive(end, 10000);
    if (result == ReceiveResult::Frame) {
        const std::optional<ServiceMessage> more = DecodeServiceMessage(end.Header.Kind, end.Payload);
        ADD_FAILURE() << "the service went on asking a connection it ended"
                      << (more && std::holds_alternative<MemoryQuestionMessage>(*more) ? " (a memory question)" : "");
    } else {
        EXPECT_EQ(result, ReceiveResult::Closed) << "the connection was not ended";
    }
    EXPECT_TRUE(Eventually([&] { return service_->ConnectionCount() == 2 && ServingThreads() == 2; }))
        << service_->ConnectionCount() << " connections, " << ServingThreads() << " threads serving them";
    // Beside the lane and its block, the look keeps the folder of processes open.
    EXPECT_TRUE(Eventually([&] { return Descriptors() == descriptors + 3; }))
        << Descriptors() << " descriptors, " << descriptors << " before the lane, its block and the look";
    EXPECT_EQ(Platform::Ks::PendingRequestCount(), 0u);
}


// A connection the service ended takes one of the service's places until
// its thread is gone, whatever holds that thread (here the request it was
// handling): a newcomer of another program is turned away meanwhile, so the
// service's threads and descriptors never pass what its places allow, and
// is taken once the thread went.
TEST_F(DriverServiceTest, AnEndedConnectionKeepsItsPlaceInTheServiceTillItsThreadIsGone)
{
    auto hold = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    Restart({.Connections = 3, .ConnectionsPerProgram = 2, .ReservedConnections = 0, .NewProgramConnections = 1,
             .HolderLookEveryMs = 0, .HolderLookBudgetMs = LookBudgetMs},
            {}, [hold, held, released] {
                if (hold->exchange(false)) {
                    held->set_value();
                    released.wait();
                }
            });
    RawProgram first(path_);
    RawProgram second(path_);
    ASSERT_TRUE(first.Ask(StatisticsMessage{}));
    ChildsConnection passed = ConnectAsAnotherProgram();
    MessageSocket& lane = passed.Socket;
    ASSERT_TRUE(lane.IsOpen()) << "no connection came from the child";
    std::optional<ServiceMessage> welcome = SayHello(lane);
    ASSERT_TRUE(welcome && std::holds_alternative<WelcomeMessage>(*welcome));
    ASSERT_TRUE(passed.Reap());
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 3 && ServingThreads() == 3; }));

    // The lane's request holds its thread; the look that follows a refusal
    // ends the lane, one past this program's share.
    *hold = true;
    ASSERT_TRUE(lane.Send(EncodeFrame(StatisticsMessage{})));
    ASSERT_EQ(held->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const uint64_t looks = service_->HolderLooks();
    ExpectTurnedAway();
    ASSERT_TRUE(Eventually([&] { return service_->HolderLooks() > looks; }));
    ASSERT_EQ(service_->EndedPastShare(), 1u);

    // Another program's newcomer finds no place while the lane's thread lives.
    ChildsConnection newcomer = ConnectAsAnotherProgram();
    ASSERT_TRUE(newcomer.Socket.IsOpen());
    std::optional<ServiceMessage> answer = SayHello(newcomer.Socket);
    ASSERT_TRUE(newcomer.Reap());
    EXPECT_TRUE(answer && std::holds_alternative<ReplyMessage>(*answer) &&
                std::get<ReplyMessage>(*answer).Status == STATUS_INSUFFICIENT_RESOURCES)
        << "a newcomer was taken while an ended connection's thread still served";
    EXPECT_EQ(ServingThreads(), 3u);

    // Once the thread went, the place is free.
    release->set_value();
    ReceivedFrame end;
    EXPECT_EQ(lane.Receive(end, 10000), ReceiveResult::Closed);
    ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 2 && ServingThreads() == 2; }));
    ChildsConnection later = ConnectAsAnotherProgram();
    ASSERT_TRUE(later.Socket.IsOpen());
    answer = SayHello(later.Socket);
    ASSERT_TRUE(later.Reap());
    EXPECT_TRUE(answer && std::holds_alternative<WelcomeMessage>(*answer));
}


// A program the service turns away for want of memory hears that reason,
// however short the memory is: the refusal was encoded before the service
// served and goes first, and the line the log says of it needs no memory.
// The service serves the next program once memory is back.
TEST_F(DriverServiceTest, AProgramTurnedAwayForWantOfMemoryIsToldSo)
{
    auto armed = std::make_shared<std::atomic<bool>>(true);
    // Memory runs out on the accepting thread as it takes the first
    // connection, and is back when it takes the next.
    Restart({}, {}, {}, [armed] {
        if (std::exchange(AllocationsFailHere, false))
            return;
        if (armed->exchange(false)) {
            AllocationsFailHere = true;
            throw std::bad_alloc();
        }
    });
    ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
    testing::internal::CaptureStderr();
    const NTSTATUS refused = CheckService();
    const NTSTATUS served = CheckService();
    const std::string said = testing::internal::GetCapturedStderr();
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
    EXPECT_EQ(refused, STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_NE(ServiceFailureText(refused), nullptr);
    EXPECT_NE(std::string(ServiceFailureText(refused)).find("no memory left for another connection"),
              std::string::npos)
        << ServiceFailureText(refused);
    EXPECT_EQ(served, STATUS_SUCCESS);
    EXPECT_EQ(service_->TurnedAway(), 1u);
    EXPECT_NE(said.find("turned away a program (process " + std::to_string(::getpid()) +
                        "): no memory left for its connection"),
              std::string::npos)
        << said;
}

// What a request holds is charged to its program as its frame comes, and
// given back however the request ends: answered, refused for want of
// memory, cancelled as its program hung up while it waited, with its
// connection (a request that does not decode), or ended by the driver while
// it waited (its pin closed).
TEST_F(DriverServiceTest, ARequestsChargeGoesBackHoweverItEnds)
{
    auto failNext = std::make_shared<std::atomic<bool>>(false);
    Restart({}, {}, [failNext] {
        if (failNext->exchange(false))
            throw std::bad_alloc();
    });
    RawProgram filterConnection(path_);
    RawProgram pinConnection(path_);
    const OpenedFile pin = OpenMidiCapture(filterConnection, pinConnection);
    ASSERT_NE(pin.Key, 0u);
    const uint32_t control = OpenControlFilter(filterConnection);
    auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    const ControlMessage rate = Property(control, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4));
    const ControlMessage read = ReadStream(pin.Handle, reinterpret_cast<uintptr_t>(memory));
    const auto givenBack = [&] { return Eventually([&] { return service_->RequestBytesHeld() == 0; }); };
    ASSERT_TRUE(givenBack());
    // A read on a connection attached to the pin, charged while it waits.
    const auto waitingRead = [&](RawProgram& lane) {
        ASSERT_EQ(lane.Reply(AttachMessage{pin.Handle, pin.Key}).Status, STATUS_SUCCESS);
        ASSERT_EQ(lane.Reply(read, {}, [&](const MemoryQuestionMessage& question) { AnswerMemory(lane, question); })
                      .Status,
                  STATUS_PENDING);
        // The requests before it are given back as their turns end, a moment after their answers.
        EXPECT_TRUE(Eventually([&] { return service_->RequestBytesHeld() == RequestBytes(PayloadLength(read)); }))
            << service_->RequestBytesHeld() << " bytes charged";
    };
    struct End {
        const char* Name;
        std::function<void()> Run;
    };
    const std::vector<End> ends{
        {"answered", [&] { EXPECT_EQ(filterConnection.Reply(rate).Status, STATUS_SUCCESS); }},
        {"refused for want of memory",
         [&] {
             *failNext = true;
             EXPECT_EQ(filterConnection.Reply(rate).Status, STATUS_INSUFFICIENT_RESOURCES);
         }},
        {"cancelled as its program hung up",
         [&] {
             RawProgram lane(path_);
             waitingRead(lane);
         }},
        {"with its connection",
         [&] {
             RawProgram lane(path_);
             std::vector<uint8_t> frame = EncodeFrame(ClientMessage{rate});
             frame[FrameHeaderSize + 8] ^= 0xFF; // a request block longer than the payload
             ASSERT_TRUE(lane.Socket().Send(frame));
             EXPECT_TRUE(lane.Ended());
         }},
        {"ended by the driver",
         [&] {
             RawProgram lane(path_);
             waitingRead(lane);
             EXPECT_EQ(pinConnection.Reply(CloseMessage{pin.Handle}).Status, STATUS_SUCCESS);
             ReceivedFrame answer;
             ASSERT_EQ(lane.Socket().Receive(answer, 10000), ReceiveResult::Frame);
             std::optional<ServiceMessage> reply = DecodeServiceMessage(answer.Header.Kind, answer.Payload);
             ASSERT_TRUE(reply && std::holds_alternative<ReplyMessage>(*reply));
             EXPECT_FALSE(NT_SUCCESS(std::get<ReplyMessage>(*reply).Status));
         }},
    };
    for (const End& end : ends) {
        SCOPED_TRACE(end.Name);
        end.Run();
        EXPECT_TRUE(givenBack()) << service_->RequestBytesHeld() << " bytes still charged";
    }
    VirtualFree(memory, 0, MEM_RELEASE);
}

// Under a limit, one program queues reads that carry the most data a
// request may, each on a connection of its own, and holds them: once its
// connections and requests hold what they leave beyond a new program's
// room, the next is refused for want of memory (the log names the limit),
// and another program is served its small requests. Before, nothing a
// waiting request held was counted, and one program's reads took the room
// kept for the driver's work.
TEST_F(DriverServiceTest, UnderALimitOneProgramsWaitingRequestsLeaveTheOthersTheirRoom)
{
    ToldRoom room;
    RawProgram filterConnection(path_);
    RawProgram pinConnection(path_);
    const OpenedFile pin = OpenMidiCapture(filterConnection, pinConnection);
    ASSERT_NE(pin.Key, 0u);
    auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    constexpr uint64_t Room = 32 * ConnectionStackBytes;
    room.Tell(Room);
    testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<RawProgram>> lanes;
    size_t reads = 0;
    bool refused = false;
    while (!refused && lanes.size() < 64) {
        auto& lane = *lanes.emplace_back(std::make_unique<RawProgram>(path_));
        NTSTATUS status = lane.Reply(AttachMessage{pin.Handle, pin.Key}).Status;
        if (status == STATUS_SUCCESS) {
            ControlMessage read = ReadStream(pin.Handle, reinterpret_cast<uintptr_t>(memory));
            read.In.assign(MaxDataLength, 0x5A);
            status = lane.Reply(read, {}, [&](const MemoryQuestionMessage& question) { AnswerMemory(lane, question); })
                         .Status;
        }
        reads += status == STATUS_PENDING ? 1 : 0;
        // Turned away (the refusal answers its first request), or its attach or read refused.
        refused = status == STATUS_INSUFFICIENT_RESOURCES;
        ASSERT_TRUE(status == STATUS_PENDING || refused) << std::hex << status;
    }
    EXPECT_TRUE(refused) << "the program was never refused";
    EXPECT_GE(reads, 2u) << "the program had no share";
    const uint64_t held = service_->RequestBytesHeld();
    EXPECT_LE(held + NewProgramRoom, Room - held) << "the program's requests hold more than they leave";

    // Another program (a process group of its own) is served its small requests.
    ChildsConnection other = ConnectAsAnotherProgram();
    ASSERT_TRUE(other.Socket.IsOpen());
    std::optional<ServiceMessage> welcome = SayHello(other.Socket);
    ASSERT_TRUE(welcome && std::holds_alternative<WelcomeMessage>(*welcome));
    ASSERT_TRUE(other.Reap());
    for (int i = 0; i < 3; ++i) {
        ReceivedFrame frame;
        ASSERT_TRUE(other.Socket.Send(EncodeFrame(StatisticsMessage{})));
        ASSERT_EQ(other.Socket.Receive(frame, 10000), ReceiveResult::Frame);
        EXPECT_EQ(frame.Header.Kind, MessageKind::StatisticsReply) << "request " << i << " of the other program";
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("): no memory left for it"), std::string::npos) << said;
    EXPECT_NE(said.find(" (the service's address space is limited to " + std::to_string(room.LimitMiB()) +
                        " MiB: " + std::to_string((KeptAddressSpace + Room) >> 20) +
                        " MiB are free, and the last 16 MiB are kept for the driver's work"),
              std::string::npos)
        << said;
    lanes.clear();
    EXPECT_TRUE(Eventually([&] { return service_->RequestBytesHeld() == 0; }));
    VirtualFree(memory, 0, MEM_RELEASE);
}

// A program that streams on three connections, taken while the room was
// plenty, is served its buffer switches and its other small requests once
// another has taken all but a new program's room: only the room kept bounds
// them. Its further connection waits for room, and a new program is served.
TEST_F(DriverServiceTest, AStreamingProgramIsServedItsSmallRequestsWhenAnotherTookTheRoom)
{
    ToldRoom room;
    room.Tell(64u << 20);
    RawProgram program(path_);
    const OpenedFile control = Opened(program.Reply(OpenMessage{ControlFilterPath()}));
    ASSERT_NE(control.Key, 0u);
    std::vector<std::unique_ptr<RawProgram>> threads;
    for (int i = 0; i < 2; ++i) {
        threads.push_back(std::make_unique<RawProgram>(path_));
        ASSERT_EQ(threads.back()->Reply(AttachMessage{control.Handle, control.Key}).Status, STATUS_SUCCESS);
    }
    RawAsioStream stream(program, control.Handle);
    ASSERT_EQ(stream.MapBuffers(2), STATUS_SUCCESS);
    ASSERT_EQ(stream.SetEvents(), STATUS_SUCCESS);
    ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
    room.Tell(NewProgramRoom);
    Platform::Win32::SharedEvent* const halves[] = {&stream.Event(0), &stream.Event(1)};
    for (int i = 0; i < 20; ++i) {
        const int half = Platform::Win32::SharedEvent::WaitMany(halves, false, 10000);
        ASSERT_GE(half, 0) << "switch " << i << ": no half was signalled";
        // A switch told late (a busy machine) may be refused by the driver as one of a half gone
        // by; never for want of memory.
        EXPECT_NE(program
                      .Reply(Property(KSPROPSETID_AsioStream, control.Handle, KSPROPERTY_ASIO_BUFFER_DONE,
                                      KSPROPERTY_TYPE_SET, Bytes(uint64_t(half), 4)))
                      .Status,
                  STATUS_INSUFFICIENT_RESOURCES)
            << "switch " << i;
        RawProgram& thread = *threads[size_t(i) % threads.size()];
        EXPECT_EQ(
            thread.Reply(Property(control.Handle, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4)))
                .Status,
            STATUS_SUCCESS)
            << "request " << i << " of another thread";
    }
    ExpectTurnedAway();
    ChildsConnection other = ConnectAsAnotherProgram();
    ASSERT_TRUE(other.Socket.IsOpen());
    std::optional<ServiceMessage> welcome = SayHello(other.Socket);
    ASSERT_TRUE(welcome && std::holds_alternative<WelcomeMessage>(*welcome)) << "a new program was turned away";
    ASSERT_TRUE(other.Reap());
    ReceivedFrame frame;
    ASSERT_TRUE(other.Socket.Send(EncodeFrame(StatisticsMessage{})));
    ASSERT_EQ(other.Socket.Receive(frame, 10000), ReceiveResult::Frame);
    EXPECT_EQ(frame.Header.Kind, MessageKind::StatisticsReply) << "a new program's small request";
    EXPECT_EQ(stream.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(stream.ReleaseBuffers(), STATUS_SUCCESS);
}

// Where the room the limit leaves cannot be read (/proc hidden), none is
// counted: programs are turned away and a request is refused, each saying
// the limit, and the log says once why; once it can be read again, the
// connection serves on and the next program is served. Before, what the service mapped read as nothing, and
// every connection was taken whatever the limit left.
TEST_F(DriverServiceTest, WhereTheRoomCannotBeReadNoneIsCountedAndTheLogSaysSoOnce)
{
    ToldRoom room;
    RawProgram program(path_);
    const uint32_t control = OpenControlFilter(program);
    room.Tell(std::nullopt);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        ExpectTurnedAway();
    // A request that carries a buffer larger than a socket holds: dropped unread into memory.
    EXPECT_EQ(program
                  .Reply(Property(control, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET,
                                  std::vector<uint8_t>(MaxDataLength)))
                  .Status,
              STATUS_INSUFFICIENT_RESOURCES);
    const std::string said = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = said.find("cannot be read (/proc/self/statm"); at != std::string::npos;
         at = said.find("cannot be read (/proc/self/statm", at + 1))
        ++lines;
    EXPECT_NE(said.find("the room the service's address-space limit of " + std::to_string(room.LimitMiB()) +
                        " MiB leaves cannot be read (/proc/self/statm: No such file or directory)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("no memory left for its connection (the service's address space is limited to " +
                        std::to_string(room.LimitMiB()) + " MiB, and the room it leaves cannot be read"),
              std::string::npos)
        << said;
    // Said once by itself, and in the turn-away's and the refusal's lines (one a second each).
    EXPECT_EQ(lines, 3u) << said;
    room.Tell(64u << 20);
    EXPECT_EQ(program.Reply(Property(control, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, Bytes(0, 4))).Status,
              STATUS_SUCCESS)
        << "the connection did not serve on";
    EXPECT_EQ(Statistics().Clients, 2u) << "the next program was not served";
}

} // namespace
