#include "Platform/Files/FolderMark.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/Files/Tests/OtherUser.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKind = ".work-holder";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a mark's name says of a process of this system: its boot id, process id namespace and
// start time, as the holder writes them.
std::string BootId()
{
    std::string hex;
    for (const char c : ReadText("/proc/sys/kernel/random/boot_id"))
        if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 16)
            hex.push_back(c);
    return hex;
}

std::string PidNamespace()
{
    const std::string link = fs::read_symlink("/proc/self/ns/pid").string(); // "pid:[4026531836]"
    return link.substr(5, link.size() - 6);
}

unsigned long long StartTime(pid_t pid)
{
    const std::string line = ReadText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return std::stoull(field);
}

std::string MarkName(long pid, unsigned long long start, const std::string& boot, const std::string& space)
{
    return std::string(kKind) + "-" + std::to_string(pid) + "-" + std::to_string(start) + "-" + boot + "-" + space +
           "-0badf00d";
}

// The names in the folder.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class FolderMarkTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zq-mark-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        ::close(fd_);
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    fs::path folder_;
    int fd_ = -1;
};

// A mark holds the folder while its holder is not known to be gone: a process of this system that
// runs (one of its id and start time, or this one while it holds the mark), or a holder elsewhere
// (another machine, another process id namespace, where a process id means nothing) whose lock on
// its mark is held. A mark of a process that ended (reaped or not) or whose id another process now
// has, one of this process's that it no longer holds (its removal failed), or one elsewhere whose
// lock is let go, is removed and holds nothing. What is not a mark of the kind (another name, a
// link, another kind) is left as it is.
TEST_F(FolderMarkTest, AMarkHoldsTheFolderUntilItsHolderIsKnownToBeGone)
{
    const std::string boot = BootId(), space = PidNamespace(), elsewhere = "0123456789abcdef";
    ASSERT_EQ(boot.size(), 16u);
    ASSERT_NE(boot, elsewhere);
    // A process that ended and was reaped, and one that ended and was not.
    const pid_t reaped = ::fork();
    if (reaped == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(reaped, nullptr, 0), reaped);
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT), 0);
    const pid_t parent = ::getppid();

    struct Case {
        const char* name;
        std::string mark;    // the entry made beside the one placed; empty: a mark of this process placed
        std::string text;    // a made mark's text; "->" makes it a link
        bool locked = false; // a lock held on it, as its holder holds one
        bool holds = false;
        std::string holder{}; // FolderMarkHolder::Describe
        std::string note{};
    } cases[] = {
        {"this process's", "", "", false, true, std::to_string(::getpid()), "display :1"},
        {"this process's, whose removal failed", MarkName(::getpid(), StartTime(::getpid()), boot, space), "", false,
         false},
        {"a process that runs", MarkName(parent, StartTime(parent), boot, space), "", false, true,
         std::to_string(parent)},
        {"a process that ended", MarkName(reaped, 1, boot, space), "", false, false},
        {"a process that ended, not yet reaped", MarkName(zombie, StartTime(zombie), boot, space), "", false, false},
        {"a process id used again", MarkName(parent, StartTime(parent) + 1, boot, space), "", false, false},
        {"another machine's, locked", MarkName(4242, 7, elsewhere, space), "4242 on elsewhere\n:5\n", true, true,
         "4242 on elsewhere", ":5"},
        {"another machine's, not written yet", MarkName(4242, 7, elsewhere, space), "", true, true, "4242"},
        {"another machine's, let go", MarkName(4242, 7, elsewhere, space), "4242 on elsewhere\n:5\n", false, false},
        {"another namespace's, locked", MarkName(1, 1, boot, "1"), "1 on here\n\n", true, true, "1 on here"},
        {"another namespace's, let go", MarkName(1, 1, boot, "1"), "1 on here\n\n", false, false},
        {"not a mark's name", std::string(kKind) + "-1-1-" + boot + "-" + space, "", true, false},
        {"a link", MarkName(parent, StartTime(parent), boot, space), "->", false, false},
        {"another kind's", ".other-holder-" + MarkName(parent, StartTime(parent), boot, space).substr(13), "", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : Names(folder_))
            fs::remove(folder_ / name);
        Platform::FolderMark other;
        Platform::FolderMarkHolder holder;
        std::string why;
        int lock = -1;
        if (c.mark.empty()) {
            ASSERT_EQ(other.Place(fd_, folder_.string(), kKind, c.note, holder, why), Platform::FolderMark::Placed::Yes)
                << why;
        } else if (c.text == "->") {
            fs::create_symlink("elsewhere", folder_ / c.mark);
        } else {
            std::ofstream(folder_ / c.mark) << c.text;
            if (c.locked) {
                lock = ::open((folder_ / c.mark).c_str(), O_RDWR | O_CLOEXEC);
                struct flock held {};
                held.l_type = F_WRLCK;
                held.l_whence = SEEK_SET;
                ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &held), 0);
            }
        }
        const std::set<std::string> before = Names(folder_);

        Platform::FolderMark mark;
        const Platform::FolderMark::Placed placed = mark.Place(fd_, folder_.string(), kKind, "mine", holder, why);
        if (lock >= 0)
            ::close(lock);
        if (c.holds) {
            EXPECT_EQ(placed, Platform::FolderMark::Placed::Held);
            EXPECT_FALSE(mark.IsPlaced());
            EXPECT_EQ(holder.Describe(), c.holder);
            EXPECT_EQ(holder.note, c.note);
            EXPECT_EQ(Names(folder_), before) << "the holder's mark stays, and this one went again";
            continue;
        }
        EXPECT_EQ(placed, Platform::FolderMark::Placed::Yes) << why;
        ASSERT_TRUE(mark.IsPlaced());
        std::set<std::string> now = Names(folder_), expected = before;
        const bool ours = c.mark.compare(0, std::string(kKind).size() + 1, std::string(kKind) + "-") == 0 &&
                          c.text != "->" && c.name != std::string("not a mark's name");
        if (ours)
            expected.erase(c.mark);
        std::set<std::string> added;
        for (const std::string& name : now)
            if (expected.count(name) == 0)
                added.insert(name);
        ASSERT_EQ(added.size(), 1u);
        const std::string placedName = *added.begin();
        const std::string own = MarkName(::getpid(), StartTime(::getpid()), boot, space);
        EXPECT_EQ(placedName.substr(0, placedName.size() - 8), own.substr(0, own.size() - 8));
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        EXPECT_EQ(ReadText(folder_ / placedName), std::to_string(::getpid()) + " on " + host + "\nmine\n");
        mark.Remove();
        EXPECT_EQ(Names(folder_), expected) << "the gone holder's mark is removed, and this one at the end";
    }
    ::waitpid(zombie, nullptr, 0);

    // A folder where no mark can be made says why.
    for (const std::string& name : Names(folder_))
        fs::remove(folder_ / name);
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    {
        Platform::Testing::PermissionsHoldThisThread ordinary;
        Platform::FolderMark mark;
        Platform::FolderMarkHolder holder;
        std::string why;
        EXPECT_EQ(mark.Place(fd_, folder_.string(), kKind, "", holder, why), Platform::FolderMark::Placed::Failed);
        EXPECT_EQ(why.rfind("its mark " + folder_.string() + "/" + kKind + "-", 0), 0u) << why;
        EXPECT_NE(why.find(": Permission denied"), std::string::npos) << why;
    }
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_TRUE(Names(folder_).empty());
}

// A process that ends by its own hand with its mark placed and never taken away (exit(), or
// quick_exit() as a program ends whose display went, its objects not torn down) leaves nothing in
// the folder; one that is killed leaves its mark, which holds nothing once it is gone.
TEST_F(FolderMarkTest, AMarkGoesWithAProcessThatEndsByItsOwnHand)
{
    enum class End { Exit, QuickExit, Killed };
    for (const End end : {End::Exit, End::QuickExit, End::Killed}) {
        SCOPED_TRACE(static_cast<int>(end));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(nullptr); // what waits to be written is not written twice by the child's exit
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Never destroyed, as where a program ends from deep within.
            static auto* mark = new Platform::FolderMark;
            Platform::FolderMarkHolder holder;
            std::string why;
            const bool placed = mark->Place(fd_, folder_.string(), kKind, "", holder, why) ==
                                Platform::FolderMark::Placed::Yes;
            [[maybe_unused]] const ssize_t told = ::write(ready[1], placed ? "y" : "n", 1);
            if (!placed)
                ::_exit(1);
            if (end == End::Exit)
                std::exit(0);
            if (end == End::QuickExit)
                std::quick_exit(0);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char placed = 0;
        ASSERT_EQ(::read(ready[0], &placed, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(placed, 'y');
        if (end == End::Killed) {
            EXPECT_EQ(Names(folder_).size(), 1u);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (end != End::Killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(Names(folder_).empty());
        }
        Platform::FolderMark mark;
        Platform::FolderMarkHolder holder;
        std::string why;
        EXPECT_EQ(mark.Place(fd_, folder_.string(), kKind, "", holder, why), Platform::FolderMark::Placed::Yes) << why;
        mark.Remove();
        EXPECT_TRUE(Names(folder_).empty());
    }
}

// Marks placed at the same moment by several holders: never do two hold the folder at once, and
// once they are done nothing is left and the next one holds it.
TEST_F(FolderMarkTest, MarksPlacedAtOnceNeverHoldTogether)
{
    std::atomic<int> holding{0}, most{0}, held{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Platform::FolderMark mark;
                Platform::FolderMarkHolder holder;
                std::string why;
                if (mark.Place(fd_, folder_.string(), kKind, "", holder, why) != Platform::FolderMark::Placed::Yes)
                    continue;
                const int now = holding.fetch_add(1) + 1;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                held.fetch_add(1);
                holding.fetch_sub(1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(most.load(), held.load() > 0 ? 1 : 0);
    EXPECT_TRUE(Names(folder_).empty());
    Platform::FolderMark mark;
    Platform::FolderMarkHolder holder;
    std::string why;
    EXPECT_EQ(mark.Place(fd_, folder_.string(), kKind, "", holder, why), Platform::FolderMark::Placed::Yes) << why;
}

} // namespace
