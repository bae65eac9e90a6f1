// The pictures the tools' window tests leave for a reader of the run: one folder per tool beside the build's
// programs (build/screenshots/<tool>/<name>.png).
#pragma once

#include "testing/sandbox.h"

#include <QApplication>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qz::testing {

// Saves what widget shows now (after the events it has waiting) as <name>.png in the tool's folder.
inline void SaveScreenshot(QWidget* widget, const std::string& tool, const std::string& name) {
  const std::string dir = BinDir() + "/../screenshots/" + tool;
  std::filesystem::create_directories(dir);
  QApplication::processEvents();
  EXPECT_TRUE(widget->grab().save(QString::fromStdString(dir + "/" + name + ".png"))) << name;
}

}  // namespace qz::testing
