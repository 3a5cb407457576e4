// Text boxes made from descriptors as the skin makes them, in a root window over scripted window
// services, on a virtual clock, measured with fixed advances (every character 8 units wide, so
// a position's x is 8 per character before it) and driven with key and character events.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Controls/Tests/StandardControlsFixture.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY::ControlsTesting {

// A text of ASCII characters as a narrow string (test expectations are written in ASCII).
inline std::string Narrow(const WideString& t) { return std::string(t.GetBuffer(), t.GetBuffer() + t.GetLength()); }

// Windows virtual keys.
enum : uint32_t {
    kBack = 0x08, kReturn = 0x0D, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27,
    kDown = 0x28, kDelete = 0x2E,
};
constexpr uint32_t kCtrlKey = KeyCode::kCtrl;
constexpr uint32_t kShiftKey = KeyCode::kShift;
constexpr uint32_t kAltKey = KeyCode::kAlt;

class FixedAdvanceMeasurer : public LMeasurementRenderer {
public:
    static constexpr float kAdvance = 8.0f;
    HRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int32_t& lineHeight, int32_t& ascent, int32_t& descent) override
    {
        lineHeight = 16;
        ascent = -12;
        descent = 4;
        return 0;
    }
    RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>&, uint32_t first,
                            uint32_t count) override
    {
        const uint32_t length = text.GetLength();
        first = std::min(first, length);
        count = std::min(count, length - first);
        bounds = RectF{kAdvance * static_cast<float>(first), 0, kAdvance * static_cast<float>(count), 16};
        return bounds;
    }
};

class TextBoxTest : public StandardControlsTest {
protected:
    TextBoxTest()
    {
        env.factory->RegisterControlClass(u"Framework.TextBox", &LControl::Create<LTextBox>);
        LFont::SetMeasuringRendererSource([m = measurer.Get()] { return static_cast<LMeasurementRenderer*>(m); });
    }
    ~TextBoxTest() override { LFont::SetMeasuringRendererSource(nullptr); }

    static DescriptorBuilder BoxDescriptor(const char16_t* name = u"box")
    {
        return DescriptorBuilder(u"Framework.TextBox", name);
    }
    // The skin's fourteen looks: look i a solid face (faces[i], else a grey of its own) showing
    // the text from 4 units in from the left to 4 before the right, black.
    static void WearLooks(DescriptorBuilder& descriptor, const std::vector<uint32_t>& faces = {})
    {
        RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, LTextBox::kTextBoxLookCount);
        for (uint32_t i = 0; i < LTextBox::kTextBoxLookCount; ++i) {
            LLookTextDescriptor::Placement p;
            p.x = {0.0f, 4, 1.0f, -4, 0.0f};
            p.y = {0.0f, 0, 1.0f, 0, 0.0f};
            RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(p, Testing::Fill(0xFF000000), nullptr));
            const uint32_t face = i < faces.size() ? faces[i] : 0xFF808080u + i * 0x040404u;
            list->Add(LLookDescriptor::Create(
                LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(face), {}), nullptr, text)));
        }
        descriptor.Get()->GetSkinDescriptor()->SetLookList(list);
    }
    // A box wearing the fourteen looks.
    RCPtr<LTextBox> MakeBox(DescriptorBuilder descriptor, const RectD& bounds = {10, 10, 200, 20},
                            const std::vector<uint32_t>& faces = {})
    {
        WearLooks(descriptor, faces);
        return Make<LTextBox>(descriptor, bounds);
    }
    RCPtr<LTextBox> MakeBox(const WideString& text = {}, bool multiLine = false)
    {
        RCPtr<LTextBox> b = MakeBox(BoxDescriptor(), multiLine ? RectD{10, 10, 200, 80} : RectD{10, 10, 200, 20});
        b->SetMultiLine(multiLine);
        b->SetText(text);
        return b;
    }

    static RCPtr<LKeyParam> KeyDown(uint32_t virtualKey, uint32_t modifiers = 0)
    {
        return LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, true, false, modifiers), true);
    }
    static HRESULT Key(LTextBox& b, uint32_t virtualKey, uint32_t modifiers = 0)
    {
        return b.HandleKey(KeyDown(virtualKey, modifiers));
    }
    // Each character as the window delivers a typed one; the last result.
    static HRESULT Type(LTextBox& b, std::u16string_view text)
    {
        HRESULT result = 0;
        for (char16_t c : text)
            result = b.HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromCharacter(c, 0), true));
        return result;
    }
    static std::string Text(const LTextBox& b)
    {
        const WideString& t = b.GetText();
        return std::string(t.GetBuffer(), t.GetBuffer() + t.GetLength());
    }
    static std::string Selection(const LTextBox& b)
    {
        return std::to_string(b.GetSelectionStart()) + "+" + std::to_string(b.GetSelectionLength());
    }

    RCPtr<FixedAdvanceMeasurer> measurer{new FixedAdvanceMeasurer};
    RCPtr<ControlTesting::NotificationCounter> counter{new ControlTesting::NotificationCounter};
};

} // namespace HY::ControlsTesting
