// The driver service with many handles open: what one handle costs the
// service in memory (against a connection that opened none, in the same
// run), how long closing 64 handles on each of N connections at once takes,
// and how long a stop takes with 128 connections of 64 handles open. The
// service and its driver run in this process; the programs are threads that
// speak the protocol on connections of their own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Service/DriverService.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"

using namespace Platform::DriverService;

namespace {

// Shared by all three benchmarks, so their figures compare: 16 connections make 16 * 64 = 1,024
// handles, 128 make 8,192.
constexpr size_t HandlesPerConnection = 64;

// The constructor gives up at the first step that fails and leaves ready_ false. Service()
// dereferences the optional unchecked, so callers test Ready() first.
class ServiceBench {
public:
    ServiceBench()
    {
        // The process id keeps the folders of two runs at the same time apart. Within one run the
        // name repeats, and the destructor clears the folder before the next benchmark makes it
        // again.
        folder_ = std::filesystem::temp_directory_path() / ("zq-bench-handles-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "driver.sock").string();
        if (!NT_SUCCESS(driver_.Start()))
            return;
        // Asked only once the driver has started; the first device listed is the one whose handles
        // are opened.
        const std::vector<std::string> devices = ControlCalls::ListDevices();
        if (devices.empty())
            return;
        control_ = devices.front();
        service_.emplace(path_);
        std::string error;
        ready_ = service_->Start(error);
    }
    ~ServiceBench()
    {
        // The service goes before the folder that holds its socket path is removed; left to member
        // destruction, it would still exist during remove_all.
        service_.reset();
        std::filesystem::remove_all(folder_);
    }
    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }
    const std::string& Control() const { return control_; }
    DriverService& Service() { return *service_; }

private:
    std::filesystem::path folder_;
    std::string path_;
    std::string control_;
    // Declared before service_, so it is destroyed after it and the driver outlasts the service.
    InProcessDriver driver_;
    std::optional<DriverService> service_;
    bool ready_ = false;
};

// One program's connection with its handles.
class Program {
public:
    // Connects and completes the handshake. Each step runs only if those before it succeeded, and
    // a failure stays in ok_, where the next Open or CloseAll reports it.
    explicit Program(const ServiceBench& bench) : socket_(ConnectTo(bench.Path()))
    {
        socket_.SetTimeouts(60000);
        ok_ = socket_.Send(EncodeFrame(HelloMessage{}));
        ReceivedFrame frame;
        // A welcome without a descriptor counts as a failure, since the rest of the conversation
        // runs over that descriptor.
        ok_ = ok_ && socket_.Receive(frame, 60000) == ReceiveResult::Frame && frame.Fd;
        const std::optional<ServiceMessage> welcome =
            ok_ ? DecodeServiceMessage(frame.Header.Kind, frame.Payload) : std::nullopt;
        ok_ = welcome && std::holds_alternative<WelcomeMessage>(*welcome);
        // Served over the socket the welcome brought.
        if (ok_)
            socket_.Replace(std::move(frame.Fd));
    }
    // Stops at the first refusal; handles opened until then stay in handles_ for CloseAll.
    bool Open(const std::string& path, size_t count)
    {
        for (size_t i = 0; i < count && ok_; ++i) {
            const std::optional<ReplyMessage> reply = Ask(OpenMessage{path});
            ok_ = reply && reply->Status == 0;
            if (ok_)
                handles_.push_back(reply->Value);
        }
        return ok_;
    }
    // One request and one reply per handle, so 64 handles take 64 round trips in sequence. A
    // failed close doesn't stop the others, but ok_ stays false from any earlier failure. The list
    // is emptied either way, so a second call sends nothing.
    bool CloseAll()
    {
        for (const uint32_t handle : handles_) {
            const std::optional<ReplyMessage> reply = Ask(CloseMessage{handle});
            ok_ = ok_ && reply && reply->Status == 0;
        }
        handles_.clear();
        return ok_;
    }
    // The service answers a statistics question: the connection is served.
    bool Served() { return socket_.Send(EncodeFrame(StatisticsMessage{})) && Receive().has_value(); }

private:
    // Takes the next message as the answer: nothing is matched to the request, and a message of
    // another kind counts as a failure rather than being skipped. Requests on one connection must
    // therefore not overlap.
    std::optional<ReplyMessage> Ask(const ClientMessage& request)
    {
        if (!socket_.Send(EncodeFrame(request)))
            return std::nullopt;
        std::optional<ServiceMessage> message = Receive();
        if (!message || !std::holds_alternative<ReplyMessage>(*message))
            return std::nullopt;
        return std::get<ReplyMessage>(*message);
    }
    // Empty for anything but a whole frame within 60 seconds, and for a frame that does not
    // decode.
    std::optional<ServiceMessage> Receive()
    {
        ReceivedFrame frame;
        if (socket_.Receive(frame, 60000) != ReceiveResult::Frame)
            return std::nullopt;
        return DecodeServiceMessage(frame.Header.Kind, frame.Payload);
    }

    MessageSocket socket_;
    std::vector<uint32_t> handles_;
    bool ok_ = false;
};

// Covers the whole process, so the programs' own allocations, such as their lists of handles, are
// counted along with the service's.
size_t HeapInUse() { return mallinfo2().uordblks; }

// Bytes of the service's heap per open handle, against a connection that
// opened none.
void HandleMemory(benchmark::State& state)
{
    ServiceBench bench;
    if (!bench.Ready())
        return state.SkipWithError("the service did not start");
    constexpr size_t Connections = 16;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Program>> programs;
        // Read after the service started, so its idle cost is not charged to the connections.
        const size_t empty = HeapInUse();
        for (size_t i = 0; i < Connections; ++i) {
            programs.push_back(std::make_unique<Program>(bench));
            // Waiting for an answer makes sure the service has taken up the connection before the
            // heap is read; otherwise part of its cost could land in the handles' share.
            if (!programs.back()->Served())
                return state.SkipWithError("a connection was not served");
        }
        const size_t connected = HeapInUse();
        for (auto& program : programs)
            if (!program->Open(bench.Control(), HandlesPerConnection))
                return state.SkipWithError("a handle did not open");
        const size_t opened = HeapInUse();
        // For example, a growth of 1,048,576 bytes over 16 * 64 = 1,024 handles gives 1,024 bytes
        // per handle.
        state.counters["BytesPerHandle"] =
            double(opened - connected) / double(Connections * HandlesPerConnection);
        state.counters["BytesPerConnection"] = double(connected - empty) / double(Connections);
        for (auto& program : programs)
            program->CloseAll();
    }
}
BENCHMARK(HandleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// N connections of 64 handles each close them all at once: the time until
// the last close was answered.
void CloseAtOnce(benchmark::State& state)
{
    ServiceBench bench;
    if (!bench.Ready())
        return state.SkipWithError("the service did not start");
    const auto connections = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<Program>> programs;
        for (size_t i = 0; i < connections; ++i) {
            programs.push_back(std::make_unique<Program>(bench));
            if (!programs.back()->Open(bench.Control(), HandlesPerConnection))
                return state.SkipWithError("a handle did not open");
        }
        // Holds the closers back until the clock has been read, so that creating up to 128 threads
        // is not timed.
        std::atomic<bool> go{false};
        std::atomic<bool> failed{false};
        std::vector<std::thread> closers;
        for (auto& program : programs)
            closers.emplace_back([&, p = program.get()] {
                while (!go.load())
                    std::this_thread::yield();
                // Each thread has a Program to itself, which needs no lock; only the two flags are
                // shared.
                if (!p->CloseAll())
                    failed = true;
            });
        const auto began = std::chrono::steady_clock::now();
        go = true;
        // The joins end with the slowest closer, so the time is that of the last connection to
        // finish, not an average.
        for (std::thread& closer : closers)
            closer.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (failed)
            return state.SkipWithError("a close failed");
    }
}
// With manual time only the span given to SetIterationTime is reported; connecting and opening the
// handles stay out.
BENCHMARK(CloseAtOnce)->Arg(4)->Arg(16)->Arg(128)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The service stops with 128 connections of 64 handles each open.
void StopWithHandlesOpen(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Made anew in each iteration, because the measured step stops the service.
        ServiceBench bench;
        if (!bench.Ready())
            return state.SkipWithError("the service did not start");
        // Declared after bench and so destroyed before it; the programs keep their connections and
        // handles open throughout Stop.
        std::vector<std::unique_ptr<Program>> programs;
        for (size_t i = 0; i < 128; ++i) {
            programs.push_back(std::make_unique<Program>(bench));
            if (!programs.back()->Open(bench.Control(), HandlesPerConnection))
                return state.SkipWithError("a handle did not open");
        }
        const auto began = std::chrono::steady_clock::now();
        // Only this call lies between the clock readings; tearing down the programs and the driver
        // comes after.
        bench.Service().Stop();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        state.ResumeTiming();
    }
}
BENCHMARK(StopWithHandlesOpen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
