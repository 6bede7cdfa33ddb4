// One QApplication for the whole test program.

#include "PanelTestSupport.h"

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new paneltest::QtEnvironment);

} // namespace
