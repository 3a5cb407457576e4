// The panel's command line and the per-user window socket through which a second start hands
// its command line to the running panel. Byte 0 chooses what the rest is:
//  - even: the panel's arguments, separated by zero bytes. They are recorded as the process's
//    command line, which must split back into the same arguments by the Windows rules it is
//    quoted for; then read as the panel reads it (the debug output option, the panel options,
//    the option table of the program's entry).
//  - odd: the bytes a program of the same user sends to the window socket of a running panel.
//    The owner hands copy data to a handler that reads it as the panel's window does (text up
//    to the first zero, its bytes kept) and takes the panel's options from it. Checks that a request is
//    answered at most once with one byte (a request for the owner's note with the note, which
//    this owner has not), that the handler gets exactly the bytes the request declared, and
//    that the owner serves the next caller afterwards.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "Device/Panel/Panel/UI/PanelCommandLine.h"
#include "Device/ZIRurivarov/System/DebugOutput.h"
#include "Platform/Base/Utf.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Win32/Process/CommandLine.h"
#include "Platform/Win32/Windows/WindowLookup.h"

namespace {

// A check that failed says which before the fuzzer's report: the socket's checks fail on timing
// as well as on an input.
void CheckAt(bool condition, int line, const char* text)
{
    if (condition)
        return;
    std::fprintf(stderr, "PanelCommandLineFuzzer.cpp:%d: %s does not hold\n", line, text);
    std::abort();
}
#define Check(condition) CheckAt((condition), __LINE__, #condition)

// The arguments of a command line after the Windows rules: blanks (space, tab) separate them
// outside quotes; 2n backslashes before a quote are n and the quote opens or closes a quoted
// part, 2n+1 are n and a quote; other backslashes stand for themselves.
std::vector<std::string> SplitWindowsCommandLine(std::string_view text)
{
    std::vector<std::string> arguments;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        if (at == text.size())
            return arguments;
        std::string argument;
        bool quoted = false;
        while (at < text.size() && (quoted || (text[at] != ' ' && text[at] != '\t'))) {
            size_t backslashes = 0;
            while (at < text.size() && text[at] == '\\')
                ++backslashes, ++at;
            if (at < text.size() && text[at] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 != 0)
                    argument += '"';
                else
                    quoted = !quoted;
                ++at;
            } else if (backslashes != 0) {
                argument.append(backslashes, '\\');
            } else {
                argument += text[at++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

constexpr Platform::CommandLine::Option kOptions[] = {
    {"--verbose", nullptr, "a switch"},
    {"--name", "TEXT", "an option with a value"},
};

void ReadArguments(std::string_view rest)
{
    std::vector<std::string> arguments{"zq5100-panel"};
    for (size_t start = 0; start <= rest.size();) {
        const size_t zero = std::min(rest.find('\0', start), rest.size());
        arguments.emplace_back(rest.substr(start, zero - start));
        start = zero + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    Platform::Win32::SetProcessArguments(static_cast<int>(argv.size()), argv.data());
    const std::string joined = Platform::Win32::JoinCommandLine(arguments);
    Check(SplitWindowsCommandLine(joined) == arguments);

    const std::u16string line = GetCommandLineW();
    // Whatever the arguments' bytes, the line stands for bytes: the hand-over to a running panel
    // sends them as they are.
    Check(Platform::Utf16ToBytes(line).has_value());
    std::string upper = Platform::Utf16ToUtf8(line);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    HY::DebugOutput::Global().ApplyCommandLine(upper);
    for (const std::u16string& option : HY::PanelCommandLineOptions(line))
        Check(option.find_first_of(u"-/ ") == std::u16string::npos);

    const Platform::CommandLine::ProgramDescription program{"zq5100-panel", "[ARGUMENT...]", "", kOptions, "", 0,
                                                            static_cast<size_t>(-1)};
    Platform::CommandLine::ReadCommandLine(program, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
}

// The running panel's side of the window socket.
struct Owner {
    Owner()
    {
        setenv("ZQ5100_WINDOW_SCOPE", ("fuzz-" + std::to_string(getpid())).c_str(), 1);
        announcement = std::make_unique<Platform::Win32::TopLevelWindowAnnouncement>(
            "PanelCommandLineFuzzer", [](Platform::Win32::WindowRequest, int) {},
            [this](uint32_t kind, std::vector<uint8_t> bytes) {
                Check(bytes.size() == declared);
                std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                text = text.substr(0, text.find('\0'));
                HY::PanelCommandLineOptions(Platform::BytesToUtf16(text));
                return kind == 1125;
            });
        Check(announcement->IsAnnounced());
        window = FindWindowA("PanelCommandLineFuzzer", nullptr);
        Check(window != nullptr);
    }
    std::unique_ptr<Platform::Win32::TopLevelWindowAnnouncement> announcement;
    HWND window = nullptr;
    // Written by the fuzzer's thread, read on the owner's thread that serves the socket.
    std::atomic<size_t> declared{0};
};

int Connect()
{
    // The address FindWindowA found, through the same lookup: a plain caller's socket.
    const std::string name = Platform::Win32::WindowSocketName("PanelCommandLineFuzzer");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(fd >= 0);
    Check(connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0);
    return fd;
}

void SendToWindow(Owner& owner, const uint8_t* data, size_t size)
{
    owner.declared = size >= 10 && data[0] == 'D'
                         ? static_cast<size_t>(data[6] | data[7] << 8 | data[8] << 16 | uint32_t(data[9]) << 24)
                         : 0;
    const int fd = Connect();
    // No time limit on the answer: an owner slowed by a busy machine may still be reading this
    // message when a limit ran out, and the next message's length would then be checked against
    // it. The owner answers or hangs up whatever it was sent.
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the owner answered and hung up before taking the rest
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    uint8_t answer[8];
    size_t answered = 0;
    for (ssize_t n; (n = recv(fd, answer + answered, sizeof answer - answered, 0)) > 0;)
        answered += static_cast<size_t>(n);
    close(fd);
    if (size >= 2 && data[0] == 'N') {
        // A request for the owner's note: 1, the note's byte count and its bytes (this owner
        // has none), or nothing where the owner hung up first.
        const uint8_t noNote[] = {1, 0, 0, 0, 0};
        Check(answered == 0 || (answered == sizeof noNote && std::memcmp(answer, noNote, sizeof noNote) == 0));
    } else {
        Check(answered <= 1 && (answered == 0 || answer[0] <= 1));
    }
    // The owner serves whoever comes next.
    const char hello[] = "zq5100-panel /renderer_gdi";
    owner.declared = sizeof hello;
    Check(SendCopyData(owner.window, 1125, hello, sizeof hello) == TRUE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Owner owner;
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        ReadArguments(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        SendToWindow(owner, data + 1, size - 1);
    return 0;
}
