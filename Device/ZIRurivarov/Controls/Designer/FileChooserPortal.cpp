// The XDG desktop portal's FileChooser over the session bus (libdbus). One private connection
// per question: the call OpenFile or SaveFile, then the Response signal on the request object
// it names. Until the portal has taken the call, every wait is bounded (on the project clock,
// so tests move it); after that the person choosing takes as long as they like, and the portal
// leaving the bus or the bus closing ends the wait as "no portal answered".
#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"

namespace HY::FileChoosers {

namespace {

using Platform::Clock;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kBusName = "org.freedesktop.DBus";

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// The session bus's address: the environment's, else the user's bus socket. Never libdbus's
// own default, which may start a bus of its own ("autolaunch:").
std::string SessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return {};
    char* value = dbus_address_escape_value(socket.c_str());
    if (value == nullptr)
        return {};
    std::string address = "unix:path=" + std::string(value);
    dbus_free(value);
    return address;
}

// A private connection to the session bus whose waits end at a deadline on the project clock:
// a clock timer wakes the wait through an eventfd.
class BusConnection {
public:
    BusConnection() = default;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
    ~BusConnection()
    {
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
        if (wake_ >= 0)
            ::close(wake_);
    }

    // Connects and registers on the bus within the deadline.
    bool Open(const std::string& address, Clock::time_point deadline)
    {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0)
            return false;
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        dbus_error_free(&error);
        if (connection_ == nullptr)
            return false;
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        int fd = -1;
        if (!dbus_connection_get_unix_fd(connection_, &fd))
            return false;
        fd_ = fd;
        // The bus's greeting, sent and answered like any call so that its wait is bounded too.
        Message hello(dbus_message_new_method_call(kBusName, "/org/freedesktop/DBus", kBusName, "Hello"));
        Message reply = hello ? Call(hello.get(), deadline) : nullptr;
        const char* name = nullptr;
        if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
            !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
            return false;
        return dbus_bus_set_unique_name(connection_, name) != FALSE;
    }

    DBusConnection* Get() const { return connection_; }

    // Sends the message without waiting; false when it could not be queued.
    bool Send(DBusMessage* message, dbus_uint32_t* serial = nullptr)
    {
        return dbus_connection_send(connection_, message, serial) != FALSE;
    }

    // The reply (return or error) to a call, or null when the deadline passed or the bus closed.
    // Signals met meanwhile are kept, in order, for Next.
    Message Call(DBusMessage* call, Clock::time_point deadline)
    {
        dbus_uint32_t serial = 0;
        if (!Send(call, &serial))
            return nullptr;
        while (Message message = Receive(deadline)) {
            const int type = dbus_message_get_type(message.get());
            if ((type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
                dbus_message_get_reply_serial(message.get()) == serial)
                return message;
            if (type == DBUS_MESSAGE_TYPE_SIGNAL)
                kept_.push_back(std::move(message));
        }
        return nullptr;
    }

    // The next message, or null when the deadline passed or the bus closed.
    Message Next(Clock::time_point deadline)
    {
        if (!kept_.empty()) {
            Message message = std::move(kept_.front());
            kept_.pop_front();
            return message;
        }
        return Receive(deadline);
    }

private:
    // A clock timer that raises the eventfd at the deadline (none for Clock::Forever()).
    class DeadlineTimer {
    public:
        DeadlineTimer(BusConnection& owner, Clock::time_point deadline) : owner_(owner)
        {
            if (deadline != Clock::Forever())
                id_ = Clock::ScheduleTimer(deadline, &DeadlineTimer::Fire, this);
        }
        ~DeadlineTimer()
        {
            if (id_ != 0)
                Clock::CancelTimer(id_);
        }
        bool Expired() const { return expired_.load(); }

    private:
        static void Fire(void* context, Clock::TimerId)
        {
            auto* self = static_cast<DeadlineTimer*>(context);
            self->expired_.store(true);
            const uint64_t one = 1;
            (void)!::write(self->owner_.wake_, &one, sizeof one);
        }

        BusConnection& owner_;
        Clock::TimerId id_ = 0;
        std::atomic<bool> expired_{false};
    };

    Message Receive(Clock::time_point deadline)
    {
        DeadlineTimer timer(*this, deadline);
        for (;;) {
            if (DBusMessage* message = dbus_connection_pop_message(connection_))
                return Message(message);
            if (!dbus_connection_get_is_connected(connection_) || timer.Expired())
                return nullptr;
            const short out = dbus_connection_has_messages_to_send(connection_) ? POLLOUT : 0;
            pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | out), 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return nullptr;
            if (fds[1].revents != 0) {
                uint64_t count = 0;
                (void)!::read(wake_, &count, sizeof count);
            }
            if (!dbus_connection_read_write(connection_, 0))
                return nullptr;
        }
    }

    DBusConnection* connection_ = nullptr;
    int fd_ = -1;
    int wake_ = -1;
    std::deque<Message> kept_;
};

// The appenders below report false when libdbus ran out of memory.
bool AppendVariant(DBusMessageIter& dictionary, const char* key, int type, const void* value)
{
    DBusMessageIter entry, variant;
    const char signature[2] = {static_cast<char>(type), '\0'};
    return dbus_message_iter_open_container(&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
           dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
           dbus_message_iter_append_basic(&variant, type, value) && dbus_message_iter_close_container(&entry, &variant) &&
           dbus_message_iter_close_container(&dictionary, &entry);
}

// A path as the portal takes it: bytes ending in a zero ("ay").
bool AppendPathBytes(DBusMessageIter& dictionary, const char* key, const std::string& path)
{
    DBusMessageIter entry, variant, bytes;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(path.c_str());
    return dbus_message_iter_open_container(&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
           dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant) &&
           dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes) &&
           dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(path.size() + 1)) &&
           dbus_message_iter_close_container(&variant, &bytes) && dbus_message_iter_close_container(&entry, &variant) &&
           dbus_message_iter_close_container(&dictionary, &entry);
}

// "filters" a(sa(us)): each description with its glob patterns (kind 0), split at ";".
bool AppendFilters(DBusMessageIter& dictionary, const std::u16string& filterList)
{
    const auto filters = ParseFilterList(filterList);
    if (filters.empty())
        return true;
    const char* key = "filters";
    DBusMessageIter entry, variant, list;
    if (!dbus_message_iter_open_container(&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
        !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant) ||
        !dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list))
        return false;
    for (const auto& [description, patterns] : filters) {
        const std::string name = Platform::Utf16ToUtf8(description);
        const char* nameText = name.c_str();
        DBusMessageIter filter, globs;
        if (!dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &filter) ||
            !dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &nameText) ||
            !dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &globs))
            return false;
        std::u16string_view rest = patterns;
        while (!rest.empty()) {
            const size_t end = rest.find(u';');
            const std::string pattern = Platform::Utf16ToUtf8(rest.substr(0, end));
            rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
            if (pattern.empty())
                continue;
            const dbus_uint32_t glob = 0;
            const char* patternText = pattern.c_str();
            DBusMessageIter item;
            if (!dbus_message_iter_open_container(&globs, DBUS_TYPE_STRUCT, nullptr, &item) ||
                !dbus_message_iter_append_basic(&item, DBUS_TYPE_UINT32, &glob) ||
                !dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &patternText) ||
                !dbus_message_iter_close_container(&globs, &item))
                return false;
        }
        if (!dbus_message_iter_close_container(&filter, &globs) || !dbus_message_iter_close_container(&list, &filter))
            return false;
    }
    return dbus_message_iter_close_container(&variant, &list) && dbus_message_iter_close_container(&entry, &variant) &&
           dbus_message_iter_close_container(&dictionary, &entry);
}

// A folder's bytes as the file system names it; a path that stands for no bytes opens the portal's
// own default folder.
std::string PathBytes(std::u16string_view path)
{
    return Platform::NameToBytes(path).value_or(std::string());
}

// The call: parent window (none), title, options.
Message BuildRequest(const FileChooserRequest& request, const std::string& token)
{
    const bool save = request.kind == FileChooserRequest::Kind::Save;
    Message call(dbus_message_new_method_call(kPortalName, kPortalPath, kFileChooserInterface, save ? "SaveFile" : "OpenFile"));
    if (!call)
        return nullptr;
    const std::string title = Platform::Utf16ToUtf8(request.title);
    const char* parentText = "";
    const char* titleText = title.c_str();
    DBusMessageIter arguments, options;
    dbus_message_iter_init_append(call.get(), &arguments);
    if (!dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parentText) ||
        !dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &titleText) ||
        !dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options))
        return nullptr;
    const char* tokenText = token.c_str();
    const dbus_bool_t modal = TRUE;
    const dbus_bool_t multiple = request.multiSelect ? TRUE : FALSE;
    bool built = AppendVariant(options, "handle_token", DBUS_TYPE_STRING, &tokenText) &&
                 AppendVariant(options, "modal", DBUS_TYPE_BOOLEAN, &modal) && AppendFilters(options, request.filter);
    if (save) {
        // The proposed name may hold a folder: the portal takes the folder and the name apart.
        const std::u16string full = JoinFolder(request.initialFolder, request.fileName);
        const size_t slash = full.find_last_of(u'/');
        const std::string name = Platform::Utf16ToUtf8(slash == std::u16string::npos ? full : full.substr(slash + 1));
        const char* nameText = name.c_str();
        built = built && AppendVariant(options, "current_name", DBUS_TYPE_STRING, &nameText);
        if (slash != std::u16string::npos)
            built = built && AppendPathBytes(options, "current_folder", PathBytes(full.substr(0, slash + 1)));
    } else {
        built = built && AppendVariant(options, "multiple", DBUS_TYPE_BOOLEAN, &multiple);
        if (!request.initialFolder.empty())
            built = built && AppendPathBytes(options, "current_folder", PathBytes(request.initialFolder));
    }
    if (!built || !dbus_message_iter_close_container(&arguments, &options))
        return nullptr;
    return call;
}

int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The local path of a "file://" URI, percent escapes decoded; empty for any other URI, a host
// other than "localhost", or a path that decodes to a zero byte.
std::string PathOfFileUri(std::string_view uri)
{
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size() || uri.substr(0, kScheme.size()) != kScheme)
        return {};
    uri.remove_prefix(kScheme.size());
    const size_t slash = uri.find('/');
    if (slash == std::string_view::npos)
        return {};
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return {};
    std::string path;
    for (size_t i = slash; i < uri.size(); ++i) {
        if (uri[i] == '%') {
            const int high = i + 2 < uri.size() ? HexDigit(uri[i + 1]) : -1;
            const int low = high >= 0 ? HexDigit(uri[i + 2]) : -1;
            if (low < 0 || (high == 0 && low == 0))
                return {};
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

// Response (u response, a{sv} results): the paths of "uris" when the response is 0.
HRESULT ReadResponse(DBusMessage* signal, std::vector<std::u16string>& paths)
{
    DBusMessageIter arguments, results;
    dbus_uint32_t response = 2;
    if (!dbus_message_iter_init(signal, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_UINT32)
        return E_FAIL;
    dbus_message_iter_get_basic(&arguments, &response);
    if (response != 0 || !dbus_message_iter_next(&arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY)
        return E_FAIL;
    for (dbus_message_iter_recurse(&arguments, &results); dbus_message_iter_get_arg_type(&results) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&results)) {
        DBusMessageIter entry, variant, uris;
        const char* key = nullptr;
        dbus_message_iter_recurse(&results, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            continue;
        dbus_message_iter_get_basic(&entry, &key);
        if (std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry) ||
            dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&variant) != DBUS_TYPE_STRING)
            continue;
        for (dbus_message_iter_recurse(&variant, &uris); dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING;
             dbus_message_iter_next(&uris)) {
            const char* uri = nullptr;
            dbus_message_iter_get_basic(&uris, &uri);
            const std::string path = PathOfFileUri(uri);
            if (!path.empty())
                paths.push_back(Platform::NameToUtf16(path));
        }
    }
    return paths.empty() ? E_FAIL : S_OK;
}

// The request object the portal will name: its path from our unique name and the token.
std::string RequestPath(const char* uniqueName, const std::string& token)
{
    std::string sender = uniqueName != nullptr && uniqueName[0] == ':' ? uniqueName + 1 : (uniqueName ? uniqueName : "");
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void AddResponseMatch(BusConnection& bus, const std::string& path)
{
    const std::string rule = "type='signal',interface='" + std::string(kRequestInterface) +
                             "',member='Response',path='" + path + "'";
    dbus_bus_add_match(bus.Get(), rule.c_str(), nullptr); // no error: sent, not waited for
}

bool IsResponse(DBusMessage* message, const std::string& path, const std::string& returnedPath)
{
    if (!dbus_message_is_signal(message, kRequestInterface, "Response"))
        return false;
    const char* from = dbus_message_get_path(message);
    return from != nullptr && (path == from || returnedPath == from);
}

// NameOwnerChanged (name, old, new) saying that the portal's name lost its owner.
bool IsPortalGone(DBusMessage* message)
{
    const char* name = nullptr;
    const char* previous = nullptr;
    const char* next = nullptr;
    return dbus_message_is_signal(message, kBusName, "NameOwnerChanged") &&
           dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &previous, DBUS_TYPE_STRING,
                                 &next, DBUS_TYPE_INVALID) &&
           std::strcmp(name, kPortalName) == 0 && next[0] == '\0';
}

std::atomic<uint32_t> g_requestCount{0};

} // namespace

HRESULT ChooseWithPortal(const FileChooserRequest& request, std::vector<std::u16string>& paths)
{
    paths.clear();
    const std::string address = SessionBusAddress();
    if (address.empty())
        return E_NOTIMPL;
    const Clock::time_point deadline = Clock::SaturatingAdd(Clock::now(), kPortalReplyTimeout);
    BusConnection bus;
    if (!bus.Open(address, deadline))
        return E_NOTIMPL;

    const std::string token = "zq5100_" + std::to_string(::getpid()) + "_" + std::to_string(++g_requestCount);
    const std::string path = RequestPath(dbus_bus_get_unique_name(bus.Get()), token);
    // Listening before the call, so that a quick answer is not missed.
    AddResponseMatch(bus, path);
    const std::string ownerRule = "type='signal',sender='" + std::string(kBusName) +
                                  "',interface='" + kBusName + "',member='NameOwnerChanged',arg0='" + kPortalName + "'";
    dbus_bus_add_match(bus.Get(), ownerRule.c_str(), nullptr);

    Message call = BuildRequest(request, token);
    if (!call)
        return E_NOTIMPL;
    Message reply = bus.Call(call.get(), deadline);
    const char* handle = nullptr;
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID))
        return E_NOTIMPL; // no portal, no FileChooser, or no answer in time
    // An older portal may name another object than the one derived from the token.
    const std::string returnedPath = handle;
    if (returnedPath != path)
        AddResponseMatch(bus, returnedPath);

    while (Message message = bus.Next(Clock::Forever())) {
        if (IsResponse(message.get(), path, returnedPath)) {
            const HRESULT result = ReadResponse(message.get(), paths);
            if (result == S_OK && request.kind == FileChooserRequest::Kind::Save)
                AddDefaultExtension(request.defaultExtension, paths.front());
            return result;
        }
        if (IsPortalGone(message.get()))
            break;
    }
    paths.clear();
    return E_NOTIMPL; // the portal or the bus went away before it answered
}

} // namespace HY::FileChoosers
