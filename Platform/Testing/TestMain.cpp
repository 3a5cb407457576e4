// main() of every unit-test executable; every test is checked for kernel pool leaks.
#include "Platform/Testing/PoolLeakCheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    // Unit tests load their driver in their own process, whatever the machine's
    // registry or the shell chose for programs; a test of the driver service
    // chooses the service itself.
    ::setenv("ZQ5100_DRIVER_TRANSPORT", "in-process", 1);
    // Tests that announce or look for a program's window run in parallel
    // processes: each process (and what it starts) sees only its own windows.
    ::setenv("ZQ5100_WINDOW_SCOPE", ("test-" + std::to_string(::getpid())).c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new Platform::Testing::PoolLeakListener);
    const int status = RUN_ALL_TESTS();
    // A program whose cases all run in this one process tells a skipped case by the status it
    // is given for that, as ctest then reports the program skipped; a failure still fails.
    if (const char* skipped = std::getenv("ZQ_TEST_SKIPPED_STATUS");
        skipped != nullptr && status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return std::atoi(skipped);
    return status;
}
