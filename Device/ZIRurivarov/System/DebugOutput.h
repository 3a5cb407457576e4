// The framework's trace facility: a narrow and a wide output stream whose text leaves line by
// line, on every flush, either to the debugger (OutputDebugString) or as UDP datagrams of plain
// text to a host and port given on the command line ("-DEBUG_CONSOLE:port[:host]"). A third
// mode ("-DEBUG_CONSOLE") makes the process's terminal the console: its standard streams become
// unbuffered and the trace goes to standard error.
//
// A datagram carries one flushed line, narrow text as written and wide text as UTF-8, at most
// 1023 characters when the text came in as strings; the first line of the process is preceded
// by three banner datagrams: "*** APPLICATION Launched on ", the destination address, "***\n".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include <netinet/in.h>

namespace HY {

class DebugOutput;

// Collects a stream's text and hands it to its DebugOutput as one line on every flush.
template <class C>
class basic_debugbuf : public std::basic_stringbuf<C> {
public:
    static constexpr std::streamsize kMaxLine = 1023;

    explicit basic_debugbuf(DebugOutput& output) : output_(output) {}
    ~basic_debugbuf() override { EmitIfHolding(); }

    // Emits what the buffer still holds, if anything, as a line.
    void EmitIfHolding()
    {
        if (Held() > 0)
            sync();
    }

protected:
    int sync() override;
    // Takes a block in pieces so that it never makes a line longer than kMaxLine: a long
    // string leaves as several lines. Single characters are not limited.
    std::streamsize xsputn(const C* text, std::streamsize count) override
    {
        std::streamsize taken = 0;
        while (taken < count) {
            if (Held() >= kMaxLine)
                sync();
            const std::streamsize piece = std::min(count - taken, kMaxLine - Held());
            std::basic_stringbuf<C>::xsputn(text + taken, piece);
            taken += piece;
        }
        return taken;
    }

private:
    std::streamsize Held() const { return this->pptr() - this->pbase(); }

    DebugOutput& output_;
};

// An output stream that owns its debug buffer.
template <class C>
class basic_dostream : public std::basic_ostream<C> {
public:
    explicit basic_dostream(DebugOutput& output) : std::basic_ostream<C>(nullptr), buffer_(output)
    {
        this->init(&buffer_);
    }
    // Whatever is still collected leaves before the stream goes.
    ~basic_dostream() override { this->rdbuf(nullptr); }

    basic_debugbuf<C>& Buffer() { return buffer_; }

private:
    basic_debugbuf<C> buffer_;
};

// Wide text is UTF-16. A char16_t stream takes text (operator<< of strings, put, write) and
// std::flush; end lines with u'\n' and flush, since std::endl needs a wide character table.
using DebugStream = basic_dostream<char>;
using WideDebugStream = basic_dostream<char16_t>;

class DebugOutput {
public:
    enum class Mode { Debugger, Datagrams, Console };

    DebugOutput();
    ~DebugOutput();
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;

    // The process's one debug output, built before main and destroyed at exit.
    static DebugOutput& Global();

    // The current outputs: the trace streams, or the standard error streams in console mode.
    std::ostream& Narrow() { return *currentNarrow_; }
    std::basic_ostream<char16_t>& Wide() { return *currentWide_; }
    DebugStream& NarrowTraceStream() { return narrow_; }
    WideDebugStream& WideTraceStream() { return wide_; }

    // Reads the options of a command line: "-DEBUG_CONSOLE" opens the console;
    // "-DEBUG_CONSOLE:" with a port of at least two digits, up to the next blank, and
    // optionally ":host", sends datagrams there (to the local machine's name without a host).
    Mode ApplyCommandLine(std::string_view commandLine);
    void SetDatagramTarget(int32_t port, std::string host);
    // The terminal becomes the console: standard output, input and error unbuffered, the C++
    // streams synchronised with them, and the trace going to standard error. The terminal
    // keeps its own scroll-back; there is no screen buffer to size.
    void OpenConsole();
    Mode GetMode() const;

    // Sends text as one datagram, setting up the socket with the first call (and the banner).
    // A socket that could not be made is not tried again: tracing never costs more than once
    // and never reports a failure to its writer.
    void SendDatagram(const char* host, int32_t port, const char* text);
    // Where the lines go, as the buffers read it.
    void EmitLine(std::string_view narrowText);
    void EmitLine(std::u16string_view wideText);

    // For tests and diagnostics.
    std::string DestinationAddress() const;
    uint32_t SocketSetupCount() const { return setups_.load(); }
    void FailSocketCreationForTesting() { failSocketForTesting_ = true; }

private:
    template <class C, class ToDebugger, class ToUtf8>
    void Emit(std::basic_string_view<C> text, ToDebugger toDebugger, ToUtf8 toUtf8);
    void SendLocked(const char* host, int32_t port, std::string_view text);
    void SetUpLocked(const char* host, int32_t port);

    // Guards the datagram target and the socket: lines may come from several threads.
    mutable std::mutex lock_;
    std::string host_;
    int32_t port_ = -1;
    int socket_ = -1;
    bool socketFailed_ = false;
    bool failSocketForTesting_ = false;
    sockaddr_in destination_{};
    std::string destinationText_;
    std::atomic<uint32_t> setups_{0};
    bool console_ = false;

    DebugStream narrow_;
    WideDebugStream wide_;
    std::ostream* currentNarrow_;
    std::basic_ostream<char16_t>* currentWide_;
};

template <class C>
int basic_debugbuf<C>::sync()
{
    const std::basic_string<C> text = this->str();
    this->str(std::basic_string<C>());
    output_.EmitLine(std::basic_string_view<C>(text));
    return 0;
}

// The global output's functions under their framework names.
void OpenDebugConsole();
void SendDebugDatagram(const char* host, int32_t port, const char* text);

} // namespace HY
