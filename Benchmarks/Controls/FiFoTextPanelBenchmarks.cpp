// The FIFO text panel's two costs, through the GDI+ renderer on DejaVu Sans. Refreshing a view of
// 50 text boxes over a store of 1,000 lines, scrolled one line between refreshes so that every box
// takes a new text, against setting the same 50 texts on 50 plain controls wearing the same looks
// (what the control base's text setting costs without the panel). Appending 10,000 lines to a
// store of 1,000, against copying the same texts into a ring of strings. "ns" is per refresh and
// per line.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/FiFoTextPanel.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"

namespace {

using namespace HY;
using BenchCommon::Against;

constexpr double kLineHeight = 16;
constexpr uint32_t kBoxes = 50;

WideString LineText(int64_t i)
{
    return WideString::Format(u"%06d  \x1b[32mstream\x1b[0m position %d, buffer 256 samples", static_cast<int>(i),
                              static_cast<int>(i * 256));
}

void Wear(LControl& control, const RCPtr<LFont>& font)
{
    for (uint32_t i = 0; i < LTextBox::kTextBoxLookCount; ++i)
        control.AddLook(Testing::SolidLook(0xFF1E1E1Eu, {}, true));
    control.SetFontObject(font);
}

// A panel of kBoxes boxes, built as creation builds it once the panel is in a window.
RCPtr<LFiFoTextPanel> MakePanel(uint32_t maxLines)
{
    RCPtr<LFiFoTextPanel> panel(new LFiFoTextPanel(nullptr, u"log"));
    RCPtr<LTextBox> templ(new LTextBox(RCPtr<LControl>(panel.Get()), u"TextBox0000"));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->size[0].absOffset = 600;
    layout->size[1].absOffset = kLineHeight;
    templ->SetLayoutDescriptor(layout);
    templ->RecalculateBounds();
    templ->Initialize();
    templ->SetCreated(true);
    panel->SetBounds(RectD{0, 0, 600, kLineHeight * kBoxes});
    panel->Initialize();
    panel->SetCreated(true);
    panel->InitTextControls();
    panel->SetMaxLines(maxLines);
    return panel;
}

void RefreshVisibleBoxes(benchmark::State& state)
{
    RCPtr<LGDIRenderer> renderer(new LGDIRenderer);
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    const RCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 10, 0);
    RCPtr<LFiFoTextPanel> panel = MakePanel(1000);
    for (uint32_t i = 0; i < panel->GetTextBoxPool().GetCount(); ++i)
        Wear(*panel->GetTextBoxPool()[i], font);
    for (int64_t i = 0; i < 1000; ++i)
        panel->AppendLine(LineText(i));
    panel->RefreshTextBoxes();

    std::vector<RCPtr<LControl>> plain;
    std::vector<WideString> texts[2];
    for (uint32_t i = 0; i < kBoxes; ++i) {
        plain.emplace_back(new LControl(nullptr, u"plain"));
        plain.back()->SetBounds(RectD{0, kLineHeight * i, 600, kLineHeight});
        Wear(*plain.back(), font);
        texts[0].push_back(LineText(100 + i));
        texts[1].push_back(LineText(101 + i));
    }
    int line = 0;
    int plainTurn = 0;
    Against(
        state,
        [&] {
            line ^= 1;
            panel->ScrollToLine(100 + line, true);
            panel->RefreshTextBoxes();
        },
        [&] {
            plainTurn ^= 1;
            for (uint32_t i = 0; i < kBoxes; ++i)
                plain[i]->SetText(texts[plainTurn][i]);
        },
        8);
    state.counters["boxes"] = panel->GetTextBoxPool().GetCount();
    if (panel->GetTextBoxPool().GetCount() != kBoxes || panel->GetTextBoxPool()[kBoxes - 1]->GetText().IsEmpty())
        state.SkipWithError("the boxes do not show the store");
    panel->Detach();
    for (RCPtr<LControl>& c : plain)
        c->Dispose();
    LFont::SetMeasuringRendererSource(nullptr);
}
BENCHMARK(RefreshVisibleBoxes)->UseManualTime();

void AppendLines(benchmark::State& state)
{
    constexpr int64_t kLines = 10000;
    constexpr uint32_t kKept = 1000;
    std::vector<WideString> texts;
    for (int64_t i = 0; i < kLines; ++i)
        texts.push_back(LineText(i));
    RCPtr<LFiFoTextPanel> panel = MakePanel(kKept);
    std::vector<WideString> ring(kKept + 1);
    size_t write = 0;
    Against(
        state,
        [&] {
            for (const WideString& text : texts)
                panel->AppendLine(text);
        },
        [&] {
            for (const WideString& text : texts) {
                ring[write] = WideString(text.GetBuffer(), static_cast<int32_t>(text.GetLength()));
                write = (write + 1) % ring.size();
            }
        },
        1);
    state.counters["ns"] = state.counters["ns"] / kLines;
    state.counters["ms_per_10k"] = state.counters["ns"] * kLines / 1e6;
    if (panel->GetLineCount() != kKept)
        state.SkipWithError("the store does not hold its last lines");
    panel->Detach();
}
BENCHMARK(AppendLines)->UseManualTime();

} // namespace
