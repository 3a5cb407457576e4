// main() of every unit-test executable; every test is checked for kernel pool leaks.
#include "Platform/Testing/PoolLeakCheck.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new Platform::Testing::PoolLeakListener);
    return RUN_ALL_TESTS();
}
