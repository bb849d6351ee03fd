#include <gtest/gtest.h>

#include "FoxTest.h"

namespace {
// The application object is made here, not in a static object: test
// discovery runs this binary without a display.
class FoxEnvironment : public ::testing::Environment {
public:
    FoxEnvironment(int argc, char** argv) : argc_(argc), argv_(argv) {}
    void SetUp() override { init_test_app(argc_, argv_); }

private:
    int argc_;
    char** argv_;
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new FoxEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
