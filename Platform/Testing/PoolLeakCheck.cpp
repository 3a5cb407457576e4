#include "Platform/Testing/PoolLeakCheck.h"

#include "Platform/Kernel/Idle.h"

namespace Platform::Testing {

void PoolLeakCheck::Start()
{
    start_ = Kernel::TakePoolSnapshot();
}

std::string PoolLeakCheck::Finish()
{
    std::string report;
    if (!Kernel::WaitForKernelIdle())
        report += "the kernel's DPC or work queue is still busy after the test\n";
    report += Kernel::DescribePoolDifference(start_, Kernel::TakePoolSnapshot());
    return report;
}

void PoolLeakListener::OnTestStart(const testing::TestInfo&)
{
    check_.Start();
}

// gtest calls OnTestEnd of later listeners first, so this failure is counted
// before the result printer reports the test.
void PoolLeakListener::OnTestEnd(const testing::TestInfo&)
{
    if (const std::string report = check_.Finish(); !report.empty())
        ADD_FAILURE() << "kernel pool differs at the end of the test:\n" << report;
}

} // namespace Platform::Testing
