#include <gtest/gtest.h>

#include <iostream>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppSkinsPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Controls/Designer/EditLookListDlg.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY::DesignerListTesting {
namespace {

using DesignerTesting::DesignerEnvironment;

class DesignerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        ASSERT_TRUE(environment.designerSkin);
        environment.system.SetMessageBoxAnswer(7);
    }
    void Pump()
    {
        Platform::Ui::Message message;
        while (environment.system.PeekMessage(message, true))
            environment.system.DispatchMessage(message);
        environment.app->GetWindows().Collect();
        environment.RunIdle();
    }
    DesignerEnvironment environment;
};

TEST_F(DesignerListTest, Explore)
{
    const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
    ASSERT_TRUE(editor);
    LRootWindow& window = *editor->GetRootWindow();
    window.GetOSWindow()->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
    Pump();
    auto& skins = DesignerTesting::FindDescendant<LAppSkinsPanel>(*editor, u"panelSkins");
    auto& list = DesignerTesting::FindDescendant<LMultiColumnListBox>(skins, u"multiColumnListBox");
    std::cerr << "rows " << list.GetItemCount() << " selected " << list.GetSelectedIndex() << "\n";
    const RCPtr<LListBox>& column = list.GetColumn(0);
    const RectD rect = column->GetItemRect(1);
    const PointD at = column->GetRootPosition();
    std::cerr << "col at " << at.x << "," << at.y << " item1 " << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height << "\n";
    for (uint32_t k = 0; k < column->GetItemControlCount(); ++k) {
        const RCPtr<LListBoxItem> item = column->GetItemControl(k);
        const RectD& b = item->GetBounds();
        std::cerr << "pool " << k << " shows " << column->GetItemIndexOfControl(item) << " bounds " << b.x << "," << b.y << " " << b.width << "x" << b.height
                  << " visible " << item->IsShowing() << " accepts " << item->AcceptsInput() << " root " << item->GetRootPosition().y << "\n";
    }
    std::cerr << "children of column " << column->GetChildren().GetCount() << "\n";
    for (uint32_t k = 0; k < column->GetChildren().GetCount(); ++k) {
        const RCPtr<LControl>& c = column->GetChildren()[k];
        std::cerr << "  child " << DesignerTesting::ToUtf8(c->GetName()) << " " << typeid(*c).name() << " " << c->GetBounds().y << " vis " << c->IsShowing() << "\n";
    }
    const int32_t x = static_cast<int32_t>(at.x + rect.x + rect.width / 2);
    const int32_t y = static_cast<int32_t>(at.y + rect.y + rect.height / 2);
    PointL local{};
    RCPtr<LControl> hit = window.GetControlAtPoint({x, y}, local, false);
    for (LControl* c = hit.Get(); c != nullptr; c = c->GetParent())
        std::cerr << "  hit chain " << DesignerTesting::ToUtf8(c->GetName()) << " " << typeid(*c).name() << " accepts " << c->AcceptsInput() << "\n";
    const Platform::Ui::WindowHandle handle = window.GetOSWindow()->GetHandle();
    environment.system.PostMessage(handle, Platform::Ui::WM_LBUTTONDOWN, Platform::Ui::MK_LBUTTON, Platform::Ui::MakeLParam(x, y));
    environment.system.PostMessage(handle, Platform::Ui::WM_LBUTTONUP, 0, Platform::Ui::MakeLParam(x, y));
    Pump();
    std::cerr << "after click selected " << list.GetSelectedIndex() << "\n";
    RCPtr<LControl> focus = window.GetFocusControl();
    std::cerr << "focus " << (focus ? DesignerTesting::ToUtf8(focus->GetName()) : "none") << "\n";
    environment.system.PostMessage(handle, Platform::Ui::WM_KEYDOWN, 0x26, 0);
    environment.system.PostMessage(handle, Platform::Ui::WM_KEYUP, 0x26, 0);
    Pump();
    std::cerr << "after up selected " << list.GetSelectedIndex() << "\n";
    ASSERT_TRUE(editor->CloseForExit());
    Pump();
}

TEST_F(DesignerListTest, ExploreLooks)
{
    const RCPtr<LDialog> made = environment.CreateDesignerDialog(u"dialogEditLookList");
    auto* looks = dynamic_cast<LEditLookListDlg*>(made.Get());
    ASSERT_TRUE(looks);
    RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, 4);
    for (const char16_t* name : {u"Designer.Button", u"Designer.Button.Hover", u"", u"Designer.Button.Pressed"}) {
        const RCPtr<LLookDescriptorBase> look = *name == u'\0' ? nullptr : LLookDescriptorBase::Find(name, true);
        list->Add(look ? LLookDescriptor::Create(look) : RCPtr<LLookDescriptor>());
    }
    looks->SetLookList(list, nullptr);
    made->GetRootWindow()->GetOSWindow()->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
    Pump();
    auto& table = DesignerTesting::FindDescendant<LMultiColumnListBox>(*made, u"multiColumnListBoxLooksLookNames");
    for (uint32_t c = 0; c < 2; ++c) {
        const RCPtr<LListBox>& column = table.GetColumn(c);
        LLayoutDescriptor::PositionRule pos;
        LLayoutDescriptor::SizeRule size;
        column->GetPlacement(0, pos, size);
        LLayoutDescriptor::SizeLimitRule mn, mx;
        column->GetSizeLimits(0, mn, mx);
        std::cerr << "column " << c << " width " << column->GetWidth() << " x " << column->GetBounds().x << " size ref " << int(size.reference) << " rel " << size.relOffset << " abs " << size.absOffset
                  << " min " << mn.absOffset << " max " << mx.absOffset << " desc " << (column->GetDescriptor() ? DesignerTesting::ToUtf8(column->GetDescriptor()->GetName()) : "none") << " table w " << table.GetWidth() << "\n";
        for (uint32_t k = 0; k < 2; ++k) {
            const RCPtr<LListBoxItem> item = column->GetItemControl(k);
            std::cerr << " item " << k << " text '" << DesignerTesting::ToUtf8(item->GetText()) << "' w " << item->GetWidth()
                      << " cut " << item->IsLabelTextCut() << " looks " << item->GetLookCount();
            if (item->GetLookCount() > 0 && item->GetLook(-1)) {
                const RectF r = item->GetLook(-1)->GetLabelTextRect(float(item->GetWidth()), float(item->GetHeight()));
                std::cerr << " rect " << r.x << "," << r.y << " " << r.width << "x" << r.height;
            }
            std::cerr << " kids " << item->GetChildren().GetCount();
            for (uint32_t j = 0; j < item->GetChildren().GetCount(); ++j) {
                const RCPtr<LControl>& ch = item->GetChildren()[j];
                std::cerr << " [" << DesignerTesting::ToUtf8(ch->GetName()) << " '" << DesignerTesting::ToUtf8(ch->GetText()) << "' w " << ch->GetWidth() << " showing " << ch->IsShowing() << "]";
            }
            std::cerr << "\n";
        }
    }
    made->Close(2);
    Pump();
}

} // namespace
} // namespace HY::DesignerListTesting
