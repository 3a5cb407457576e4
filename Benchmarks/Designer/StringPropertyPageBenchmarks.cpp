// Adding one entry to a large string table through the designer's string-table page: the Add
// button, the entry dialog run by the scripted modal driver, the table's change and the page's
// refill. The baseline in the same run is the same change and listing on the table alone (no
// page, no dialog); both at 300 and 3,000 entries, so that the growth shows.
#include <benchmark/benchmark.h>

#include <string>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"

namespace HY {
namespace {

RCPtr<LStringTable> MakeTable(int64_t entries)
{
    LStringTable::EntryMap map;
    for (int64_t e = 0; e < entries; ++e) {
        const std::string id = "ID_" + std::to_string(100000 + e);
        map[DesignerTesting::FromUtf8(id)] = {WideString(u"help"), {{9, WideString(u"English text")}, {7, WideString(u"Deutsch")}}};
    }
    return LStringTable::Create(map);
}

void BM_PageAddEntry(benchmark::State& state)
{
    DesignerPages::InstallDesignerClasses();
    DesignerTesting::DesignerEnvironment environment;
    RCPtr<LRootWindow> window;
    environment.app->CreateRootWindowForSkin(window, u"pageStringTableEdit", environment.designerSkin,
                                             LFrameworkApp::RootWindowFlags{});
    RCPtr<LControlEditStringPropertyPanel> page(
        window ? dynamic_cast<LControlEditStringPropertyPanel*>(window->GetRootControl().Get()) : nullptr);
    if (!page) {
        state.SkipWithError("no page");
        return;
    }
    RCPtr<LStringTable> table = MakeTable(state.range(0));
    page->SetStringTable(table);
    DesignerTesting::ScriptedModalDriver driver(environment);
    for (auto _ : state) {
        driver.Queue([](LDialog& dialog) {
            auto* entry = dynamic_cast<LAddEditStringTableEntryDlg*>(&dialog);
            DesignerTesting::TypeIntoCombo(*entry->GetIdBox(), "ID_NEW");
            DesignerTesting::ScriptedModalDriver::PressButton(dialog, u"buttonOK");
        });
        DesignerTesting::ClickButton(*page->GetAddButton());
        state.PauseTiming();
        LStringTable::Entry removed;
        if (table->RemoveEntry(u"ID_NEW", removed) < 0)
            state.SkipWithError("the entry was not added");
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    page->Dispose();
}
BENCHMARK(BM_PageAddEntry)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Baseline: the same entry added to the table and every entry listed in the chosen language.
void BM_TableAddAndList(benchmark::State& state)
{
    RCPtr<LStringTable> table = MakeTable(state.range(0));
    table->currentLanguage = 7;
    for (auto _ : state) {
        LStringTable::Entry entry;
        table->GetEntry(u"ID_NEW", entry);
        entry.texts[7] = WideString(u"Neu");
        table->SetEntry(u"ID_NEW", entry);
        LStringTable::StringPairs strings;
        table->GetStrings(strings);
        benchmark::DoNotOptimize(strings.GetCount());
        state.PauseTiming();
        table->RemoveEntry(u"ID_NEW", entry);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TableAddAndList)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace
} // namespace HY
