// List boxes built from descriptors as a skin builds them: a scroll view with its bars and a
// "templateItem" child of 14 pixels, inside a root window over scripted window services, with
// counters of the notifications the list sends.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY::ListBoxTesting {

using namespace ScrollTesting;
using ControlTesting::NotificationCounter;

inline constexpr double kRow = 14;

// "Item 0", "Item 1", ...
inline StringArray Texts(uint32_t count)
{
    StringArray texts;
    for (uint32_t i = 0; i < count; ++i)
        texts.Add(W("Item " + std::to_string(i)));
    return texts;
}

inline std::string Narrow(const WideString& text) { return InputTesting::Narrow(text.GetBuffer()); }

// A list box of the size at (x, y) with a template row of 14 pixels across its client width.
inline DescriptorBuilder ListDescriptor(double width, double height, double x = 0, double y = 0)
{
    DescriptorBuilder list = View(u"Framework.ListBox", "list", width, height);
    Rules& l = LayoutOf(list);
    l.position[0].absOffset = x;
    l.position[1].absOffset = y;
    DescriptorBuilder item = Part(u"Framework.ListBoxItem", "templateItem", 0, 0, 0, kRow);
    ToClientEdge(item, 0, 0);
    list.Child(item);
    return list;
}

class ListBoxTest : public ScrollControlsTest {
protected:
    ListBoxTest()
    {
        env.Factory().RegisterControlClass(u"Framework.ListBox", &LControl::Create<LListBox>);
        env.Factory().RegisterControlClass(u"Framework.ListBoxItem", &LControl::Create<LListBoxItem>);
    }
    ~ListBoxTest() override
    {
        if (list)
            list->Dispose();
    }

    // A list of `rows` full rows (plus `extra` pixels) holding `count` entries "Item n".
    RCPtr<LListBox> MakeList(uint32_t count, double rows = 10, double extra = 10, const DescriptorBuilder* custom = nullptr)
    {
        list = Create<LListBox>(custom != nullptr ? *custom : ListDescriptor(200, rows * kRow + extra));
        EXPECT_TRUE(list);
        if (!list)
            return list;
        if (count != 0) {
            EXPECT_EQ(list->SetItems(Texts(count)), 0);
        }
        for (const char16_t* id : {u"NID_SELECTION_CHANGE", u"NID_ITEM_ACTIVATED", u"NID_ITEM_DOUBLE_CLICKED",
                                   u"NID_ITEM_RIGHT_CLICK", u"NID_ITEM_EDITED", u"NID_ITEM_CONTROL_CREATED"})
            counter->Listen(*list, id);
        return list;
    }

    // The entry each pooled control shows, by its text ("-" for an empty one).
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> out;
        for (uint32_t k = 0; k < list->GetItemControlCount(); ++k) {
            const WideString text = list->GetItemControl(k)->GetItemText();
            out.push_back(text.IsEmpty() ? "-" : Narrow(text));
        }
        return out;
    }
    std::set<uint32_t> Selected()
    {
        std::set<uint32_t> out;
        const Array<uint32_t>& s = list->GetSelectedIndexes();
        for (uint32_t i = 0; i < s.GetCount(); ++i)
            out.insert(s[i]);
        return out;
    }
    // The centre of item control k in window coordinates.
    PointL ControlCentre(uint32_t k) const
    {
        const RCPtr<LListBoxItem> item = list->GetItemControl(k);
        const PointD at = item->GetRootPosition();
        return {static_cast<int32_t>(at.x + item->GetWidth() / 2), static_cast<int32_t>(at.y + item->GetHeight() / 2)};
    }
    void Key(uint32_t virtualKey, uint32_t modifiers = 0)
    {
        list->SetFocus(true);
        list->OnKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, true, false, modifiers), true));
    }
    // A click with modifier flags (KeyCode: 0x1 Ctrl, 0x8 Shift) on item control k.
    void Click(uint32_t k, uint32_t modifiers = 0)
    {
        const PointL at = ControlCentre(k);
        window.mouse = at;
        root->HandleMouseMove(at, modifiers);
        window.buttons |= 1;
        root->HandleMouseButton(kMouseDown, 1, modifiers, at);
        window.buttons &= ~1;
        root->HandleMouseButton(kMouseUp, 1, modifiers, at);
    }
    int32_t Count(const char16_t* id) const { return counter->Count(id); }

    RCPtr<NotificationCounter> counter{new NotificationCounter()};
    RCPtr<LListBox> list;
};

} // namespace HY::ListBoxTesting
