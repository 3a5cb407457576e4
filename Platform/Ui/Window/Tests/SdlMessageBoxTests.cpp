// The SDL back end's message boxes on a virtual X server of the test's own, answered as a person
// answers them: each set of buttons shows exactly its buttons, a click on each gives its answer,
// Return presses the default button and Escape gives Cancel (or No, or OK), Tab, Shift+Tab and
// the arrow keys move between the buttons and Return or Space press the one reached, a box closed
// by the window manager or destroyed by another program answers as Escape would; a key held down
// answers the box it went down in and none of the boxes beneath, however long the server repeats
// it; an owner another program destroys under its box is closed once the box is answered, unless
// the box asks whether it may close; once answered, the keyboard is back in the window it was in,
// not in the owner; each box, however long its text, stands wholly on the work area of its
// owner's monitor, wherever the owner is, centred on the owner where it fits there, and on a
// desktop of 192 DPI it is drawn at twice the size; the program's windows paint what the desktop
// exposes of them while it waits. Without a display nobody is asked, and the answer is the one
// that changes nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "Platform/Ui/Window/NativeWindows.h"
#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/Tests/BoxPerson.h"
#include "Platform/Ui/Window/Tests/XClientResources.h"
#include "Platform/Ui/Window/VirtualXServer.h"

#include <X11/Xatom.h>

using namespace Platform::Ui;
using BoxTesting::Person;
using BoxTesting::ShownBox;

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// The work area a window manager would announce: panels of 40 pixels above and below.
constexpr long kWorkArea[4] = {0, 40, kScreenWidth, kScreenHeight - 80};

// What the person saw of the box, handed back to the test.
struct Seen {
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0;
    size_t buttons = 0;
    bool closed = false;
};

class SdlMessageBoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        server_.emplace(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24");
        if (server_->Display().empty())
            GTEST_SKIP() << "no Xvfb";
        setenv("DISPLAY", server_->Display().c_str(), 1);
        // As a window manager announces it: SDL reads it as the monitor's usable bounds.
        ::Display* display = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display, nullptr);
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(kWorkArea), 4);
        XCloseDisplay(display);
        system_.emplace("");
        ASSERT_TRUE(system_->IsAvailable());
        WindowClassInfo info;
        info.name = "Owner";
        ASSERT_TRUE(system_->RegisterClass(info));
    }
    void TearDown() override { system_.reset(); }

    WindowHandle ShowOwner(const WinRect& rect, const std::u16string& title = {}, WindowProcedure* procedure = nullptr)
    {
        WindowCreateParams params;
        params.className = "Owner";
        params.title = title;
        params.rect = rect;
        const WindowHandle owner = system_->CreateWindow(params, procedure != nullptr ? procedure : &procedure_);
        if (owner)
            system_->ShowWindow(owner, SW_SHOW_COMMAND);
        return owner;
    }

    // Shows the box on this (the UI) thread while a person, in a process of its own, waits for
    // it with its buttons drawn and does what `answer` does; the box's answer.
    template <typename Answer>
    int32_t Ask(WindowHandle owner, const std::u16string& text, const std::string& caption, uint32_t flags,
                size_t buttons, Answer answer, Seen* shown = nullptr)
    {
        int seenPipe[2];
        if (pipe(seenPipe) != 0) {
            ADD_FAILURE() << "no pipe";
            return 0;
        }
        const pid_t person = fork();
        if (person == 0) {
            close(seenPipe[0]);
            Seen seen;
            {
                Person hand(server_->Display());
                const std::optional<ShownBox> box = hand.Connected() ? hand.WaitForBox(caption, buttons) : std::nullopt;
                if (box) {
                    seen = {true, box->x, box->y, box->width, box->height, box->buttonX.size(), false};
                    if (box->buttonX.size() == buttons)
                        answer(hand, *box);
                    else
                        hand.Close(box->id); // lets the test go on
                    seen.closed = hand.WaitUntilGone(box->id);
                }
            }
            [[maybe_unused]] const ssize_t told = write(seenPipe[1], &seen, sizeof seen);
            _exit(0);
        }
        close(seenPipe[1]);
        const int32_t result = person > 0 ? system_->MessageBox(owner, text, Wide(caption), flags) : 0;
        Seen seen;
        if (person <= 0 || read(seenPipe[0], &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen))
            seen = {};
        close(seenPipe[0]);
        if (person > 0)
            waitpid(person, nullptr, 0);
        EXPECT_TRUE(seen.found) << "no box titled " << caption;
        EXPECT_EQ(seen.buttons, buttons) << caption;
        EXPECT_TRUE(seen.closed) << "the box closes";
        if (shown)
            *shown = seen;
        return result;
    }

    static std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure_;
    std::optional<VirtualXServer> server_;
    std::optional<SdlWindowSystem> system_;
};

enum class Action { Click, Return, Escape, Close, Keys, Destroy };

struct AnswerCase {
    uint32_t flags;
    size_t buttons;
    Action action;
    size_t button; // the button clicked
    int32_t expected;
    std::vector<std::string> keys = {}; // typed for Action::Keys
};

TEST_F(SdlMessageBoxTest, EachSetShowsItsButtonsAndAnswersWithThePressedOne)
{
    const AnswerCase cases[] = {
        {MB_OK | MB_ICONERROR, 1, Action::Click, 0, IDOK},
        {MB_OK, 1, Action::Escape, 0, IDOK},
        {MB_OKCANCEL, 2, Action::Click, 0, IDOK},
        {MB_OKCANCEL, 2, Action::Click, 1, IDCANCEL},
        {MB_OKCANCEL, 2, Action::Return, 0, IDOK},
        {MB_OKCANCEL, 2, Action::Escape, 0, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 3, Action::Click, 0, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 3, Action::Click, 1, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 3, Action::Click, 2, IDIGNORE},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 3, Action::Return, 0, IDRETRY},
        {MB_YESNOCANCEL | MB_ICONWARNING, 3, Action::Click, 0, IDYES},
        {MB_YESNOCANCEL | MB_ICONWARNING, 3, Action::Click, 1, IDNO},
        {MB_YESNOCANCEL | MB_ICONWARNING, 3, Action::Click, 2, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, 3, Action::Return, 0, IDNO},
        {MB_YESNOCANCEL, 3, Action::Escape, 0, IDCANCEL},
        {MB_YESNOCANCEL, 3, Action::Close, 0, IDCANCEL},
        {MB_YESNO, 2, Action::Click, 0, IDYES},
        {MB_YESNO, 2, Action::Click, 1, IDNO},
        {MB_YESNO, 2, Action::Return, 0, IDYES},
        {MB_YESNO, 2, Action::Escape, 0, IDNO},
        {MB_YESNO, 2, Action::Close, 0, IDNO},
        // Destroyed by another program: as closed.
        {MB_YESNOCANCEL, 3, Action::Destroy, 0, IDCANCEL},
        {MB_YESNO, 2, Action::Destroy, 0, IDNO},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, 2, Action::Click, 0, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, 2, Action::Click, 1, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, 2, Action::Return, 0, IDCANCEL},
        // The keyboard reaches every button: Tab and the arrows move from the default button
        // (round at the ends), Return and Space press the one reached.
        {MB_YESNOCANCEL, 3, Action::Keys, 0, IDNO, {"Tab", "Return"}},
        {MB_YESNOCANCEL, 3, Action::Keys, 0, IDCANCEL, {"Tab", "Tab", "space"}},
        {MB_YESNOCANCEL, 3, Action::Keys, 0, IDCANCEL, {"Shift+Tab", "Return"}},
        {MB_YESNOCANCEL, 3, Action::Keys, 0, IDYES, {"Right", "Right", "Right", "Return"}},
        {MB_YESNO, 2, Action::Keys, 0, IDNO, {"Right", "space"}},
        {MB_YESNO | MB_DEFBUTTON2, 2, Action::Keys, 0, IDYES, {"Left", "Return"}},
        {MB_ABORTRETRYIGNORE, 3, Action::Keys, 0, IDIGNORE, {"Escape", "Left", "Return"}},
    };
    const WindowHandle owner = ShowOwner({100, 100, 400, 300});
    ASSERT_NE(owner, nullptr);
    // What the server holds for the program: each box, however answered, gives back what was
    // made for it (SDL leaves a colormap of its own for each window).
    const auto native = NativeWindows::Find(owner);
    ASSERT_TRUE(native);
    const auto colormaps = [&] {
        return XResourceTesting::ClientResources(static_cast<::Display*>(native->x11Display), native->x11Window, "COLORMAP");
    };
    const long colormapsBefore = colormaps();
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " action " + std::to_string(static_cast<int>(c.action)) +
                     " button " + std::to_string(c.button));
        const int32_t answer = Ask(owner, u"Do it?", "Question", c.flags, c.buttons, [&](Person& hand, const ShownBox& box) {
            switch (c.action) {
            case Action::Click: hand.Click(box.buttonX[c.button], box.buttonY); break;
            case Action::Return: hand.Type(box.id, {"Return"}); break;
            case Action::Escape: hand.Type(box.id, {"Escape"}); break;
            case Action::Close: hand.Close(box.id); break;
            case Action::Keys: hand.Type(box.id, c.keys); break;
            case Action::Destroy: hand.Destroy(box.id); break;
            }
        });
        EXPECT_EQ(answer, c.expected);
    }
    EXPECT_EQ(colormaps(), colormapsBefore) << std::size(cases) << " boxes";
}

TEST_F(SdlMessageBoxTest, ABoxStandsWhollyOnTheWorkAreaOfItsOwnersMonitor)
{
    // Wider than the owners below: centred on them, it would hang off the screen.
    const std::u16string text = u"This question is long enough that its box is wider than the window asking it.";
    // An export's refusal with the folder and the reason on one line: several screens wide.
    const std::u16string refusal =
        u"The skin files could not be exported to /home/someone/Documents/Skins/A folder with a long name/"
        u"AppSkins/SharedComponents/Skins/Framework.Skinning.appskin because the folder is read-only "
        u"(Permission denied), and nothing was written; choose a folder you may write to and export again.";
    const std::u16string question = u"Save?";
    struct Place {
        const char* name;
        std::optional<WinRect> owner;
        const std::u16string* text;
        bool centredOnOwner = false; // the box fits there
    };
    const Place places[] = {
        {"owner left of the middle", WinRect{40, 100, 440, 400}, &question, true},
        {"owner right of the middle, lower", WinRect{300, 200, 600, 420}, &question, true},
        {"owner at the origin", WinRect{0, 0, 200, 100}, &text},
        {"owner partly off the top left", WinRect{-150, -80, 150, 120}, &text},
        {"owner partly off the bottom right", WinRect{520, 400, 820, 600}, &text},
        {"owner in the middle", WinRect{220, 190, 420, 290}, &text},
        {"no owner", std::nullopt, &text},
        {"a text wider than the screen", WinRect{100, 100, 400, 300}, &refusal},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const std::u16string& text = *place.text;
        const WindowHandle owner = place.owner ? ShowOwner(*place.owner) : nullptr;
        Seen box;
        EXPECT_EQ(Ask(owner, text, "Placed", MB_YESNO, 2,
                      [](Person& hand, const ShownBox& shown) { hand.Click(shown.buttonX[1], shown.buttonY); }, &box),
                  IDNO);
        ASSERT_TRUE(box.found);
        EXPECT_GE(box.x, kWorkArea[0]);
        EXPECT_GE(box.y, kWorkArea[1]);
        EXPECT_LE(box.x + box.width, kWorkArea[0] + kWorkArea[2]);
        EXPECT_LE(box.y + box.height, kWorkArea[1] + kWorkArea[3]);
        if (place.centredOnOwner) {
            EXPECT_NEAR(box.x + box.width / 2.0, (place.owner->left + place.owner->right) / 2.0, 1.0);
            EXPECT_NEAR(box.y + box.height / 2.0, (place.owner->top + place.owner->bottom) / 2.0, 1.0);
        }
        if (owner)
            system_->DestroyWindow(owner);
    }
}

// While the box waits, what the desktop exposes of the program's windows (another program's
// window laid over one and taken away) is painted again: the windows do not wait for the answer.
TEST_F(SdlMessageBoxTest, TheWindowsBeneathPaintWhileTheBoxWaits)
{
    struct Painter : WindowProcedure {
        SdlWindowSystem* system = nullptr;
        WindowHandle window = nullptr;
        int paints = 0;
        LRESULT WindowProc(uint32_t message, WPARAM, LPARAM) override
        {
            if (message == WM_PAINT) {
                ++paints;
                system->ValidateRect(window);
            }
            return 0;
        }
    } painter;
    painter.system = &*system_;
    WindowCreateParams params;
    params.className = "Owner";
    params.rect = {20, 60, 620, 420};
    painter.window = system_->CreateWindow(params, &painter);
    ASSERT_NE(painter.window, nullptr);
    system_->ShowWindow(painter.window, SW_SHOW_COMMAND);
    // Painted once shown, as the program's loop paints.
    for (int i = 0; i < 500 && painter.paints == 0; ++i) {
        Message message;
        while (system_->PeekMessage(message, true))
            system_->DispatchMessage(message);
        if (painter.paints == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(painter.paints, 0);
    const int before = painter.paints;
    EXPECT_EQ(Ask(painter.window, u"Keep it?", "Waiting", MB_YESNO, 2,
                  [](Person& hand, const ShownBox& box) {
                      // The owner's top left corner, away from the box in its middle.
                      hand.CoverAndUncover(30, 70, 120, 60);
                      hand.Click(box.buttonX[0], box.buttonY);
                  }),
              IDYES);
    EXPECT_GT(painter.paints, before) << "painted while the box waited";
    system_->DestroyWindow(painter.window);
}

// The box of one window (the owner: the program's first) asked while the person works in
// another: once it is answered, the keyboard is back in the window the person works in, on the
// desktop and in the program. Were it given to the owner, SDL would grab the pointer for the owner
// while the next click into the working window is held, and that click's release (the click
// itself, for a button) would go to the owner.
TEST_F(SdlMessageBoxTest, TheKeyboardGoesBackToTheWindowItWasInNotToTheOwner)
{
    const WindowHandle owner = ShowOwner({20, 60, 300, 260}, u"Owner");
    const WindowHandle working = ShowOwner({320, 60, 620, 260}, u"Working");
    ASSERT_TRUE(owner && working);
    // Until `done`, the program's queue taken as its loop takes it; bounded (the desktop answers
    // focus requests in its own time).
    const auto pumpUntil = [&](const auto& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            // The windows draw nothing: a paint is only taken as done.
            Message message;
            while (system_->PeekMessage(message, true)) {
                if (message.message == WM_PAINT)
                    system_->ValidateRect(message.window);
                else
                    system_->DispatchMessage(message);
            }
            if (done() || std::chrono::steady_clock::now() > end)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    const auto keyboardIn = [](const char* title) {
        SDL_Window* focused = SDL_GetKeyboardFocus();
        return focused != nullptr && std::string(SDL_GetWindowTitle(focused)) == title;
    };
    system_->SetFocus(working);
    ASSERT_TRUE(pumpUntil([&] { return keyboardIn("Working"); })) << "the desktop gave the working window the keyboard";

    EXPECT_EQ(Ask(owner, u"Remove it?", "Remove", MB_YESNO, 2,
                  [](Person& hand, const ShownBox& box) { hand.Click(box.buttonX[1], box.buttonY); }),
              IDNO);
    // The box's window gone, the desktop hands the keyboard on.
    ASSERT_TRUE(pumpUntil([&] { return keyboardIn("Working") || keyboardIn("Owner"); })) << "the keyboard came back";
    EXPECT_TRUE(keyboardIn("Working")) << "not to the owner";
    EXPECT_TRUE(pumpUntil([&] { return system_->GetFocus() != nullptr; }));
    EXPECT_EQ(system_->GetFocus(), working);
}

// Boxes asked one over another (a box asked while the one beneath waits, as the panel's box
// about another start comes over its box about the service, twice), and Return held down in the
// one in front well past the server's auto-repeat delay: the press answers the box in front, its
// repeats answer none of the boxes beneath, which wait for their own answers (a click each).
// Whichever way the server says a repeat: as presses alone (XKB's detectable auto-repeat, which
// SDL asks for) or as a release and a press of the same time. The repeats used to answer every
// box beneath in turn: SDL lets go of the keys as the box in front goes, so that the next repeat
// came to the box beneath as a new press.
TEST_F(SdlMessageBoxTest, AKeyHeldDownAnswersOnlyTheBoxItWentDownIn)
{
    constexpr uint32_t kAskSecond = WM_USER + 1, kAskThird = WM_USER + 2;
    // The owner asks the second box when the program goes on beneath the first, and the third
    // beneath the second.
    struct Asking : WindowProcedure {
        SdlWindowSystem* system = nullptr;
        WindowHandle window = nullptr;
        int32_t second = 0, third = 0;
        LRESULT WindowProc(uint32_t message, WPARAM, LPARAM) override
        {
            if (message == kAskSecond) {
                system->PostMessage(window, kAskThird, 0, 0);
                second = system->MessageBox(window, u"Second?", u"Second", MB_OKCANCEL);
            } else if (message == kAskThird) {
                third = system->MessageBox(window, u"Third.", u"Third", MB_OK);
            }
            return 0;
        }
    } asking;
    asking.system = &*system_;
    asking.window = ShowOwner({100, 100, 500, 400}, u"Owner", &asking);
    ASSERT_NE(asking.window, nullptr);
    const auto native = NativeWindows::Find(asking.window);
    ASSERT_TRUE(native);
    auto* const connection = static_cast<::Display*>(native->x11Display);

    struct Held {
        bool boxes = false; // all three shown
        bool frontGone = false;
        bool keyboardBeneath = false; // the second box had the keyboard while the key was held
        bool secondStayed = false, firstStayed = false;
    };
    for (const bool detectable : {true, false}) {
        SCOPED_TRACE(detectable ? "repeats as presses alone" : "repeats as a release and a press");
        // SDL's connection hears the server's repeats as it asked, or as a server without
        // detectable auto-repeat sends them.
        XkbSetDetectableAutoRepeat(connection, detectable ? True : False, nullptr);
        XSync(connection, False);
        asking.second = asking.third = 0;
        int heldPipe[2];
        ASSERT_EQ(pipe(heldPipe), 0);
        const pid_t person = fork();
        if (person == 0) {
            close(heldPipe[0]);
            Held held;
            {
                Person hand(server_->Display());
                // The boxes stand over one another: the buttons of each are seen once the one in
                // front has gone.
                const std::optional<ShownBox> third = hand.Connected() ? hand.WaitForBox("Third", 1) : std::nullopt;
                std::optional<ShownBox> second = hand.FindNow("Second"), first = hand.FindNow("First");
                held.boxes = third && third->buttonX.size() == 1 && second && first;
                if (held.boxes) {
                    // Return goes down in the box in front and stays down while that box goes and
                    // the one beneath takes the keyboard back, and then past the server's delay
                    // and several of its repeats.
                    const Person::AutoRepeat repeat = hand.ServersAutoRepeat();
                    hand.GiveKeyboard(third->id);
                    hand.Hold("Return", true);
                    held.frontGone = hand.WaitUntilGone(third->id);
                    second = hand.WaitForBox("Second", 2);
                    held.keyboardBeneath = second && hand.WaitForKeyboard(second->id);
                    std::this_thread::sleep_for(repeat.delay + 8 * repeat.interval);
                    hand.Hold("Return", false);
                    // Each box beneath waits for its own answer.
                    held.secondStayed = second && second->buttonX.size() == 2 && hand.FindNow("Second");
                    if (held.secondStayed) {
                        hand.Click(second->buttonX[1], second->buttonY);
                        hand.WaitUntilGone(second->id);
                    }
                    first = hand.WaitForBox("First", 2);
                    held.firstStayed = first && first->buttonX.size() == 2;
                    if (held.firstStayed) {
                        hand.Click(first->buttonX[1], first->buttonY);
                        hand.WaitUntilGone(first->id);
                    }
                }
                // Whatever a failure left open is closed, so that the test goes on (a box already
                // gone hears nothing).
                for (const std::optional<ShownBox>& left : {third, second, first})
                    if (left)
                        hand.Close(left->id);
            }
            [[maybe_unused]] const ssize_t told = write(heldPipe[1], &held, sizeof held);
            _exit(0);
        }
        close(heldPipe[1]);
        ASSERT_GT(person, 0);
        ASSERT_TRUE(system_->PostMessage(asking.window, kAskSecond, 0, 0));
        const int32_t first = system_->MessageBox(asking.window, u"First?", u"First", MB_YESNO);
        Held held;
        if (read(heldPipe[0], &held, sizeof held) != static_cast<ssize_t>(sizeof held))
            held = {};
        close(heldPipe[0]);
        waitpid(person, nullptr, 0);
        ASSERT_TRUE(held.boxes) << "three boxes, one over another";
        EXPECT_TRUE(held.frontGone);
        EXPECT_TRUE(held.keyboardBeneath) << "the box beneath took the keyboard back while the key was held";
        EXPECT_EQ(asking.third, IDOK) << "the press answers the box in front";
        EXPECT_TRUE(held.secondStayed) << "the repeats answered the box beneath";
        EXPECT_EQ(asking.second, IDCANCEL) << "its own click answers the box beneath";
        EXPECT_TRUE(held.firstStayed) << "the repeats answered the first box";
        EXPECT_EQ(first, IDNO);
    }
    XkbSetDetectableAutoRepeat(connection, True, nullptr);
    system_->DestroyWindow(asking.window);
}

// Another program destroys the owner of a box while the box waits (as `xdotool windowclose`
// does): the owner lives on in a window made again at once, and once the box is answered it is
// closed as the window manager's close would close it, as it is without a box. Where the box is
// asked while the program decides whether the owner closes (the question whether to save what it
// holds), no close follows: it would only ask again. A box about anything else used to keep the
// owner destroyed under it from ever being closed.
TEST_F(SdlMessageBoxTest, AnOwnerDestroyedUnderItsBoxIsClosedOnceTheBoxIsAnsweredUnlessItsCloseWasAsked)
{
    struct Closing : WindowProcedure {
        int closes = 0;
        LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM) override
        {
            if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE)
                ++closes;
            return 0;
        }
    };
    const struct {
        const char* box;
        bool closeDecided;
        int closes;
    } cases[] = {{"a box about something else", false, 1}, {"the question its close asks", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        Closing closing;
        const WindowHandle owner = ShowOwner({100, 100, 500, 400}, u"Owner", &closing);
        ASSERT_NE(owner, nullptr);
        const auto native = NativeWindows::Find(owner);
        ASSERT_TRUE(native);
        const ::Window destroyed = static_cast<::Window>(native->x11Window);
        if (c.closeDecided)
            system_->NoteClosing(owner, true);
        EXPECT_EQ(Ask(owner, u"Go on?", "Beneath", MB_OKCANCEL, 2,
                      [&](Person& hand, const ShownBox& box) {
                          hand.Destroy(destroyed);
                          // Once the program has made the owner again (without a window manager
                          // SDL gives the keyboard to each window it shows).
                          hand.WaitForProgram(box.id);
                          hand.Type(box.id, {"Return"});
                      }),
                  IDOK);
        if (c.closeDecided)
            system_->NoteClosing(owner, false);
        // What the program's loop takes next.
        Message message;
        for (int i = 0; i < 100 && system_->PeekMessage(message, true); ++i) {
            if (message.message == WM_PAINT)
                system_->ValidateRect(message.window);
            else
                system_->DispatchMessage(message);
        }
        EXPECT_EQ(closing.closes, c.closes);
        ASSERT_TRUE(system_->IsWindow(owner)) << "the window refused to close";
        const auto again = NativeWindows::Find(owner);
        ASSERT_TRUE(again);
        EXPECT_NE(static_cast<::Window>(again->x11Window), destroyed) << "made again";
        system_->DestroyWindow(owner);
    }
}

// On a desktop of 192 DPI (Xft.dpi, as xrdb sets it, where the display reports no size) the box
// of the same question is drawn at twice the size of the one at 96 DPI.
TEST_F(SdlMessageBoxTest, AtTwiceTheDpiTheBoxIsDrawnTwiceAsLarge)
{
    const auto ask = [&]() {
        Seen box;
        EXPECT_EQ(Ask(nullptr, u"Save changes to mainControl?", "Scaled", MB_YESNOCANCEL, 3,
                      [](Person& hand, const ShownBox& shown) { hand.Click(shown.buttonX[2], shown.buttonY); }, &box),
                  IDCANCEL);
        return box;
    };
    const Seen normal = ask();
    system_.reset();
    ::Display* display = XOpenDisplay(server_->Display().c_str());
    ASSERT_NE(display, nullptr);
    const std::string resources = "Xft.dpi:\t192\n";
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "RESOURCE_MANAGER", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.c_str()),
                    static_cast<int>(resources.size()));
    XCloseDisplay(display);
    system_.emplace("");
    ASSERT_TRUE(system_->IsAvailable());
    const Seen large = ask();
    ASSERT_TRUE(normal.found && large.found);
    EXPECT_NEAR(static_cast<double>(large.height) / normal.height, 2.0, 0.15) << normal.height << " " << large.height;
    EXPECT_NEAR(static_cast<double>(large.width) / normal.width, 2.0, 0.15) << normal.width << " " << large.width;
}

// Without a display nobody is asked: the text goes to stderr, and the answer is the one that
// changes nothing ("Save Changes" answers No).
TEST(SdlMessageBoxWithoutDisplay, TheAnswerChangesNothing)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    const std::string gone = ":" + std::to_string(std::stoi(server.Display().substr(1)) + 1000);
    setenv("DISPLAY", gone.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    SdlWindowSystem system("");
    ASSERT_FALSE(system.IsAvailable());
    const std::pair<uint32_t, int32_t> cases[] = {
        {MB_YESNOCANCEL, IDNO}, {MB_YESNO, IDNO},         {MB_OKCANCEL, IDCANCEL},
        {MB_OK, IDOK},          {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
    };
    for (const auto& [flags, expected] : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(system.MessageBox(nullptr, u"Save changes?", u"Save Changes", flags), expected) << flags;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Save Changes: Save changes?"), std::string::npos);
    }
}

} // namespace
