// Fails every test that leaves kernel pool behind: the per-tag live block
// counts at the end of a test (after the DPC and work queues have drained)
// must equal those at its start.
#pragma once

#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

#include <string>

namespace Platform::Testing {

class PoolLeakCheck {
public:
    void Start();
    // Lets queued DPCs and work items finish, then returns what differs from
    // the start (one line per tag) or an empty string.
    std::string Finish();

private:
    Kernel::PoolSnapshot start_;
};

// Runs the check around every test and adds a failure with the report.
class PoolLeakListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override;
    void OnTestEnd(const testing::TestInfo&) override;

private:
    PoolLeakCheck check_;
};

} // namespace Platform::Testing
