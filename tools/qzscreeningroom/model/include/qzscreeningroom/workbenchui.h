// What the check-out workbench's test model asks of the window shell: the output bar, the two test trees,
// message boxes, the exception report and the test dialogs. The model holds no window of its own; the shell
// implements CWorkbenchUi once and hands it to the catalogue.
//
// Threads: the tests' workers call OutputMessage and MessageBox and wait until the user-interface thread has
// handled them (the shell marshals the call and blocks the caller); TestStatus and DialogChanged are queued
// and must not block. StageLine and RunTestDialog come on the user-interface thread only.
#pragma once

#include "qzoperatorcore/errormanager.h"

#include <string>

namespace qz::screeningroom {

// A test's status, with the text and the tree image each value shows.
enum TestStatus : long {
  QZ_TEST_STATE_UNINITIALIZED = 1,
  QZ_TEST_STATE_INITIALIZED = 2,
  QZ_TEST_STATE_IN_PROGRESS = 3,
  QZ_TEST_STATE_COMPLETE_FAILED = 4,
  QZ_TEST_STATE_COMPLETE_PASSED = 5,
  QZ_TEST_STATE_USER_HALTED = 6,
};

// Which tree shows a test.
enum TestKind : long {
  QZ_TEST_KIND_REQUIRED = 0,
  QZ_TEST_KIND_AUXILIARY = 1,
};

// Images of the 16-pixel strip that the workspace tabs and both trees share.
inline constexpr long kImageAuxiliaryRoot = 0;
inline constexpr long kImageRequiredRoot = 1;
inline constexpr long kImageTest = 2;
inline constexpr long kImageTimeItem = 3;

// A tree item of the shell, set on a test by the tree that shows it; the model only carries it back.
using TreeItem = void*;

// One status change of a test, for the tree of its kind: the status item takes the image and the text, the
// time item the time of the change ("%d:%02d", local time).
struct CStatusRecord {
  long status = 0;
  long image = 0;
  std::string status_text;
  TreeItem time_item = nullptr;
  TreeItem status_item = nullptr;
  std::string time_text;
};

// Which buttons of a test's dialog are enabled; the runner of each test keeps its own (see Controls()).
struct CControls {
  bool run = true;
  bool stop = false;
  bool close = true;
  bool browse = true;  // the playback test's file choice
  bool loop = true;    // the playback test's Loop box
};

class CTest;

class CWorkbenchUi : public operatortools::CReportPresenter {
 public:
  // Appends a line to the output bar: "Review" is the test whose dialog opened last (empty before any),
  // "Details" the time-stamped message. Returns once the line is in the bar.
  virtual void OutputMessage(const std::string& review, const std::string& details) = 0;
  // Appends a stage line to the output bar with the test's own name in "Review".
  virtual void StageLine(const std::string& test_name, const std::string& details) = 0;
  // Queues a status record to the tree of the kind; the tree updates the two items when it gets to it.
  virtual void TestStatus(TestKind kind, const CStatusRecord& record) = 0;
  // A modal message box with an OK button; returns when the operator acknowledged it.
  virtual void MessageBox(const std::string& caption, const std::string& text) = 0;
  // Runs the test's dialog modally (the shell picks the dialog by CTest::Dialog()).
  virtual void RunTestDialog(CTest& test) = 0;
  // Something a test's dialog shows changed (buttons, rows, texts): the dialog reads its runner again.
  virtual void DialogChanged(CTest& /*test*/) {}
};

}  // namespace qz::screeningroom
