// wxWidgets for the whole test process of the "gui" suite: started before
// the first test and cleaned up after the last, with one event loop active
// throughout so that pumping and modal dialogs behave as in the program.
#include "tests/gui/harness.h"

#include <gtest/gtest.h>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { z2guitest::startWxWidgets(); }
    void TearDown() override { z2guitest::stopWxWidgets(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace
