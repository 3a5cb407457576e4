#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/Graph.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

namespace HY {
namespace {

using ControlTesting::AddChild;
using ControlTesting::Finish;
using ControlTesting::NotificationCounter;
using Strings = std::vector<std::string>;

// A point template descriptor whose layout anchors its controls at the fraction of a 10x10 box.
RCPtr<LControlDescriptor> PointTemplate(float anchor, const char16_t* name = u"pointTemplate")
{
    RCPtr<LControlDescriptor> descriptor = Testing::DescriptorBuilder(u"Test.Control", name).Get();
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->position[0].anchor = layout->position[1].anchor = anchor;
    layout->size[0].absOffset = layout->size[1].absOffset = 10;
    descriptor->SetLayout(layout);
    return descriptor;
}

// Records the rectangles the graph asks to have repainted.
class RecordingGraph : public LGraph {
public:
    using LGraph::LGraph;
    HRESULT InvalidateBounds(const RectD& rect, bool clip) override
    {
        invalidated.push_back(rect);
        return LGraph::InvalidateBounds(rect, clip);
    }
    std::vector<RectD> invalidated;
};

class GraphTest : public ::testing::Test {
protected:
    GraphTest()
    {
        renderer->InitRenderContextInfo({0, 0, 400, 400}, nullptr, true, context);
        renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context.Get()));
    }
    ~GraphTest() override
    {
        renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context.Get()));
        for (const RCPtr<RecordingGraph>& graph : graphs)
            graph->Dispose();
    }

    // A 200x200 graph whose look's client area starts at (5, 7), with a template child (its
    // hot spot at anchor x 10) and points at the positions given, in that order.
    RCPtr<RecordingGraph> MakeGraph(float anchor, std::initializer_list<PointD> points)
    {
        RCPtr<RecordingGraph> graph(new RecordingGraph(nullptr, u"graph"));
        graph->AddLook(Testing::SolidLook(0xFFFFFFFF, {0, 5, 7, -5, -5}));
        graph->SetLookByIndex(0);
        graph->SetBounds({0, 0, 200, 200});
        const RCPtr<LControl> parent(graph.Get());
        RCPtr<LControl> templateChild = AddChild(parent, u"pointTemplate", {0, 0, 10, 10});
        templateChild->ApplyDescriptor(PointTemplate(anchor));
        Finish(graph);
        int i = 0;
        for (const PointD& p : points) {
            const std::u16string name = u"p" + std::u16string(1, static_cast<char16_t>(u'0' + i++));
            EXPECT_EQ(graph->AddPoint(AddChild(parent, name.c_str(), {p.x, p.y, 10, 10})), 0);
        }
        graphs.push_back(graph);
        return graph;
    }

    // The lines drawn when the graph is painted, without their clip and origin.
    Strings Lines(const RCPtr<RecordingGraph>& graph)
    {
        renderer->log.clear();
        RectRegion region;
        region.AddRect(RegionRect{0, 0, 200, 200});
        RCPtrArray<LControl> deferred;
        EXPECT_EQ(graph->Draw(*renderer, region, deferred, false), 0);
        Strings lines;
        for (const std::string& line : renderer->log) {
            if (line.rfind("line ", 0) == 0)
                lines.push_back(line.substr(0, line.find(" clip=")));
        }
        return lines;
    }

    RCPtr<Testing::RecordingRenderer> renderer{new Testing::RecordingRenderer()};
    RCPtr<LRenderContextInfo> context;
    std::vector<RCPtr<RecordingGraph>> graphs;
};

// Every point, the first as much as the others, joins the lines at its hot spot: its position
// in the client area (which starts at 5, 7) plus anchor x size of the template.
TEST_F(GraphTest, LinesJoinTheHotSpotsOfConsecutivePoints)
{
    RCPtr<RecordingGraph> graph = MakeGraph(0.5f, {{20, 30}, {60, 80}, {100, 40}});
    EXPECT_FALSE(graph->GetChild(u"pointTemplate")) << "only the template's descriptor stays";
    EXPECT_EQ(Lines(graph), (Strings{"line 30,42-70,92 #000000ff width=1", "line 70,92-110,52 #000000ff width=1"}));

    graph->SetLineColor(RGBAColor::FromARGB(0xFF3366CC));
    graph->SetLineWidth(2.5f);
    EXPECT_EQ(Lines(graph), (Strings{"line 30,42-70,92 #3366ccff width=2.5", "line 70,92-110,52 #3366ccff width=2.5"}));

    graph->SetDrawLines(false);
    EXPECT_TRUE(Lines(graph).empty());
    graph->SetDrawLines(true);
    for (const char16_t* name : {u"p2", u"p1"}) {
        RCPtr<LControl> point = graph->GetChild(name);
        point->Detach();
    }
    EXPECT_EQ(graph->GetPoints().GetCount(), 1u) << "points that leave the graph leave the list";
    EXPECT_TRUE(Lines(graph).empty()) << "one point draws no line";
}

// Each graph takes the hot spot from its own template, and a new template brings its own.
TEST_F(GraphTest, EachGraphUsesItsOwnTemplatesHotSpot)
{
    RCPtr<RecordingGraph> centred = MakeGraph(0.5f, {{20, 30}, {60, 80}});
    RCPtr<RecordingGraph> cornered = MakeGraph(0.0f, {{20, 30}, {60, 80}});
    EXPECT_EQ(Lines(centred), (Strings{"line 30,42-70,92 #000000ff width=1"}));
    EXPECT_EQ(Lines(cornered), (Strings{"line 25,37-65,87 #000000ff width=1"}));

    EXPECT_EQ(cornered->CreateChildFromTemplate(nullptr, PointTemplate(1.0f)), 0);
    EXPECT_EQ(Lines(cornered), (Strings{"line 35,47-75,97 #000000ff width=1"}));
    EXPECT_EQ(cornered->CreateChildFromTemplate(nullptr, PointTemplate(0.5f, u"other")), E_FAIL);
    EXPECT_EQ(Lines(cornered), (Strings{"line 35,47-75,97 #000000ff width=1"}));
}

// A point that moves is announced once, with the point, and the whole graph repaints.
TEST_F(GraphTest, MovingAPointAnnouncesItAndRepaintsTheGraph)
{
    RCPtr<RecordingGraph> graph = MakeGraph(0.5f, {{20, 30}, {60, 80}});
    RCPtr<NotificationCounter> counter(new NotificationCounter);
    counter->Listen(*graph, u"NID_GRAPH_POINT_MOVED");
    graph->invalidated.clear();
    const RCPtr<LControl> point = graph->GetChild(u"p1");
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    point->GetPlacement(0, position, size);
    position.absOffset = 90;
    point->SetPlacement(0, position, size);
    EXPECT_EQ(counter->Count(u"NID_GRAPH_POINT_MOVED"), 1);
    EXPECT_EQ(counter->lastParameter.Get(), static_cast<const LRefCountedObject*>(point.Get()));
    ASSERT_FALSE(graph->invalidated.empty());
    EXPECT_EQ(graph->invalidated.back().width, 200);
    EXPECT_EQ(graph->invalidated.back().height, 200);
    EXPECT_EQ(Lines(graph), (Strings{"line 30,42-100,92 #000000ff width=1"}));
    graph->RemoveClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_GRAPH_POINT_MOVED");
}

// A point made over from the template keeps its own place and takes the rest of the template.
TEST_F(GraphTest, PointMadeFromTheTemplateKeepsItsPlace)
{
    RCPtr<RecordingGraph> graph = MakeGraph(0.5f, {{20, 30}});
    const RCPtr<LControl> point = graph->GetChild(u"p0");
    EXPECT_GE(graph->CreateChildFromTemplate(point, nullptr), 0);
    EXPECT_EQ(point->GetLayout().position[0].absOffset, 20);
    EXPECT_EQ(point->GetLayout().position[0].anchor, 0.0f) << "the point's own layout";
    ASSERT_TRUE(point->GetDescriptor());
    EXPECT_TRUE(point->GetDescriptor()->GetClassName().IsEqual(u"Test.Control"));
}

} // namespace
} // namespace HY
