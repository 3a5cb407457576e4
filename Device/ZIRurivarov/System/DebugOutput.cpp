/*
 * Carries trace text from the two streams to the debugger or to a UDP destination. A flush of
 * either stream reaches EmitLine, and Emit then picks the route by port_ alone: the debugger
 * without a positive port, otherwise SendLocked, which sets up the socket on first use. Console
 * mode works differently, by swapping the streams that Narrow and Wide return. lock_ guards target
 * and socket and is not recursive, so functions ending in Locked expect the caller to hold it, and
 * the others must not be called under it.
 */
#include "Device/ZIRurivarov/System/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Base/Utf.h"
#include "Platform/Win32/Debug/DebuggerOutput.h"

namespace HY {
namespace {

// The console's wide stream: UTF-16 text to standard error as UTF-8, unbuffered like the
// narrow one. (std::wcerr is 32-bit text, which the framework never uses.)
class ConsoleWideBuffer : public std::basic_streambuf<char16_t> {
protected:
    // No put area is ever set, so single characters arrive here one by one. not_eof keeps a call
    // with eof from looking like a failure.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char16_t unit = traits_type::to_char_type(c);
            xsputn(&unit, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char16_t* text, std::streamsize count) override
    {
        const std::string utf8 = Platform::Utf16ToUtf8(std::u16string_view(text, static_cast<size_t>(count)));
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        return count;
    }
    int sync() override { return std::fflush(stderr); }
};

// Buffer and stream are created on the first call and never deleted, so the pointer kept in
// currentWide_ stays valid even for output during static destruction.
std::basic_ostream<char16_t>& ConsoleWideStream()
{
    static ConsoleWideBuffer* buffer = new ConsoleWideBuffer; // lives as long as the process
    static auto* stream = new std::basic_ostream<char16_t>(buffer);
    return *stream;
}

// The first IPv4 address of a name, as text.
bool Resolve(const char* name, std::string& address)
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool converted = inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr;
    // The text is already copied out of the list by now. On failure the caller's address stays as
    // it was.
    freeaddrinfo(found);
    if (converted)
        address = text;
    return converted;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

DebugOutput::DebugOutput() : narrow_(*this), wide_(*this), currentNarrow_(&narrow_), currentWide_(&wide_)
{
}

DebugOutput::~DebugOutput()
{
    // What the streams still hold leaves while the socket is open; nothing is set up anew.
    narrow_.Buffer().EmitIfHolding();
    // Both flushes come before the lock is taken, since emitting a line locks it again and would
    // otherwise deadlock.
    wide_.Buffer().EmitIfHolding();
    std::lock_guard guard(lock_);
    if (socket_ >= 0)
        close(socket_);
    socket_ = -1;
    // The member streams are destroyed after this body and may flush once more; with this flag
    // set, SendLocked returns instead of opening a new socket.
    socketFailed_ = true;
}

DebugOutput& DebugOutput::Global()
{
    static DebugOutput output;
    return output;
}

DebugOutput::Mode DebugOutput::GetMode() const
{
    std::lock_guard guard(lock_);
    // The console wins over a datagram port when both have been set.
    if (console_)
        return Mode::Console;
    return port_ > 0 ? Mode::Datagrams : Mode::Debugger;
}

// Only the first occurrence of the option is read. "-DEBUG_CONSOLE:5000:box" leaves the value
// "5000:box", whose first colon at index 4 splits it into port 5000 and host "box". An option
// followed directly by other characters, as in "-DEBUG_CONSOLEX", changes nothing.
DebugOutput::Mode DebugOutput::ApplyCommandLine(std::string_view commandLine)
{
    static constexpr std::string_view kOption = "-DEBUG_CONSOLE";
    const size_t at = commandLine.find(kOption);
    if (at == std::string_view::npos)
        return GetMode();
    std::string_view rest = commandLine.substr(at + kOption.size());
    if (rest.empty() || rest.front() != ':') {
        if (rest.empty() || IsBlank(rest.front()))
            OpenConsole();
        return GetMode();
    }
    rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end]))
        ++end;
    const std::string_view value = rest.substr(0, end);
    const size_t colon = value.find(':');
    const std::string_view portText = value.substr(0, colon);
    if (portText.size() < 2)
        return GetMode();
    // Text that does not start with a number gives 0, which Emit and GetMode treat as no datagram
    // target.
    const int32_t port = std::atoi(std::string(portText).c_str());
    std::string host;
    if (colon != std::string_view::npos)
        host = std::string(value.substr(colon + 1));
    {
        // The block releases the lock before GetMode takes it again. Without a host in the option,
        // an earlier host_ is kept.
        std::lock_guard guard(lock_);
        port_ = port;
        if (!host.empty())
            host_ = host;
    }
    return GetMode();
}

void DebugOutput::SetDatagramTarget(int32_t port, std::string host)
{
    std::lock_guard guard(lock_);
    port_ = port;
    host_ = std::move(host);
}

void DebugOutput::OpenConsole()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::ios::sync_with_stdio(true);
    std::lock_guard guard(lock_);
    console_ = true;
    currentNarrow_ = &std::cerr;
    currentWide_ = &ConsoleWideStream();
}

void DebugOutput::EmitLine(std::string_view narrowText)
{
    // The view need not end in a null character, so the debugger gets a terminated copy.
    Emit(narrowText, [](std::string_view text) { OutputDebugStringA(std::string(text).c_str()); },
         [](std::string_view text) { return std::string(text); });
}

void DebugOutput::EmitLine(std::u16string_view wideText)
{
    Emit(wideText, [](std::u16string_view text) { OutputDebugStringW(std::u16string(text).c_str()); },
         [](std::u16string_view text) { return Platform::Utf16ToUtf8(text); });
}

template <class C, class ToDebugger, class ToUtf8>
void DebugOutput::Emit(std::basic_string_view<C> text, ToDebugger toDebugger, ToUtf8 toUtf8)
{
    std::unique_lock guard(lock_);
    if (port_ <= 0) {
        // The debugger is called without the lock, so other threads are not held up by it. The
        // datagram route keeps it until the text is sent.
        guard.unlock();
        toDebugger(text);
        return;
    }
    SendLocked(host_.empty() ? nullptr : host_.c_str(), port_, toUtf8(text));
}

// Works whatever the mode. Host and port matter only to the call that sets up the socket; later
// text goes to the destination fixed then. A null text still triggers the setup and its banner but
// sends nothing more.
void DebugOutput::SendDatagram(const char* host, int32_t port, const char* text)
{
    std::lock_guard guard(lock_);
    SendLocked(host, port, text != nullptr ? std::string_view(text) : std::string_view());
}

void DebugOutput::SetUpLocked(const char* host, int32_t port)
{
    // Counts attempts, including those that end without a socket.
    ++setups_;
    std::string address;
    // Tries the given host, then the machine's own name, then loopback, so address is a dotted
    // IPv4 text in each case and inet_pton can read it.
    if (host == nullptr || !Resolve(host, address)) {
        char name[64] = {};
        if (gethostname(name, sizeof name - 1) != 0 || !Resolve(name, address))
            address = "127.0.0.1";
    }
    destination_ = {};
    destination_.sin_family = AF_INET;
    destination_.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &destination_.sin_addr);
    destinationText_ = address;

    socket_ = failSocketForTesting_ ? -1 : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket_ < 0) {
        socketFailed_ = true;
        return;
    }
    // socket_ is already valid here, so these nested SendLocked calls go straight to sending and
    // do not enter the setup again.
    for (const std::string_view banner : {std::string_view("*** APPLICATION Launched on "), std::string_view(address),
                                          std::string_view("***\n")})
        SendLocked(host, port, banner);
}

void DebugOutput::SendLocked(const char* host, int32_t port, std::string_view text)
{
    if (socket_ < 0 && !socketFailed_)
        SetUpLocked(host, port);
    if (socket_ < 0 || text.empty())
        return;
    // Errors are dropped: tracing never fails its writer.
    sendto(socket_, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination_),
           sizeof destination_);
}

// Empty until the first setup; it is filled in even if creating the socket then fails.
std::string DebugOutput::DestinationAddress() const
{
    std::lock_guard guard(lock_);
    return destinationText_;
}

void OpenDebugConsole()
{
    DebugOutput::Global().OpenConsole();
}

void SendDebugDatagram(const char* host, int32_t port, const char* text)
{
    DebugOutput::Global().SendDatagram(host, port, text);
}

} // namespace HY
