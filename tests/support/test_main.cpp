// The main of each test program of the Windows build, where the whole program is
// one CTest test: a run in which a case was skipped and none failed ends with 77,
// which CTest shows as skipped, so a skip never passes for a pass.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
    return status;
}
