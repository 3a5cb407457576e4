#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/System/KeyParam.h"

using HY::KeyCode;
using HY::LGlobalHotKeyManager;
using HY::WideString;

namespace {

std::u16string Text(const WideString& s)
{
    return std::u16string(s.GetBuffer(), s.GetLength());
}

// Records what it is handed: the command, the key its parameter carries, the flag and whether
// a sender came with it.
class RecordingReceiver : public HY::LNotificationReceiver {
public:
    struct Received {
        std::u16string command;
        KeyCode key;
        uint32_t flag = 0;
        bool hadSender = false;
        const void* parameter = nullptr;
        uint32_t targets = 0;
    };

    HY::NHRESULT HandleNotification(const HY::NotificationDistributorRCPtr& sender,
                                    const HY::ConstNotificationRCPtr& notification) override
    {
        const auto* parameter = dynamic_cast<const HY::LKeyParam*>(notification->GetParameter().Get());
        received.push_back({Text(HY::LNotification::GetIDText(notification->GetID())),
                            parameter ? parameter->key : KeyCode(), parameter ? parameter->flag : 0, bool(sender),
                            parameter, parameter ? parameter->targetControls.GetCount() : 0});
        return HY::NH_HANDLED;
    }
    HRESULT UnregisterForNotification(const HY::NotificationDistributorRCPtr&, const char16_t*) override { return S_FALSE; }

    std::vector<Received> received;
};

// A string table whose entries resolve to the given texts.
HY::RCPtr<HY::LStringTable> Table(const std::vector<std::pair<std::u16string, std::u16string>>& entries)
{
    HY::LStringTable::EntryMap map;
    for (const auto& [id, text] : entries)
        map[WideString(id.c_str())].texts[HY::LStringTable::kEnglish] = WideString(text.c_str());
    return HY::LStringTable::Create(map);
}

// A key as the window hands it on: flag 1, no target controls yet.
HY::RCPtr<HY::LKeyParam> Key(const KeyCode& key)
{
    return HY::RCPtr<HY::LKeyParam>(new HY::LKeyParam(key, 1));
}

class GlobalHotKeyManagerTest : public testing::Test {
protected:
    HY::RCPtr<RecordingReceiver> receiver{new RecordingReceiver};
    HY::RCPtr<LGlobalHotKeyManager> manager{new LGlobalHotKeyManager(HY::RCPtr<HY::LNotificationReceiver>(receiver))};
};

TEST_F(GlobalHotKeyManagerTest, StringTableEntriesBindTheirCommands)
{
    const auto table = Table({
        {u"GHK.Main.NID_APP_EXIT_REQ", u"Ctrl+VKEY_Q"},
        {u"GHK.NID_OTHER", u"Ctrl+VKEY_Q"},      // the key is taken: ignored
        {u"GHK.NID_HELP", u"VKEY_F1"},
        {u"GHK.NID_NOTHING", u""},               // no key
        {u"Main.GHK.NID_LATE", u"VKEY_F2"},      // the prefix is not at the start
        {u"GHKX.NID_WRONG", u"VKEY_F3"},
        {u"STR_TITLE", u"ZQ5100"},
    });
    ASSERT_EQ(manager->LoadHotKeys(table.Get(), u"GHK"), S_OK);
    EXPECT_EQ(manager->LoadHotKeys(nullptr, u"GHK"), E_INVALIDARG);

    // The command arrives as its notification, with the key as parameter and no sender.
    const KeyCode ctrlQ(0x51, KeyCode::kCtrl);
    EXPECT_EQ(manager->HandleKey(*Key(ctrlQ)), S_OK);
    ASSERT_EQ(receiver->received.size(), 1u);
    EXPECT_EQ(receiver->received[0].command, u"NID_APP_EXIT_REQ");
    EXPECT_EQ(receiver->received[0].key, ctrlQ);
    EXPECT_EQ(receiver->received[0].flag, 1u);
    EXPECT_FALSE(receiver->received[0].hadSender);

    EXPECT_EQ(Text(manager->FindCommand(KeyCode(0x70, 0).GetKeyWord())), u"NID_HELP");
    EXPECT_FALSE(manager->HasHotKey(u"NID_OTHER"));
    EXPECT_FALSE(manager->HasHotKey(u"NID_NOTHING"));
    EXPECT_FALSE(manager->HasHotKey(u"NID_LATE"));
    EXPECT_FALSE(manager->HasHotKey(u"NID_WRONG"));
    EXPECT_FALSE(manager->HasHotKey(u""));
    EXPECT_TRUE(manager->GetKeyCodes(u"NID_OTHER").empty());

    // A key with no binding is not delivered.
    EXPECT_EQ(manager->HandleKey(*Key(KeyCode(0x51, 0))), S_FALSE);
    EXPECT_EQ(receiver->received.size(), 1u);
}

TEST_F(GlobalHotKeyManagerTest, TheApplicationsExitKeyOnlyWhenFree)
{
    const auto table = Table({{u"GHK.NID_CLOSE_PANEL", u"Alt+VKEY_F4"}});
    manager->LoadHotKeys(table.Get(), u"GHK");
    EXPECT_EQ(manager->AddHotKey(KeyCode::Parse(u"Alt+VKEY_F4"), u"NID_APP_EXIT_REQ"), E_INVALIDARG);
    EXPECT_EQ(Text(manager->FindCommand(KeyCode::Parse(u"Alt+VKEY_F4").GetKeyWord())), u"NID_CLOSE_PANEL");

    LGlobalHotKeyManager fresh(nullptr);
    EXPECT_EQ(fresh.AddHotKey(KeyCode::Parse(u"Alt+VKEY_F4"), u"NID_APP_EXIT_REQ"), S_OK);
    EXPECT_EQ(fresh.HandleKey(*Key(KeyCode(0x73, KeyCode::kAlt))), S_OK); // matched, no receiver
}

TEST_F(GlobalHotKeyManagerTest, BindingRules)
{
    EXPECT_EQ(manager->AddHotKey(KeyCode(0x41, KeyCode::kCtrl), u""), E_INVALIDARG);
    EXPECT_EQ(manager->AddHotKey(KeyCode(0x41, KeyCode::kCtrl), u"NID_A"), S_OK);
    EXPECT_EQ(manager->AddHotKey(KeyCode(0x41, KeyCode::kCtrl), u"NID_A"), E_INVALIDARG);
    EXPECT_EQ(manager->AddHotKey(KeyCode(0x41, KeyCode::kCtrl | KeyCode::kShift), u"NID_A"), S_OK);
    // Characters match regardless of Ctrl and Shift, so these are one key.
    EXPECT_EQ(manager->AddHotKey(KeyCode::FromCharacter(u'a', 0), u"NID_CHAR"), S_OK);
    EXPECT_EQ(manager->AddHotKey(KeyCode::FromCharacter(u'a', KeyCode::kShift), u"NID_OTHER"), E_INVALIDARG);
    EXPECT_EQ(Text(manager->FindCommand(KeyCode::FromCharacter(u'a', KeyCode::kCtrl).GetKeyWord())), u"NID_CHAR");

    const auto keys = manager->GetKeyCodes(u"NID_A");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], KeyCode(0x41, KeyCode::kCtrl));
    EXPECT_EQ(keys[1], KeyCode(0x41, KeyCode::kCtrl | KeyCode::kShift));

    // A root window replacing its root control starts again from nothing; a table without
    // hot-key entries leaves the manager empty.
    manager->Clear();
    EXPECT_EQ(manager->LoadHotKeys(Table({{u"STR_TITLE", u"ZQ5100"}}).Get(), u"GHK"), S_OK);
    EXPECT_FALSE(manager->HasHotKey(u"NID_A"));
    EXPECT_EQ(manager->HandleKey(*Key(KeyCode(0x41, KeyCode::kCtrl))), S_FALSE);
    EXPECT_TRUE(receiver->received.empty());
}

TEST_F(GlobalHotKeyManagerTest, AskingAboutACommandDoesNotInternIt)
{
    const uint32_t before = HY::LNotification::GetIDRegistry().GetCount();
    EXPECT_FALSE(manager->HasHotKey(u"NID_NEVER_BOUND_ANYWHERE"));
    EXPECT_TRUE(manager->GetKeyCodes(u"NID_NEVER_BOUND_ANYWHERE").empty());
    EXPECT_EQ(HY::LNotification::GetIDRegistry().GetCount(), before);
}


// A key on its way up from the focused control carries the controls it has visited; the
// command gets a parameter of its own with the same key, flag 1 and no target controls, and
// the key itself is left as it was.
TEST_F(GlobalHotKeyManagerTest, ACommandGetsAFreshKeyParameter)
{
    const KeyCode ctrlShiftF5 = KeyCode::Parse(u"Ctrl+Shift+VKEY_F5");
    ASSERT_EQ(manager->AddHotKey(ctrlShiftF5, u"NID_MENU_FILE_EXPORT"), S_OK);
    // Pressed with the left keys: the modifier set differs from the bound key's.
    const KeyCode pressed(0x74, KeyCode::kCtrl | KeyCode::kLeftCtrl | KeyCode::kShift | KeyCode::kLeftShift);
    ASSERT_NE(pressed.GetSideWord(), ctrlShiftF5.GetSideWord());
    const HY::RCPtr<HY::LKeyParam> key = Key(pressed);
    key->flag = 7;
    key->targetControls.Add(HY::RCPtr<HY::LControl>(new HY::LControl));
    key->targetControls.Add(HY::RCPtr<HY::LControl>(new HY::LControl));

    EXPECT_EQ(manager->HandleKey(*key), S_OK);
    ASSERT_EQ(receiver->received.size(), 1u);
    const auto& got = receiver->received[0];
    EXPECT_EQ(got.command, u"NID_MENU_FILE_EXPORT");
    EXPECT_NE(got.parameter, static_cast<const void*>(key.Get()));
    EXPECT_EQ(got.key, pressed) << "key word, modifier set and repeat as pressed";
    EXPECT_EQ(got.flag, 1u);
    EXPECT_EQ(got.targets, 0u);
    EXPECT_EQ(key->targetControls.GetCount(), 2u);
    EXPECT_EQ(key->flag, 7u);
}

// What the menus and the key dispatch of controls ask: the command of a key given as the
// three fields of a key code, and the first key of a command.
TEST_F(GlobalHotKeyManagerTest, MenusAndControlsAskByKeyFieldsAndByCommand)
{
    const KeyCode ctrlE(0x45, KeyCode::kCtrl);
    manager->AddHotKey(ctrlE, u"NID_MENU_FILE_EXPORT");
    manager->AddHotKey(KeyCode(0x45, KeyCode::kCtrl | KeyCode::kShift), u"NID_MENU_FILE_EXPORT");
    const KeyCode leftCtrlE(0x45, KeyCode::kCtrl | KeyCode::kLeftCtrl);
    EXPECT_EQ(Text(manager->FindCommand(leftCtrlE.GetKeyWord(), leftCtrlE.GetSideWord(), 1)), u"NID_MENU_FILE_EXPORT");
    EXPECT_TRUE(manager->FindCommand(KeyCode(0x45, 0).GetKeyWord(), 0, 0).IsEmpty());
    EXPECT_EQ(manager->GetKeyCode(u"NID_MENU_FILE_EXPORT"), ctrlE.GetKeyWord()) << "the first key bound";
    EXPECT_EQ(manager->GetKeyCode(u"NID_MENU_GOTO_PARENT"), 0u);
    EXPECT_EQ(manager->GetKeyCode(u""), 0u);

    EXPECT_FALSE(manager->IsGlobal());
    EXPECT_TRUE(LGlobalHotKeyManager(nullptr, true).IsGlobal());
}

} // namespace
