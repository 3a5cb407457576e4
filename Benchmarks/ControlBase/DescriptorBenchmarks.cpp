// Creation from descriptors: a 300-control tree (a top control with 13 children of 22 children
// each) created through the control factory from descriptors built in memory, and a skin applied
// again to the living tree (switching between two skins whose children have the same names, so
// every child is matched and reused). Each is timed against a baseline that builds, or re-lays
// out, the same tree by hand in the same run.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"

namespace {

using namespace HY;
using BenchCommon::Against;
using Testing::DescriptorBuilder;

constexpr int kChildren = 13;
constexpr int kGrandchildren = 22;

DescriptorBuilder Tree(const char16_t* skin)
{
    DescriptorBuilder top(Testing::kTestControlClass, u"top", skin);
    for (int i = 0; i < kChildren; ++i) {
        DescriptorBuilder child(Testing::kTestControlClass, WideString::Format(u"c%d", i), skin);
        child.LayoutOrder(i);
        for (int k = 0; k < kGrandchildren; ++k)
            child.Child(DescriptorBuilder(Testing::kTestControlClass, WideString::Format(u"g%d", k), skin).LayoutOrder(k));
        top.Child(child);
    }
    return top;
}

// The same tree made by hand: construct, take a layout, lay out.
RCPtr<LControl> HandTree(const RCPtr<LLayoutDescriptor>& layout)
{
    RCPtr<LControl> top(new LControl(nullptr, u"top"));
    top->SetLayoutDescriptor(layout);
    for (int i = 0; i < kChildren; ++i) {
        RCPtr<LControl> child(new LControl(top, WideString::Format(u"c%d", i)));
        child->SetLayoutDescriptor(layout);
        for (int k = 0; k < kGrandchildren; ++k) {
            RCPtr<LControl> leaf(new LControl(child, WideString::Format(u"g%d", k)));
            leaf->SetLayoutDescriptor(layout);
            leaf->RecalculateBounds();
        }
        child->RecalculateBounds();
    }
    top->RecalculateBounds();
    return top;
}

// The hand-made counterpart of a re-application: every control takes a new layout and lays out.
void RelayOut(LControl& control, const RCPtr<LLayoutDescriptor>& layout)
{
    control.SetLayoutDescriptor(layout);
    for (uint32_t i = 0; i < control.GetChildren().GetCount(); ++i)
        RelayOut(*control.GetChildren()[i], layout);
    control.RecalculateBounds();
}

void CreateTreeFromDescriptors(benchmark::State& state)
{
    Testing::DescriptorEnvironment env;
    DescriptorBuilder tree = Tree(u"A");
    env.Install(Testing::BuildApplication(u"Main", {tree.Get()}));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    Against(
        state,
        [&] {
            RCPtr<LControl> out;
            env.Factory().CreateNamedControl(out, u"top", nullptr);
            benchmark::DoNotOptimize(out.Get());
        },
        [&] { benchmark::DoNotOptimize(HandTree(layout).Get()); }, 4);
    state.counters["controls"] = 1 + kChildren * (1 + kGrandchildren);
}
BENCHMARK(CreateTreeFromDescriptors)->UseManualTime()->Unit(benchmark::kMicrosecond);

void ReapplySkinToTree(benchmark::State& state)
{
    Testing::DescriptorEnvironment env;
    DescriptorBuilder a = Tree(u"A");
    DescriptorBuilder b = Tree(u"B");
    env.Install(Testing::BuildApplication(u"Main", {a.Get()}));
    RCPtr<LControl> root;
    env.Factory().CreateNamedControl(root, u"top", nullptr);
    RCPtr<LControl> hand = HandTree(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    RCPtr<LLayoutDescriptor> layouts[2] = {RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()),
                                          RCPtr<LLayoutDescriptor>(new LLayoutDescriptor())};
    layouts[1]->lOrder = 1;
    bool flip = false;
    bool handFlip = false;
    Against(
        state,
        [&] {
            flip = !flip;
            root->ApplyDescriptor(flip ? b.Get() : a.Get());
        },
        [&] {
            handFlip = !handFlip;
            RelayOut(*hand, layouts[handFlip ? 1 : 0]);
        },
        4);
    state.counters["controls"] = static_cast<double>(1 + kChildren * (1 + kGrandchildren));
}
BENCHMARK(ReapplySkinToTree)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
