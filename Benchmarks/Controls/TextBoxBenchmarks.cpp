// One keystroke in a focused text box wearing fourteen text looks, measured through the GDI+
// renderer on DejaVu Sans: a character typed in the middle of the text and a Backspace that
// takes it out again, at 100, 1,000 and 10,000 characters, single-line and in lines of 50. The
// baseline, in the same run, sets the same two texts on a plain control wearing the same looks:
// what the control base's text setting costs without any editing. "ns" is per keystroke; the
// goal is one 16 ms frame at 10,000 characters.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <cstdint>
#include <string>

#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace {

using namespace HY;
using BenchCommon::Against;

std::u16string SampleText(int64_t length, bool lines)
{
    const std::u16string words = u"buffer size sample rate latency channel ";
    std::u16string text;
    for (int64_t i = 0; i < length; ++i)
        text.push_back(lines && i % 50 == 49 ? u'\n' : words[static_cast<size_t>(i) % words.size()]);
    return text;
}

void Wear(LControl& control, const RCPtr<LFont>& font, const std::u16string& text)
{
    control.SetBounds(RectD{0, 0, 400, 300});
    for (uint32_t i = 0; i < LTextBox::kTextBoxLookCount; ++i)
        control.AddLook(Testing::SolidLook(0xFFFFFFFFu - i, {}, true));
    control.SetFontObject(font);
    control.SetText(WideString(text.c_str()));
}

void Keystroke(benchmark::State& state, bool lines)
{
    RCPtr<LGDIRenderer> renderer(new LGDIRenderer);
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    const RCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 10, 0);
    const std::u16string text = SampleText(state.range(0), lines);
    const size_t middle = text.size() / 2;
    std::u16string typed = text;
    typed.insert(middle, 1, u'x');

    RCPtr<LTextBox> box(new LTextBox(nullptr, u"box"));
    Wear(*box, font, text);
    box->SetMultiLine(lines);
    box->Initialize();
    box->SetCreated(true);
    box->SetConditionState(LControl::kConditionHasFocus, true);
    box->SetCaretPosition(static_cast<int32_t>(middle), true);
    const RCPtr<LKeyParam> character = LKeyParam::MakeKeyParam(LKeyParam::FromCharacter(u'x', 0), true);
    const RCPtr<LKeyParam> backspace = LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x08, true, false, 0), true);

    RCPtr<LControl> plain(new LControl(nullptr, u"plain"));
    Wear(*plain, font, text);
    const WideString plainTexts[2] = {WideString(typed.c_str()), WideString(text.c_str())};

    Against(
        state,
        [&] {
            box->HandleKey(character);
            box->HandleKey(backspace);
        },
        [&] {
            plain->SetText(plainTexts[0]);
            plain->SetText(plainTexts[1]);
        },
        2);
    // Two keystrokes per call.
    state.counters["ns"] = state.counters["ns"] / 2;
    state.counters["ms_per_key"] = state.counters["ns"] / 1e6;
    if (box->GetTextLength() != static_cast<int32_t>(text.size()) || box->GetCaretPosition() != static_cast<int32_t>(middle))
        state.SkipWithError("the keystrokes did not leave the text as it was");
    box->Dispose();
    plain->Dispose();
    LFont::SetMeasuringRendererSource(nullptr);
}

void KeystrokeSingleLine(benchmark::State& state) { Keystroke(state, false); }
void KeystrokeMultiLine(benchmark::State& state) { Keystroke(state, true); }
BENCHMARK(KeystrokeSingleLine)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();
BENCHMARK(KeystrokeMultiLine)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

} // namespace
