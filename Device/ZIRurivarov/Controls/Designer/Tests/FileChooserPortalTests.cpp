// The desktop portal's file chooser against a fake portal on a private session bus (a
// dbus-daemon of the test's own): the question as the portal receives it (method, title,
// filters, folder, name, multiple selection), the chosen URIs as paths, a cancel, and the ways
// no portal answers: none on the bus, one that never replies (a bounded wait in virtual time),
// one that leaves the bus before the person chose. Skipped where dbus-daemon is missing.
#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/FileDialog.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

// Three parties meet over a real message bus within one test process. The fixture starts a private
// daemon and puts its address into the environment, where the chooser finds it as the session bus.
// A FakePortal then takes the portal's name on that bus, records incoming questions and behaves as
// its constructor was told. The chooser under test runs on another thread or through the file
// dialog, and the test compares its result with the recorded calls. The bus must exist before a
// portal, and a portal must own its name before the chooser asks.
extern char** environ;

namespace HY {
namespace {

using namespace std::chrono_literals;

// A dbus-daemon with nothing activatable, listening in a temporary folder; its address is the
// session bus's for as long as it lives.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        // This early return, like the ones below, leaves the address empty and daemon_ at zero.
        // SetUp then skips the test, and the destructor leaves the environment alone.
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
            return;
        const std::string config = folder_.Path() + "/bus.conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the daemon reads it. The policy lets any client own any name, which the fake
        // portal needs.
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder_.Path()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int ends[2];
        // Both ends close by themselves in the daemon when it is executed. The copy that dup2 puts
        // on its standard output does not carry the flag and is the only one it keeps.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        // Its complaints about descriptor limits it may not raise are no concern of the test.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string configArgument = "--config-file=" + config;
        // --nofork keeps the spawned process the daemon itself, so its process id is the one to
        // signal and wait for later. --print-address makes it write its address to standard
        // output, which is the pipe.
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArgument.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
        const int spawned = posix_spawn(&daemon_, "/usr/bin/dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            daemon_ = 0;
            ::close(ends[0]);
            return;
        }
        char c = 0;
        // Blocks until the daemon has printed its address line, so the bus is listening before
        // anything connects. The write end has been closed in this process; otherwise a daemon
        // that died early would leave this read waiting forever instead of at end of file.
        while (::read(ends[0], &c, 1) == 1 && c != '\n')
            address_ += c;
        ::close(ends[0]);
        const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        hadPrevious_ = previous != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        previous_ = hadPrevious_ ? previous : "";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    // The daemon is stopped and waited for in this body, before the members are destroyed, so it
    // is gone by the time folder_ is.
    ~PrivateSessionBus()
    {
        if (daemon_ == 0)
            return;
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        // A variable that was unset is removed again and not left as an empty string, which would
        // count as an address.
        if (hadPrevious_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // A copy would stop the same daemon a second time and restore the environment twice.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& Address() const { return address_; }

private:
    Platform::Testing::TempFolder folder_;
    // Zero means that no daemon runs. The destructor must check it, since kill with process id 0
    // signals the caller's own process group.
    pid_t daemon_ = 0;
    std::string address_;
    bool hadPrevious_ = false;
    std::string previous_;
};

// What the fake portal received.
struct PortalCall {
    std::string method, parent, title, token, currentName, currentFolder;
    bool multiple = false;
    bool modal = false;
    // Each filter is its name with its rules; a rule is a kind and a pattern, where the portal's
    // interface uses kind 0 for a glob and 1 for a MIME type.
    std::vector<std::pair<std::string, std::vector<std::pair<uint32_t, std::string>>>> filters;
};

// org.freedesktop.portal.Desktop with its FileChooser, on a thread of its own: it answers each
// call with its request object and then the Response signal (broadcast, so the chooser must have
// asked for it), or replies and leaves the bus, or never replies.
class FakePortal {
public:
    // Answer sends reply and signal, ReplyThenLeave disconnects after the reply, and NeverReply
    // records the call but stays silent on the bus.
    enum class Behaviour { Answer, ReplyThenLeave, NeverReply };

    // When connecting or taking the name fails, no thread is started and Running() gives false,
    // which the tests assert before going on.
    FakePortal(const std::string& address, Behaviour behaviour, uint32_t response = 0, std::vector<std::string> uris = {})
        : behaviour_(behaviour), response_(response), uris_(std::move(uris))
    {
        // A private connection is used because the shared one could be the chooser's own in this
        // process, and closing it would cut off both.
        connection_ = dbus_connection_open_private(address.c_str(), nullptr);
        // The name is owned before the constructor returns, so a chooser started afterwards finds
        // the portal. DO_NOT_QUEUE makes the request fail at once if another owner still holds the
        // name.
        if (connection_ == nullptr || !dbus_bus_register(connection_, nullptr) ||
            dbus_bus_request_name(connection_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        // Writing to this descriptor wakes the thread out of its unlimited poll.
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakePortal()
    {
        // The thread must have ended before the descriptor and the connection are closed, since
        // Serve uses both.
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0)
            ::close(stop_);
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }

    // Tells that the setup succeeded. It stays true after Serve has returned, because the thread
    // is joinable until the destructor joins it.
    bool Running() const { return thread_.joinable(); }

    // Waits (real time, bounded for a failing test) until a call arrived.
    bool WaitForCall()
    {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so a call that arrived earlier is noticed too.
        return arrived_.wait_for(lock, 30s, [&] { return !calls_.empty(); });
    }
    std::vector<PortalCall> Calls()
    {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, as the serving thread may still add calls.
        return calls_;
    }

private:
    void Serve()
    {
        int fd = -1;
        dbus_connection_get_unix_fd(connection_, &fd);
        while (dbus_connection_get_is_connected(connection_)) {
            // Empties the queue before sleeping: messages already read from the socket would not
            // make poll return again.
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                const bool leave = Handle(message);
                dbus_message_unref(message);
                // Handle has closed the connection, so there is nothing left to poll.
                if (leave)
                    return;
            }
            // Writability is asked for only while something waits to be sent; a socket is nearly
            // always writable, and poll would otherwise return at once in a busy loop.
            const short out = dbus_connection_has_messages_to_send(connection_) ? POLLOUT : 0;
            pollfd fds[2] = {{fd, static_cast<short>(POLLIN | out), 0}, {stop_, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents != 0)
                return;
            // The zero timeout moves whatever is ready without blocking. Sending only queues a
            // message, so replies and signals leave here, and what is read is popped in the next
            // round.
            dbus_connection_read_write(connection_, 0);
        }
    }

    // true when the portal leaves the bus.
    bool Handle(DBusMessage* message)
    {
        const bool open = dbus_message_is_method_call(message, "org.freedesktop.portal.FileChooser", "OpenFile");
        // Other traffic, such as the bus's own signals about the acquired name, is dropped without
        // an answer.
        if (!open && !dbus_message_is_method_call(message, "org.freedesktop.portal.FileChooser", "SaveFile"))
            return false;
        PortalCall call = Read(message);
        call.method = open ? "OpenFile" : "SaveFile";
        // Unique bus names start with a colon, which is skipped, and dots become underscores:
        // ":1.5" gives "1_5". With token "t" the request path ends in "/1_5/t". The caller can
        // work out the same path and listen for the Response before the reply arrives.
        std::string sender = dbus_message_get_sender(message) + 1;
        for (char& c : sender)
            if (c == '.')
                c = '_';
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + call.token;
        {
            std::lock_guard lock(mutex_);
            // Recorded before anything is sent back, so a test whose chooser got an answer is sure
            // to find the call.
            calls_.push_back(call);
        }
        arrived_.notify_all();
        if (behaviour_ == Behaviour::NeverReply)
            return false;
        DBusMessage* reply = dbus_message_new_method_return(message);
        const char* handle = path.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
        dbus_connection_send(connection_, reply, nullptr);
        dbus_message_unref(reply);
        if (behaviour_ == Behaviour::ReplyThenLeave) {
            // The reply is only queued so far; without the flush, closing could drop it and the
            // chooser would see a portal that left without replying.
            dbus_connection_flush(connection_);
            dbus_connection_close(connection_);
            return true;
        }
        DBusMessage* signal = dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
        DBusMessageIter arguments, results, entry, variant, list;
        dbus_message_iter_init_append(signal, &arguments);
        // In the portal's interface 0 means that the person chose and 1 that they cancelled.
        dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &response_);
        // Builds a dictionary of string to variant with the single entry "uris", an array of
        // strings. A cancelling portal sends the entry as well, with an empty array.
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &results);
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* key = "uris";
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
        for (const std::string& uri : uris_) {
            const char* text = uri.c_str();
            dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
        }
        // Containers are closed from the innermost outwards; libdbus requires this nesting, and
        // the message is incomplete until the last one is closed.
        dbus_message_iter_close_container(&variant, &list);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results, &entry);
        dbus_message_iter_close_container(&arguments, &results);
        dbus_connection_send(connection_, signal, nullptr);
        dbus_message_unref(signal);
        return false;
    }

    // Expects the arguments of both methods in the interface's order: parent window, title, then a
    // dictionary of options. Options it does not know are passed over.
    static PortalCall Read(DBusMessage* message)
    {
        PortalCall call;
        DBusMessageIter arguments, options;
        const char* text = nullptr;
        dbus_message_iter_init(message, &arguments);
        // The pointer leads into the message, which Serve releases after handling, so the text is
        // copied into the record.
        dbus_message_iter_get_basic(&arguments, &text);
        call.parent = text;
        dbus_message_iter_next(&arguments);
        dbus_message_iter_get_basic(&arguments, &text);
        call.title = text;
        dbus_message_iter_next(&arguments);
        // An empty dictionary has no entry type at its iterator, so the loop body does not run.
        // The nested loops below end the same way.
        for (dbus_message_iter_recurse(&arguments, &options); dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&options)) {
            DBusMessageIter entry, value;
            const char* key = nullptr;
            dbus_message_iter_recurse(&options, &entry);
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &value);
            const std::string name = key;
            dbus_bool_t flag = FALSE;
            if (name == "handle_token" || name == "current_name") {
                dbus_message_iter_get_basic(&value, &text);
                (name == "handle_token" ? call.token : call.currentName) = text;
            } else if (name == "multiple" || name == "modal") {
                dbus_message_iter_get_basic(&value, &flag);
                (name == "multiple" ? call.multiple : call.modal) = flag != FALSE;
            } else if (name == "current_folder") {
                // The folder travels as a byte array and not as a string, since a path need not be
                // valid UTF-8.
                DBusMessageIter bytes;
                const char* data = nullptr;
                int length = 0;
                dbus_message_iter_recurse(&value, &bytes);
                dbus_message_iter_get_fixed_array(&bytes, &data, &length);
                call.currentFolder.assign(data, static_cast<size_t>(length)); // with its zero
            } else if (name == "filters") {
                DBusMessageIter list, filter, globs, glob;
                for (dbus_message_iter_recurse(&value, &list); dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT;
                     dbus_message_iter_next(&list)) {
                    dbus_message_iter_recurse(&list, &filter);
                    dbus_message_iter_get_basic(&filter, &text);
                    // The filter is added with no rules first; the inner loop then appends to the
                    // last one, keeping the order in which they were sent.
                    call.filters.push_back({text, {}});
                    dbus_message_iter_next(&filter);
                    for (dbus_message_iter_recurse(&filter, &globs); dbus_message_iter_get_arg_type(&globs) == DBUS_TYPE_STRUCT;
                         dbus_message_iter_next(&globs)) {
                        dbus_uint32_t kind = 0;
                        dbus_message_iter_recurse(&globs, &glob);
                        dbus_message_iter_get_basic(&glob, &kind);
                        dbus_message_iter_next(&glob);
                        dbus_message_iter_get_basic(&glob, &text);
                        call.filters.back().second.emplace_back(kind, text);
                    }
                }
            }
        }
        return call;
    }

    Behaviour behaviour_;
    // Has the exact D-Bus type because libdbus reads the value through a pointer to it.
    dbus_uint32_t response_;
    std::vector<std::string> uris_;
    DBusConnection* connection_ = nullptr;
    // Negative until the event descriptor exists, since 0 is a valid descriptor that must not be
    // closed by mistake.
    int stop_ = -1;
    std::thread thread_;
    // Guards calls_, the one member that both threads use while the portal serves.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<PortalCall> calls_;
};

class PortalFileChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (bus.Address().empty())
            GTEST_SKIP() << "dbus-daemon is not installed: the portal's file chooser is not tried";
    }

    // Runs the chooser on a thread of its own; the real-time bound only ends a failing test.
    static HRESULT Choose(const FileChooserRequest& request, std::vector<std::u16string>& paths)
    {
        auto result = std::async(std::launch::async, [&] { return FileChoosers::ChooseWithPortal(request, paths); });
        // A failed assertion could not end a hang here: the destructor of a future from std::async
        // waits for its thread.
        if (result.wait_for(60s) != std::future_status::ready)
            std::abort(); // the chooser hangs: nothing else could end this test
        return result.get();
    }

    // Constructed before SetUp and destroyed after the test body, so it outlives the portals
    // declared in the tests.
    PrivateSessionBus bus;
};

TEST_F(PortalFileChooser, OpensTheChosenFilesAndTellsThePortalTheQuestion)
{
    // Eight URIs go out and five come back. The https one, the one naming another host and the one
    // with an encoded zero byte are dropped, while "localhost" counts as this machine.
    FakePortal portal(bus.Address(), FakePortal::Behaviour::Answer, 0,
                      {"file:///tmp/a%20b/caf%C3%A9.txt", "https://example.invalid/x.txt", "file://elsewhere/x.txt",
                       "file:///bad%00zero", "file://localhost/srv/t.txt",
                       // Twins: a "\\", the character that carries a user's "\\", another of its range.
                       "file:///t/h%5Cb", "file:///t/h%EF%81%9Cb", "file:///t/h%EF%80%80b"});
    ASSERT_TRUE(portal.Running());
    FileChooserRequest request;
    request.title = u"Import String Tables";
    request.initialFolder = u"/home/me/Documents";
    // Names and patterns alternate between the bars, and semicolons separate patterns, so this
    // gives two filters, the first with two globs.
    request.filter = LFileDialog::ConvertFilter(u"Unicode Text (*.txt)|*.txt;*.text|All Files (*.*)|*.*");
    request.multiSelect = true;
    std::vector<std::u16string> paths;
    ASSERT_EQ(Choose(request, paths), S_OK);
    // The twins stay apart. The byte 5C, a backslash, becomes U+F05C. The bytes EF 81 9C are
    // U+F05C itself in UTF-8, so to avoid a clash each byte is carried as DC00 plus its value:
    // DCEF DC81 DC9C. The literals are split before the final b, which would otherwise be read as
    // another hex digit.
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"/tmp/a b/caf\u00e9.txt", u"/srv/t.txt", u"/t/h\uF05Cb",
                                                  u"/t/h\xDCEF\xDC81\xDC9C" u"b", u"/t/h\xDCEF\xDC80\xDC80" u"b"}));

    const std::vector<PortalCall> calls = portal.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    EXPECT_EQ(calls[0].title, "Import String Tables");
    EXPECT_EQ(calls[0].parent, "");
    EXPECT_TRUE(calls[0].multiple);
    EXPECT_TRUE(calls[0].modal);
    EXPECT_FALSE(calls[0].token.empty());
    // 18 characters and the closing zero make 19. The length is given because a plain C string
    // would end before that zero.
    EXPECT_EQ(calls[0].currentFolder, std::string("/home/me/Documents\0", 19));
    using Globs = std::vector<std::pair<uint32_t, std::string>>;
    ASSERT_EQ(calls[0].filters.size(), 2u);
    EXPECT_EQ(calls[0].filters[0].first, "Unicode Text (*.txt)");
    EXPECT_EQ(calls[0].filters[0].second, (Globs{{0, "*.txt"}, {0, "*.text"}}));
    EXPECT_EQ(calls[0].filters[1].second, (Globs{{0, "*.*"}}));
}

// The file dialog asks the portal first; a saved name gets the default extension; a cancel is
// an answer (no other chooser is asked).
TEST_F(PortalFileChooser, SavesThroughTheFileDialogAndACancelIsAnAnswer)
{
    DesignerTesting::DesignerEnvironment environment;
    {
        // The block ends this portal before the next one asks for the same name, which would fail
        // while it is still owned.
        FakePortal portal(bus.Address(), FakePortal::Behaviour::Answer, 0, {"file:///home/me/tables"});
        ASSERT_TRUE(portal.Running());
        RCPtr<LFileDialog> dialog(new LFileDialog(u"/home/me/Documents"));
        // The dialog asks from the test's own thread while the portal answers from its thread.
        ASSERT_EQ(dialog->Save(u"Tab Separated Values UTF-8 (*.ts8)|*.ts8", u".ts8", u"Save Localization Spreadsheet", -1), S_OK);
        EXPECT_EQ(std::u16string(dialog->GetFileName().GetBuffer()), u"/home/me/tables.ts8");
        const std::vector<PortalCall> calls = portal.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, "SaveFile");
        EXPECT_EQ(calls[0].currentName, "Untitled");
        // The dialog passes its folder with a trailing slash, so the count is 19 characters and
        // the zero.
        EXPECT_EQ(calls[0].currentFolder, std::string("/home/me/Documents/\0", 20));
    }
    FakePortal cancelling(bus.Address(), FakePortal::Behaviour::Answer, 1, {});
    ASSERT_TRUE(cancelling.Running());
    FileChooserRequest request;
    std::vector<std::u16string> paths;
    // E_FAIL stands for a person's cancel, as distinct from E_NOTIMPL, which would send the caller
    // on to another chooser.
    EXPECT_EQ(Choose(request, paths), E_FAIL);
    EXPECT_TRUE(paths.empty());
    EXPECT_TRUE(environment.MessageBoxes().empty());
}

// No portal on the bus, one that took the question and left, one that never replies: "no
// portal answered", so the desktop's chooser goes on to zenity or the box. The silent portal is
// waited for kPortalReplyTimeout of virtual time, not a moment less.
TEST_F(PortalFileChooser, NoPortalAnswersWithoutHanging)
{
    FileChooserRequest request;
    std::vector<std::u16string> paths;
    // The bus runs, but nobody owns the portal's name yet.
    EXPECT_EQ(Choose(request, paths), E_NOTIMPL);
    {
        FakePortal leaving(bus.Address(), FakePortal::Behaviour::ReplyThenLeave);
        ASSERT_TRUE(leaving.Running());
        EXPECT_EQ(Choose(request, paths), E_NOTIMPL);
        // The question did reach the portal, so the result comes from its leaving and not from a
        // failed call.
        EXPECT_EQ(leaving.Calls().size(), 1u);
    }
    // Virtual time starts only here, after the two choosers above have finished in real time.
    Platform::VirtualClockScope clock;
    FakePortal silent(bus.Address(), FakePortal::Behaviour::NeverReply);
    ASSERT_TRUE(silent.Running());
    // Choose is not used because it blocks, and the clock has to be moved while the call is still
    // waiting.
    auto result = std::async(std::launch::async, [&] { return FileChoosers::ChooseWithPortal(request, paths); });
    // Time moves only once the portal holds the question, so the advance falls into the wait for
    // its reply.
    ASSERT_TRUE(silent.WaitForCall());
    clock.Advance(FileChoosers::kPortalReplyTimeout - 1ms);
    // The 50 ms are real time, in which a chooser that gave up one virtual millisecond early would
    // show itself. The next advance reaches the timeout exactly.
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    clock.Advance(1ms);
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(result.get(), E_NOTIMPL);
}

} // namespace
} // namespace HY
