/*
 * Checks where debug text goes in each of the three output modes: the debugger, UDP datagrams or
 * standard error. Tests write through the narrow and wide streams and compare what arrives at the
 * far end: a capture of debugger calls, a local UDP socket, or captured stderr. The capture or
 * listener has to exist before the text is written, and the listener's port is passed to the
 * output as its target. In datagram mode three banner datagrams come ahead of the first line, so a
 * first read there asks for four.
 */
#include "Device/ZIRurivarov/System/DebugOutput.h"

#include "Platform/Win32/Debug/DebuggerOutput.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using HY::DebugOutput;

namespace {

// A UDP socket on an ephemeral port that collects datagrams; receiving gives up after a few
// seconds of real time so that a missing datagram fails the test instead of hanging it.
class DatagramListener {
public:
    // Binding to port 0 lets the system pick a free port; getsockname then reads back which one,
    // so tests can run side by side without a fixed number.
    explicit DatagramListener(in_addr_t address)
    {
        socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The INADDR_ constants are in host byte order, hence the conversion here.
        local.sin_addr.s_addr = htonl(address);
        local.sin_port = 0;
        bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        timeval limit{5, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~DatagramListener() { close(socket_); }

    int32_t Port() const { return port_; }
    // A timeout or error yields the text "(nothing)", which shows up in the failed comparison. One
    // call takes one datagram, so the result also shows where the sender split its text.
    std::string Receive()
    {
        char buffer[4096];
        const ssize_t size = recv(socket_, buffer, sizeof buffer, 0);
        return size < 0 ? std::string("(nothing)") : std::string(buffer, static_cast<size_t>(size));
    }
    // Keeps arrival order and always returns count entries, so callers may index the result even
    // when datagrams are missing; each missing one costs the full timeout.
    std::vector<std::string> Receive(size_t count)
    {
        std::vector<std::string> datagrams;
        for (size_t i = 0; i < count; ++i)
            datagrams.push_back(Receive());
        return datagrams;
    }

private:
    int socket_ = -1;
    int32_t port_ = 0;
};

std::vector<std::string> Banner(const std::string& address)
{
    return {"*** APPLICATION Launched on ", address, "***\n"};
}

TEST(DebugOutputTest, DebuggerModeOneCallPerFlushedLine)
{
    Platform::Win32::DebuggerCallCapture capture;
    DebugOutput output;
    EXPECT_EQ(output.GetMode(), DebugOutput::Mode::Debugger);
    output.Narrow() << "abc" << std::flush;
    output.Wide() << u"abc" << std::flush;
    output.Narrow() << "line" << 42 << std::endl;
    // The text and the number written before one flush arrive as a single call, and std::endl adds
    // its newline to that same call.
    EXPECT_EQ(capture.NarrowCalls(), (std::vector<std::string>{"abc", "line42\n"}));
    EXPECT_EQ(capture.WideCalls(), (std::vector<std::u16string>{u"abc"}));
}

TEST(DebugOutputTest, StringsAreCutIntoLinesOf1023Characters)
{
    // Declared outside the inner block so that it outlives the output, whose destruction emits the
    // last line.
    Platform::Win32::DebuggerCallCapture capture;
    {
        DebugOutput output;
        output.Narrow() << std::string(2500, 'n') << std::flush;
        output.Wide() << std::u16string(1023, u'w') << u"x" << std::flush;
        // Single characters grow the line without a limit.
        for (int i = 0; i < 1500; ++i)
            output.Narrow().put('c');
        output.Narrow() << std::flush;
        output.Narrow() << "left over"; // emitted when the stream goes
    }
    const auto narrow = capture.NarrowCalls();
    // 2500 characters give 1023 + 1023 + 454, then come the 1500 single characters in one piece
    // and the leftover text: five calls.
    ASSERT_EQ(narrow.size(), 5u);
    EXPECT_EQ(narrow[0].size(), 1023u);
    EXPECT_EQ(narrow[1].size(), 1023u);
    EXPECT_EQ(narrow[2].size(), 454u);
    EXPECT_EQ(narrow[3], std::string(1500, 'c'));
    EXPECT_EQ(narrow[4], "left over");
    EXPECT_EQ(capture.WideCalls(), (std::vector<std::u16string>{std::u16string(1023, u'w'), u"x"}));
}

TEST(DebugOutputTest, DatagramsReachTheLoopbackListener)
{
    DatagramListener listener(INADDR_LOOPBACK);
    DebugOutput output;
    output.SetDatagramTarget(listener.Port(), "127.0.0.1");
    EXPECT_EQ(output.GetMode(), DebugOutput::Mode::Datagrams);

    output.Narrow() << "first line" << std::endl;
    auto expected = Banner("127.0.0.1");
    expected.push_back("first line\n");
    EXPECT_EQ(listener.Receive(4), expected);

    output.Narrow() << std::flush;                            // an empty line sends nothing
    output.Wide() << u"gr\u00fc\u00df" << std::flush;         // wide text as UTF-8
    // Had the empty flush sent a datagram, it would be read here in place of the wide text.
    EXPECT_EQ(listener.Receive(), "gr\xC3\xBC\xC3\x9F");
    output.Narrow() << std::string(1100, 'z') << std::flush;
    EXPECT_EQ(listener.Receive(2), (std::vector<std::string>{std::string(1023, 'z'), std::string(77, 'z')}));
    // Still one setup after all the lines above: the socket is kept between flushes.
    EXPECT_EQ(output.SocketSetupCount(), 1u);
}

TEST(DebugOutputTest, CommandLineOptions)
{
    struct Case {
        const char* commandLine;
        DebugOutput::Mode mode;
    };
    const Case cases[] = {
        {"ZQ5100", DebugOutput::Mode::Debugger},
        {"ZQ5100 -DEBUG_CONSOLE:5", DebugOutput::Mode::Debugger},     // a port needs two digits
        {"ZQ5100 -DEBUG_CONSOLE:5:host", DebugOutput::Mode::Debugger},
        {"ZQ5100 -DEBUG_CONSOLE:00", DebugOutput::Mode::Debugger},    // port 0 sends nothing
        {"ZQ5100 -DEBUG_CONSOLE:50000 -other", DebugOutput::Mode::Datagrams},
        {"ZQ5100 -DEBUG_CONSOLE:50000:", DebugOutput::Mode::Datagrams},
        {"ZQ5100 -DEBUG_CONSOLE:50000:localhost -x", DebugOutput::Mode::Datagrams},
        {"ZQ5100 -DEBUG_CONSOLEX", DebugOutput::Mode::Debugger},
    };
    for (const Case& c : cases) {
        // A new output for each case, so no mode carries over from the previous command line.
        DebugOutput output;
        EXPECT_EQ(output.ApplyCommandLine(c.commandLine), c.mode) << c.commandLine;
    }
}

// Without a host, or with one that does not resolve, the datagrams go to the local machine's
// own name.
TEST(DebugOutputTest, DatagramsWithoutAUsableHostGoToTheLocalMachine)
{
    char name[64] = {};
    gethostname(name, sizeof name - 1);
    for (const char* host : {"", ":no-such-host.invalid"}) {
        // Listens on all interfaces, because the machine's own name may resolve to an address
        // other than loopback.
        DatagramListener listener(INADDR_ANY);
        DebugOutput output;
        const std::string option = "-DEBUG_CONSOLE:" + std::to_string(listener.Port()) + host;
        ASSERT_EQ(output.ApplyCommandLine(option), DebugOutput::Mode::Datagrams);
        output.Narrow() << "hello" << std::flush;
        const std::vector<std::string> received = listener.Receive(4);
        EXPECT_EQ(received[0], Banner("")[0]);
        // The address differs from machine to machine, so the banner is compared with what the
        // output itself reports.
        EXPECT_EQ(received[1], output.DestinationAddress());
        EXPECT_EQ(received[3], "hello") << host;
    }
}

TEST(DebugOutputTest, AFailedSocketIsNotSetUpAgainForEveryLine)
{
    DebugOutput output;
    output.FailSocketCreationForTesting();
    output.SetDatagramTarget(50001, "127.0.0.1");
    for (int i = 0; i < 3; ++i)
        output.Narrow() << "line " << i << std::endl;
    // The failed attempt counts as the one setup; the three lines that follow add none.
    EXPECT_EQ(output.SocketSetupCount(), 1u);
}

TEST(DebugOutputTest, ConsoleModeWritesToStandardErrorAtOnce)
{
    DebugOutput output;
    testing::internal::CaptureStderr();
    output.ApplyCommandLine("ZQ5100 -DEBUG_CONSOLE -other");
    EXPECT_EQ(output.GetMode(), DebugOutput::Mode::Console);
    // Being the very same stream, narrow text keeps its order with direct writes to std::cerr.
    EXPECT_EQ(&output.Narrow(), &std::cerr);
    output.Narrow() << "narrow ";
    output.Wide() << u"wide \u00e9";
    std::cerr << "direct";
    // The literal is split because "d" is a hex digit and would otherwise be read as part of the
    // \xA9 escape.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "narrow wide \xC3\xA9" "direct");
}

} // namespace
