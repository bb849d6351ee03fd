#include <gtest/gtest.h>

#include "FoxTest.h"
#include "Quarnel.h"
#include "TempConfig.h"

TEST(Startup, OpensInWiredApplicationWithItsInitialState)
{
    TempConfig config;
    Quarnel* w = new Quarnel(test_app());
    w->create();
    pump_events();
    EXPECT_EQ(FXString(app_name), w->getTitle());
    delete w;
}
