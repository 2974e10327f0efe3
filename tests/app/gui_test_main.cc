// The test program's main: the GUI tests need the application object before any widget, and
// run without a display and without touching the user's data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Any code that looks for the base directory by itself finds a place of its own.
  const std::string home = (std::filesystem::temp_directory_path() / "dz-app-test-home-unused").string();
  setenv("DIREZAVUZEDIDOZ_HOME", home.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  dz::app::Application application(argc, argv);
  return RUN_ALL_TESTS();
}
