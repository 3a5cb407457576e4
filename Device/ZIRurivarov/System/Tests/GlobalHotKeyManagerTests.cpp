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
    };

    HY::NHRESULT HandleNotification(const HY::NotificationDistributorRCPtr& sender,
                                    const HY::ConstNotificationRCPtr& notification) override
    {
        const auto* parameter = dynamic_cast<const HY::LKeyParam*>(notification->GetParameter().Get());
        received.push_back({Text(HY::LNotification::GetIDText(notification->GetID())),
                            parameter ? parameter->key : KeyCode(), parameter ? parameter->flag : 0, bool(sender)});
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
    EXPECT_EQ(manager->HandleKey(ctrlQ), S_OK);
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
    EXPECT_EQ(manager->HandleKey(KeyCode(0x51, 0)), S_FALSE);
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
    EXPECT_EQ(fresh.HandleKey(KeyCode(0x73, KeyCode::kAlt)), S_OK); // matched, no receiver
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
    EXPECT_EQ(manager->HandleKey(KeyCode(0x41, KeyCode::kCtrl)), S_FALSE);
    EXPECT_TRUE(receiver->received.empty());
}

TEST_F(GlobalHotKeyManagerTest, AskingAboutACommandDoesNotInternIt)
{
    const uint32_t before = HY::LNotification::GetIDRegistry().GetCount();
    EXPECT_FALSE(manager->HasHotKey(u"NID_NEVER_BOUND_ANYWHERE"));
    EXPECT_TRUE(manager->GetKeyCodes(u"NID_NEVER_BOUND_ANYWHERE").empty());
    EXPECT_EQ(HY::LNotification::GetIDRegistry().GetCount(), before);
}

} // namespace
