/*
 * Runs LClipboard against the platform clipboard, with FakeApplication standing in for the window,
 * the notification center and the focused control. Helpers open the clipboard under a second
 * window handle to act as another program, so the tests can check the exact bytes written and the
 * response to foreign content. The remaining tests cover refused and nested writes, the route of
 * an edit request from the center to the target, and the release of clipboard and center in either
 * order. The fixture resets the clipboard store around each test, because one test installs its
 * own.
 */
#include "Device/ZIRurivarov/Clipboard/Clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"
#include "Platform/Ui/Clipboard/Clipboard.h"

namespace {

using HY::ClipboardText;
using HY::ConstRCPtr;
using HY::LClipboard;
using HY::LRefCountedObject;
using HY::WideString;

// Only has to differ from the 0x10 that FakeApplication gives as its window, so that the two count
// as different openers.
const HWND kOtherProgram = reinterpret_cast<HWND>(0x5000);

// Another program copying: the clipboard replaced by these formats.
void OtherProgramCopies(const std::vector<std::pair<UINT, std::string>>& formats)
{
    // A fatal assertion in a helper leaves only the helper; the calling test runs on.
    ASSERT_TRUE(OpenClipboard(kOtherProgram));
    EmptyClipboard();
    for (const auto& [format, bytes] : formats) {
        // The block is exactly as long as the given bytes, so each caller decides whether a
        // terminator is included.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
        GlobalUnlock(block);
        SetClipboardData(format, block);
    }
    CloseClipboard();
}

std::string Utf16Bytes(const std::u16string& text)
{
    // Includes the terminating zero, as PutText does: u"other" becomes 6 units, 12 bytes.
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(char16_t));
}

std::string ClipboardBytes(UINT format)
{
    // A fatal assertion cannot be used in a function that returns a value, so a failed open yields
    // a text that no expected content matches.
    if (!OpenClipboard(kOtherProgram)) return "<busy>";
    HANDLE block = GetClipboardData(format);
    std::string bytes;
    if (block != nullptr) {
        // Takes the whole block rather than stopping at a zero, so comparisons also check the
        // terminator and the block's length.
        bytes.assign(static_cast<const char*>(GlobalLock(block)), GlobalSize(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return bytes;
}

// The application: its notification center, its first window and the edit target of its
// focused control.
class FakeApplication : public HY::IClipboardApplication, public HY::IEditTarget {
public:
    void* GetFirstRootWindowHandle() override { return reinterpret_cast<void*>(0x10); }
    std::shared_ptr<IEditTarget> GetActiveEditTarget() override
    {
        // Sharing with an empty owner gives a non-null pointer that owns nothing, so releasing it
        // never deletes this object, which the test itself owns.
        return hasTarget ? std::shared_ptr<IEditTarget>(std::shared_ptr<void>(), this) : nullptr;
    }
    HY::NotificationDistributorRCPtr GetApplicationNotificationCenter() override { return center; }
    bool IsEditTarget() override { return isEditTarget; }
    // Refuses just the delete, so one pass over the four requests covers both the performed and
    // the refused case.
    bool CanPerformEdit(int32_t kind) override { return kind != HY::kEditDelete; }
    int32_t PerformEdit(int32_t kind) override
    {
        performed.push_back(kind);
        // Results from 41 to 43 for the permitted edits cannot be confused with the 1 that
        // LClipboard returns when nothing was performed.
        return 40 + kind;
    }

    // Sends a request through the center, as a menu or a key binding does.
    void Request(const char16_t* text)
    {
        HY::ConstNotificationRCPtr notification;
        HY::LNotification::CreateNew(notification, text);
        center->SendNotification(notification);
    }

    // The two switches reach the two ways FindEditTarget can answer null: no target at all, or an
    // object that says it is not an edit target.
    bool hasTarget = true;
    bool isEditTarget = true;
    HY::NotificationDistributorRCPtr center{new HY::LNotificationDistributor};
    std::vector<int32_t> performed;
};

constexpr const char16_t* kRequests[] = {u"NID_EDIT_CUT_REQ", u"NID_EDIT_COPY_REQ", u"NID_EDIT_PASTE_REQ",
                                         u"NID_EDIT_DELETE_REQ"};

class ClipboardTest : public ::testing::Test {
protected:
    // Reset on both sides so that no test starts with content or a store left behind by another.
    void SetUp() override { Platform::Ui::SetClipboardStore(nullptr); }
    void TearDown() override { Platform::Ui::SetClipboardStore(nullptr); }

    FakeApplication application;
    // Declared after application so that it is destroyed first; it holds a plain pointer to the
    // application.
    HY::RCPtr<LClipboard> clipboard = LClipboard::Create(&application);
};

TEST_F(ClipboardTest, TextGoesOutInTwoFormsAndComesBackAsTheSameObject)
{
    const std::u16string text = u"caf\u00e9 \u263a";
    ConstRCPtr<LRefCountedObject> content(ClipboardText::Create(text.c_str()));
    EXPECT_EQ(clipboard->SetText(content), 0);
    EXPECT_EQ(ClipboardBytes(CF_UNICODETEXT), Utf16Bytes(text));
    // Nine bytes of text, 3 for "caf", 2 for the accented letter, 1 for the space and 3 for the
    // symbol, and then the terminator.
    EXPECT_EQ(ClipboardBytes(CF_TEXT), std::string("caf\xC3\xA9 \xE2\x98\xBA", 9) + '\0')
        << "UTF-8 with its full byte length";

    ConstRCPtr<LRefCountedObject> read;
    clipboard->GetText(read);
    EXPECT_EQ(read.Get(), content.Get()) << "nothing changed, so nothing is read";

    // The length of 8 takes in the literal's terminator. The two formats differ on purpose:
    // reading "other" proves that the wide form is preferred.
    OtherProgramCopies({{CF_UNICODETEXT, Utf16Bytes(u"other")}, {CF_TEXT, std::string("ignored", 8)}});
    clipboard->GetText(read);
    ASSERT_NE(read.Get(), content.Get());
    const auto* other = dynamic_cast<const ClipboardText*>(read.Get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetValue(), WideString(u"other"));

    OtherProgramCopies({{CF_TEXT, "plain \xC3\xA9"}}); // no terminator: read up to the block's end
    clipboard->GetText(read);
    ASSERT_NE(read.Get(), nullptr);
    EXPECT_EQ(dynamic_cast<const ClipboardText*>(read.Get())->GetValue(), WideString(u"plain \u00e9"));

    // With neither text format present, GetText must drop the text cached by the previous step.
    OtherProgramCopies({{CF_BITMAP, "pixels"}});
    clipboard->GetText(read);
    EXPECT_EQ(read.Get(), nullptr) << "a picture is no text";
}

TEST_F(ClipboardTest, OtherObjectsAreMarkedAsThisApplicationsAndKept)
{
    ConstRCPtr<LRefCountedObject> object(new HY::LTaggableObject());
    EXPECT_EQ(clipboard->SetText(object), 0);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PRIVATEFIRST));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    // Looking opens and closes the clipboard without changing it, so the mark and the cached
    // object must both survive.
    ClipboardBytes(CF_TEXT); // another program looks
    ConstRCPtr<LRefCountedObject> read;
    clipboard->GetText(read);
    EXPECT_EQ(read.Get(), object.Get());

    // Emptying the clipboard removes the private mark along with the old content, which is what
    // lets GetText read again.
    OtherProgramCopies({{CF_TEXT, std::string("new", 4)}});
    clipboard->GetText(read);
    ASSERT_NE(read.Get(), nullptr);
    EXPECT_EQ(dynamic_cast<const ClipboardText*>(read.Get())->GetValue(), WideString(u"new"));

    const DWORD sequence = GetClipboardSequenceNumber();
    // Returns before the clipboard is opened, so the sequence number cannot move.
    EXPECT_EQ(clipboard->SetText(nullptr), 0);
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence) << "none leaves the system clipboard alone";
    EXPECT_EQ(clipboard->SetText(ConstRCPtr<LRefCountedObject>(ClipboardText::Create(u"after none"))), 0);
    EXPECT_EQ(ClipboardBytes(CF_TEXT), std::string("after none", 11));
}

TEST_F(ClipboardTest, FailuresAndReentry)
{
    const ConstRCPtr<LRefCountedObject> text(ClipboardText::Create(u"x"));
    // Held open under the other handle so that SetText's own OpenClipboard fails.
    ASSERT_TRUE(OpenClipboard(kOtherProgram));
    EXPECT_EQ(clipboard->SetText(text), E_FAIL) << "another program holds the clipboard open";
    CloseClipboard();

    // A store that calls back into the clipboard while it is being written.
    struct ReentrantStore : Platform::Ui::LocalClipboardStore {
        void SetContent(const Platform::Ui::ClipboardContent& content) override
        {
            // Called from within the outer SetText, while busy_ is set. Without that guard the
            // nested null would replace the cached content.
            if (clipboard != nullptr) nested.push_back(clipboard->SetText(nullptr));
            LocalClipboardStore::SetContent(content);
        }
        LClipboard* clipboard = nullptr;
        std::vector<HRESULT> nested;
    };
    auto store = std::make_unique<ReentrantStore>();
    // The raw pointer is taken before ownership moves to the platform, so that the test can still
    // read the record of nested calls.
    ReentrantStore* reentrant = store.get();
    reentrant->clipboard = clipboard.Get();
    Platform::Ui::SetClipboardStore(std::move(store));
    EXPECT_EQ(clipboard->SetText(text), 0);
    // One SetText of a text changes the clipboard three times: it is emptied, then given the wide
    // and the narrow form.
    EXPECT_EQ(reentrant->nested, (std::vector<HRESULT>{1, 1, 1})) << "each nested call is refused while busy";
    // Stops the nested calls before the checks that follow.
    reentrant->clipboard = nullptr;
    ConstRCPtr<LRefCountedObject> read;
    clipboard->GetText(read);
    EXPECT_EQ(read.Get(), text.Get()) << "the nested calls changed nothing";

    // Makes a block allocation fail, so PutBlock returns false and PutText reports E_FAIL although
    // the clipboard itself opened.
    Platform::Win32::FailGlobalAllocForTesting(1);
    EXPECT_EQ(clipboard->SetText(ConstRCPtr<LRefCountedObject>(ClipboardText::Create(u"y"))), E_FAIL);
}

TEST_F(ClipboardTest, EditRequestsReachTheActiveEditTarget)
{
    application.Request(u"NID_EDIT_COPY_REQ");
    EXPECT_TRUE(application.performed.empty()) << "deaf before Initialize";

    ASSERT_EQ(clipboard->Initialize(), 0);
    EXPECT_EQ(clipboard->GetRegistrationCount(), 4);
    uint32_t flags = 0;
    for (const char16_t* request : kRequests)
        EXPECT_EQ(application.center->GetClientData(clipboard, request, flags), 0);
    for (const char16_t* request : kRequests)
        application.Request(request);
    // Requests were sent as cut, copy, paste and delete, so the order of this list also proves
    // that each text reaches its own handler.
    EXPECT_EQ(application.performed, (std::vector<int32_t>{HY::kEditCut, HY::kEditCopy, HY::kEditPaste}))
        << "delete is refused by the target";

    // A direct call returns the target's own result, 40 + 3, whereas the request handlers discard
    // it.
    EXPECT_EQ(clipboard->PerformEdit(HY::kEditPaste), 43);
    EXPECT_EQ(clipboard->PerformEdit(HY::kEditDelete), 1);
    EXPECT_TRUE(clipboard->CanPerformEdit(HY::kEditCut));
    application.isEditTarget = false;
    EXPECT_FALSE(clipboard->CanPerformEdit(HY::kEditCut));
    EXPECT_EQ(clipboard->PerformEdit(HY::kEditCut), 1);
    application.isEditTarget = true;
    application.hasTarget = false;
    EXPECT_EQ(clipboard->PerformEdit(HY::kEditCut), 1);

    // Unregistering one request drops its handler with the registration.
    EXPECT_EQ(clipboard->UnregisterForNotification(application.center, u"NID_EDIT_CUT_REQ"), 0);
    // The target is available again, so a missing cut can only come from the removed registration.
    application.hasTarget = true;
    application.performed.clear();
    application.Request(u"NID_EDIT_CUT_REQ");
    application.Request(u"NID_EDIT_COPY_REQ");
    EXPECT_EQ(application.performed, (std::vector<int32_t>{HY::kEditCopy}));
}

TEST_F(ClipboardTest, WithoutACenterTheClipboardIsDeafButWorking)
{
    // The null center makes the first registration fail, which is why no registration is counted
    // afterwards.
    application.center = nullptr;
    EXPECT_EQ(clipboard->Initialize(), E_FAIL);
    EXPECT_EQ(clipboard->GetRegistrationCount(), 0);
    EXPECT_EQ(clipboard->SetText(ConstRCPtr<LRefCountedObject>(ClipboardText::Create(u"still"))), 0);
    EXPECT_EQ(ClipboardBytes(CF_TEXT), std::string("still", 6));

    // Without an application both the center and the edit target are null, and the clipboard is
    // opened with a null window.
    auto orphan = LClipboard::Create(nullptr);
    EXPECT_EQ(orphan->Initialize(), E_FAIL);
    EXPECT_EQ(orphan->PerformEdit(HY::kEditCopy), 1);
    EXPECT_EQ(orphan->SetText(ConstRCPtr<LRefCountedObject>(ClipboardText::Create(u"no window"))), 0);
}

// The clipboard and the application's center go in either order: a clipboard released first
// leaves the center with no registration of it, and a center released first lets the
// clipboard go on without it.
TEST_F(ClipboardTest, ClipboardAndCenterGoInEitherOrder)
{
    ASSERT_EQ(clipboard->Initialize(), 0);
    ASSERT_EQ(application.center->GetRegistrationCount(), 4);
    // Drops the test's only reference; the center's count falling to 0 shows that the
    // registrations did not keep the clipboard alive.
    clipboard = nullptr;
    EXPECT_EQ(application.center->GetRegistrationCount(), 0);
    for (const char16_t* request : kRequests)
        application.Request(request);
    EXPECT_TRUE(application.performed.empty()) << "nothing reached the released clipboard";

    FakeApplication second;
    HY::RCPtr<LClipboard> survivor = LClipboard::Create(&second);
    ASSERT_EQ(survivor->Initialize(), 0);
    // Detaching comes before the release, while the center is still there to drop its clients.
    second.center->DetachAllClients();
    second.center = nullptr;
    EXPECT_EQ(survivor->GetRegistrationCount(), 0);
    // Only the test's own reference is left, so neither the handler table nor the old
    // registrations hold one.
    EXPECT_EQ(survivor->GetRefCount(), 1);
    // 40 + 2 for copy: direct edits go through the application and need no center.
    EXPECT_EQ(survivor->PerformEdit(HY::kEditCopy), 42);
}

} // namespace
