// A chart on a form with two templates, the way the designer sets one up: item nodes (roots) that may
// attach items and contain nothing, and containers that contain items and attach containers.
#pragma once

#include "lib/flowchart/Velmora.UI.FlowChart.h"
#include "lib/flowchart/Velmora.UI.FlowChartManager.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

// Counts the tree rebuilds the chart asks of its manager panel.
class TCountingManager : public TFlowChartManagerFrame {
public:
    using TFlowChartManagerFrame::TFlowChartManagerFrame;
    void UpdateTreeView() override { ++Updates; }
    int Updates = 0;
};

struct ChartFixture : ::testing::Test {
    std::unique_ptr<fmx::TForm, fmx::TComponentDeleter> form{new fmx::TForm(nullptr)};
    TFlowChartFrame *chart = nullptr;
    TFlowChartItemPattern *itemModel = nullptr;
    TFlowChartContainerPattern *containerModel = nullptr;
    TFlowChartTemplate *item = nullptr;
    TFlowChartTemplate *container = nullptr;
    TCountingManager *manager = nullptr;

    ChartFixture() {
        chart = new TFlowChartFrame(form.get());
        form->AddObject(chart);
        // The template bar sits outside the chart.
        itemModel = new TFlowChartItemPattern(form.get());
        form->AddObject(itemModel);
        itemModel->SetIsRoot(true);
        containerModel = new TFlowChartContainerPattern(form.get());
        form->AddObject(containerModel);
        containerModel->SetPosition({0.0f, 40.0f});
        item = chart->AddTemplate("Item", itemModel, &fmx::TButton::StaticClass());
        container = chart->AddTemplate("Container", containerModel, &fmx::TLabel::StaticClass());
        item->AddAttachable(item);
        container->AddContainable(item);
        container->AddAttachable(container);
        manager = new TCountingManager(form.get());
        chart->SetManager(manager);
    }

    void TearDown() override {
        form.reset();
        fmx::FreeReleasedControls();
    }

    // A node built on the empty chart at chart position `at`.
    TFlowChartPattern *Node(TFlowChartTemplate *templ, fmx::TPointF at) {
        TFlowChartPattern *p = chart->BuildPattern(chart->FlowChartBox(), templ, nullptr);
        p->UpdateAbsolutePosition(at);
        return p;
    }
};

} // namespace velmora::test
