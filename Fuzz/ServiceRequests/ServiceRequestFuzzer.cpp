// The driver service's side of a program's request once its frames are decoded: the driver
// references the program's events and probes its memory, the service asks the program over its
// connection, and the program answers with any status, block and descriptor it likes. The
// answers are queued on the program's end before the driver asks, so each question is answered
// at once. The input is a list of steps (at most 16), each 12 bytes:
//   byte 0: bits 0-1 the step (0 an event reference, 1 and 2 a memory probe, 3 a device path
//           opened: the rest of the input up to a zero byte), bit 2 answers with the other
//           kind of message, bit 3 answers with a failure status, bits 4-7 the descriptor
//           passed (0 none, 1 an event's share end, 2 a sealed memfd, 3 an unsealed memfd,
//           4 an eventfd, 5 a pipe, 6 the previous memfd again, 7 a folder);
//   bytes 1-2: the probed range's offset in the program's space, 3-4 its length;
//   byte 5: the block's identity; bytes 6-7: the block's start before the range (signed);
//   bytes 8-10: the block's length; byte 11: the memfd's size in pages.
// Locked ranges stay locked until the input ends, so later answers meet blocks already mapped.
// Checks that what the driver maps lies inside the memfd (a write there past its end would
// end the fuzzer with SIGBUS), that a broken connection is asked nothing more, and that every
// block and event is let go at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/Service/ProgramObjects.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/SharedEvent.h"

using namespace Platform::DriverService;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr uint64_t kProgramSpace = 0x7f0000000000;
constexpr size_t kStepSize = 12;

UniqueFd Memfd(size_t pages, bool sealed)
{
    UniqueFd fd(memfd_create("ServiceRequestFuzzer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    Check(fd.Get() >= 0);
    Check(ftruncate(fd.Get(), static_cast<off_t>(pages * 4096)) == 0);
    if (sealed)
        Check(fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK) == 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallProgramObjectResolvers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int pair[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    ProgramConnection connection;
    connection.Socket = MessageSocket(UniqueFd(pair[0]));
    connection.Socket.SetTimeouts(ProgramAnswerTimeoutMs);
    MessageSocket program{UniqueFd(pair[1])};
    // The program's end never fills: the questions are read away after each step.
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    Platform::Win32::SharedEvent event(false, false);
    UniqueFd previous;
    std::vector<PMDL> locked;
    std::vector<PVOID> referenced;

    for (int step = 0; step < 16 && size >= kStepSize && !connection.Broken; ++step, data += kStepSize, size -= kStepSize) {
        const uint8_t kind = data[0] & 3;
        if (kind == 3) {
            const std::string path(reinterpret_cast<const char*>(data + 1),
                                   strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
            const HANDLE handle = Platform::Win32::OpenLocalDeviceFile(path.c_str(), (data[0] & 4) != 0);
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
            break;
        }
        const bool wrongKind = (data[0] & 4) != 0;
        const int32_t status = (data[0] & 8) != 0 ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
        const uint64_t offset = data[1] | data[2] << 8;
        const uint32_t length = data[3] | data[4] << 8;
        const uint64_t address = kProgramSpace + offset;
        const int16_t before = static_cast<int16_t>(data[6] | data[7] << 8);
        const uint64_t blockLength = data[8] | data[9] << 8 | uint64_t(data[10]) << 16;
        UniqueFd passed;
        switch (data[0] >> 4 & 7) {
        case 1: passed = UniqueFd(fcntl(event.ShareFd(), F_DUPFD_CLOEXEC, 0)); break;
        case 2: passed = Memfd(data[11], true); break;
        case 3: passed = Memfd(data[11], false); break;
        case 4: passed = UniqueFd(eventfd(0, EFD_CLOEXEC)); break;
        case 5: {
            int pipe[2];
            Check(pipe2(pipe, O_CLOEXEC) == 0);
            close(pipe[1]);
            passed = UniqueFd(pipe[0]);
            break;
        }
        case 6:
            if (previous)
                passed = UniqueFd(fcntl(previous.Get(), F_DUPFD_CLOEXEC, 0));
            break;
        case 7: passed = UniqueFd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); break;
        }
        const bool memory = kind != 0;
        const ClientMessage answer =
            memory != wrongKind
                ? ClientMessage{MemoryAnswerMessage{status, data[5], address - before, blockLength}}
                : ClientMessage{EventAnswerMessage{status}};
        Check(program.Send(EncodeFrame(answer), passed ? passed.Get() : -1));
        if ((data[0] >> 4 & 7) == 2 || (data[0] >> 4 & 7) == 3)
            previous = std::move(passed);

        ProgramRequestScope scope(connection);
        if (memory) {
            PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(address), length, FALSE, FALSE, nullptr);
            Check(mdl != nullptr);
            if (MmProbeAndLockPages(mdl, UserMode, IoWriteAccess) == STATUS_SUCCESS) {
                auto* mapped = static_cast<uint8_t*>(
                    MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, NormalPagePriority));
                Check(mapped != nullptr);
                // The driver writes the whole range: past the memfd's end this is SIGBUS.
                std::memset(mapped, 0x5A, length);
                locked.push_back(mdl);
            } else {
                IoFreeMdl(mdl);
            }
        } else {
            PVOID object = nullptr;
            if (NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(uintptr_t{data[5]} + 4), EVENT_MODIFY_STATE,
                                                     ExEventObjectType, UserMode, &object, nullptr))) {
                KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);
                KeClearEvent(static_cast<PKEVENT>(object));
                referenced.push_back(object);
            }
        }
        // The program reads the question away.
        ReceivedFrame question;
        while (program.Receive(question, 0) == ReceiveResult::Frame) {
        }
    }
    for (PMDL mdl : locked) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    for (PVOID object : referenced)
        ObDereferenceObject(object);
    Check(MappedProgramBlocks() == 0);
    Check(connection.HeldEvents->load() == 0);
    return 0;
}
