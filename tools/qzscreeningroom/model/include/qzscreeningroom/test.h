// The check-out workbench's tests: CTest with its status model and output lines, the external tests that an
// outside tool judges, and CTestList, the one catalogue whose required and auxiliary maps both trees show.
//
// A test reaches the shell only through the catalogue's CWorkbenchUi: status changes become status records
// queued to the tree of the test's kind, messages become output lines composed per call ("H:M:S - text"),
// stage lines go straight to the output bar. The test dialogs' runners (irdtest.h, bitcheck.h, stbtest.h,
// rashometest.h) drive the tests from their workers; the catalogue and its tests live on the user-interface
// thread, and SetStatus, AddMessage and DisplayStatusInfo may also be called from the workers.
#pragma once

#include "qzscreeningroom/workbenchui.h"

#include "base/hresult.h"
#include "qzoperatorcore/servicemaster.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qz::screeningroom {

class CTestList;

// Which dialog runs a test.
enum class TestDialog {
  kSealevelBitCheck,  // the digital I/O relay and sensor check
  kIRDSignal,         // the receiver signal test on the test's port
  kRASHome,           // the dial-up home test
  kSTBCard,           // the MPEG playback test
  kSurvey,            // an outside tool, judged by the operator
};

// The error reporting of the workbench: every failing operation adds "Class:..-Function:..-Error:..\n" to
// the collected details; a report with show opens the exception report ("Application Exception Has
// Occurred", the error text as its message, the details behind its button) and empties them.
class CWorkbenchErrorManager {
 public:
  static constexpr const char* kReportTitle = "Application Exception Has Occurred";
  static constexpr const char* kDetailsCaption = "Exception Technical Details";

  explicit CWorkbenchErrorManager(operatortools::CReportPresenter* presenter) : presenter_(presenter) {}
  HRESULT ReportError(const std::string& class_name, const std::string& function, const std::string& error,
                      HRESULT result, bool show);
  std::string Details() const;

 private:
  operatortools::CReportPresenter* presenter_;  // not owned
  mutable std::mutex mutex_;
  std::string details_;  // guarded by mutex_
};

class CTest {
 public:
  CTest(CTestList* list, std::string name, TestKind kind);
  virtual ~CTest() = default;
  CTest(const CTest&) = delete;
  CTest& operator=(const CTest&) = delete;

  // Runs the test's dialog modally through the shell; always 0.
  virtual HRESULT RunDialog();
  virtual TestDialog Dialog() const = 0;

  HRESULT GetStatus(long* status) const;
  long Status() const;
  // Changes the status: one output line "Test status changed from '<old>' to '<new>'" and a status record
  // for the tree. Setting the status the test already has does nothing.
  HRESULT SetStatus(long status);
  // Queues a status record for the current status to the tree of the test's kind.
  HRESULT DisplayStatusInfo();
  // Text and image of a status; a value outside 1 to 6 leaves both alone (still S_OK).
  HRESULT GetStatusString(long status, std::string* text, long* image) const;
  // "Stage <m_nStage> of <m_nStages> - <text>" to the output bar, then the next stage (UI thread).
  HRESULT DisplayStage(const std::string& text);
  HRESULT ReportException(const std::string& class_name, const std::string& function, const std::string& error,
                          HRESULT result, bool show);
  // A time-stamped output line (see CTestList::AddMessage).
  HRESULT AddMessage(const std::string& message);
  // The local time as "%d:%02d".
  static HRESULT FormatTime(std::string* text);

  CTestList* TestList() const { return m_pTestList; }
  const std::string& Name() const { return m_strName; }
  TestKind Kind() const { return m_nKind; }

  // Members the dialogs and the trees set and read (UI thread, or the one worker of a running dialog).
  std::string m_strTimeText = "N-A";
  std::string m_strStatusText = "N-A";
  TreeItem m_hTestItem = nullptr;
  TreeItem m_hTimeItem = nullptr;
  TreeItem m_hStatusItem = nullptr;
  int32_t m_nStages = 0;
  int32_t m_nStage = 0;

 private:
  CTestList* const m_pTestList;  // not owned: the catalogue that made the test
  const std::string m_strName;
  const TestKind m_nKind;
  mutable std::mutex status_mutex_;
  long m_nStatus = QZ_TEST_STATE_UNINITIALIZED;  // guarded by status_mutex_
};

// A test that an outside tool shows and the operator judges: the tool's command line, the service the tool
// watches and a service master of its own (enumerated when the test is made).
class CExternalTest : public CTest {
 public:
  CExternalTest(CTestList* list, std::string command, std::string name, TestKind kind, std::string service);
  TestDialog Dialog() const override { return TestDialog::kSurvey; }

  const std::string m_strCommand;
  const std::unique_ptr<operatortools::CServiceMaster> m_pServiceMaster;
  const std::string m_strServiceName;
};

// The receiver signal test of one serial port.
class CIRDTest : public CTest {
 public:
  CIRDTest(CTestList* list, TestKind kind, std::string name, std::string port)
      : CTest(list, std::move(name), kind), m_strPort(std::move(port)) {}
  TestDialog Dialog() const override { return TestDialog::kIRDSignal; }

  const std::string m_strPort;
};

class CSealevelBitCheckTest : public CTest {
 public:
  explicit CSealevelBitCheckTest(CTestList* list) : CTest(list, "Sealevel Bit Check", QZ_TEST_KIND_REQUIRED) {}
  TestDialog Dialog() const override { return TestDialog::kSealevelBitCheck; }
};

class CRASHomeTest : public CTest {
 public:
  explicit CRASHomeTest(CTestList* list) : CTest(list, "RAS Home", QZ_TEST_KIND_REQUIRED) {}
  TestDialog Dialog() const override { return TestDialog::kRASHome; }
};

class CSTBCardTest : public CTest {
 public:
  explicit CSTBCardTest(CTestList* list) : CTest(list, "STB Card", QZ_TEST_KIND_REQUIRED) {}
  TestDialog Dialog() const override { return TestDialog::kSTBCard; }
};

class CMemoryProfileTest : public CExternalTest {
 public:
  explicit CMemoryProfileTest(CTestList* list)
      : CExternalTest(list, "perfmon.exe D:\\tools\\MemoryProfile.pmc", "MemoryProfile", QZ_TEST_KIND_AUXILIARY,
                      "Halvora") {}
};

class CDSR4200VTest : public CExternalTest {
 public:
  explicit CDSR4200VTest(CTestList* list)
      : CExternalTest(list, "perfmon.exe D:\\tools\\DSR-4200V.pmc", "DSR-4200V", QZ_TEST_KIND_AUXILIARY, "Halvora") {}
};

class CSatelliteReceptionTest : public CExternalTest {
 public:
  explicit CSatelliteReceptionTest(CTestList* list)
      : CExternalTest(list, "perfmon.exe D:\\tools\\Reception.pmc", "Satellite Reception", QZ_TEST_KIND_AUXILIARY,
                      "Catchbay") {}
};

// The catalogue: the eight tests, the required map (keys 1 to 5) and the auxiliary map (keys 1 to 3), and the
// workbench's error manager. One catalogue serves both trees.
class CTestList {
 public:
  static constexpr const char* kCloseQuestion = "Not all tests have been performed successfully.\nDo you wish to continue?";
  static constexpr const char* kCloseCaption = "Are you sure?";

  explicit CTestList(CWorkbenchUi* ui);
  ~CTestList();
  CTestList(const CTestList&) = delete;
  CTestList& operator=(const CTestList&) = delete;

  // Sets the completion flag: true only when every required test ended "Complete and passed".
  HRESULT CheckAllTestsDone();
  bool AllTestsDone() const { return m_bAllTestsDone; }

  const std::map<int32_t, CTest*>& RequiredTests() const { return required_; }
  const std::map<int32_t, CTest*>& AuxiliaryTests() const { return auxiliary_; }
  CWorkbenchErrorManager& ErrorManager() { return *error_manager_; }
  CWorkbenchUi& Ui() const { return *ui_; }

  // The test whose dialog opened last: the first column of every message line. Empty at start.
  void SetCurrentTest(const std::string& name);
  std::string CurrentTest() const;
  // Writes "<H:M:S> - <message>" (local time) to the output bar under the current test's name and waits
  // until the bar has it. The line is composed for this call alone, so concurrent callers do not mix.
  HRESULT AddMessage(const std::string& message);

 private:
  CWorkbenchUi* const ui_;  // not owned
  bool m_bAllTestsDone = false;  // the user-interface thread's
  std::unique_ptr<CWorkbenchErrorManager> error_manager_;
  std::unique_ptr<CTest> tests_[8];
  std::map<int32_t, CTest*> required_;
  std::map<int32_t, CTest*> auxiliary_;
  mutable std::mutex current_mutex_;
  std::string current_test_;  // guarded by current_mutex_
};

// An absolute due time for a waitable timer, in FILETIME ticks of the platform's wall clock.
class CDueTime {
 public:
  CDueTime();  // now
  void AddMilliseconds(int32_t milliseconds) { ticks_ += static_cast<int64_t>(milliseconds) * 10000; }
  void GetHalves(uint32_t* low, int32_t* high) const {
    *low = static_cast<uint32_t>(ticks_ & 0xFFFFFFFFu);
    *high = static_cast<int32_t>(ticks_ >> 32);
  }
  uint64_t Ticks() const { return ticks_; }

 private:
  uint64_t ticks_;
};

}  // namespace qz::screeningroom
