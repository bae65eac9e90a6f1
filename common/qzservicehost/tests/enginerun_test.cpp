// The run of an engine inside the logger and the pool: doubles of the logger, the pool and the engine write
// every call into one journal, so each case shows what was started, in which order everything was let go,
// where the failure was told and whether the logger still ran for what was handed to it.
#include "base/utf.h"
#include "com/activation.h"
#include "com/object.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "qzservicehost/enginerun.h"
#include "qzservicehost/servicehost.h"
#include "testing/callrecorder.h"
#include "testing/itemreader.h"
#include "testing/scopedclassobject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr GUID kAppId = QZ_GUID("5A1E0C3D-7B2F-4E61-9D84-2C6B1F0A9E37");
constexpr char16_t kServiceName[] = u"EngineRunTest";
constexpr char16_t kLoggerKey[] = u"Software\\Ventry Networks\\EngineRunTest";

// The step a double fails, with an item of its own whose text is the case's failure.
enum class Fail { kNone, kLoggerCreate, kLoggerStart, kPoolCreate, kEngineStart, kEngineStop, kPoolDestroy };

using Journal = qz::testing::CallRecorder;

// Raises an item with the given step as its origin when fail.
HRESULT Refuse(REFCLSID clsid, bool fail, std::u16string_view step) {
  CQZMethodContext ctx(clsid, u"Refuse");
  return qz::FunctionFrame(ctx, [&] {
    if (fail) qz::ErrorItem(ctx, 0xC0009999, E_ACCESSDENIED, step).Throw();
  });
}

// The process logger: records its lifecycle, and every item as "item <origin's text>", marked when it came
// while the logger was not running (the real one would drop it at Destroy).
class LoggerDouble : public qz::ComClass<LoggerDouble, IQZService, IQZLogger, qz::SupportsErrorInfo<IQZService>> {
 public:
  LoggerDouble(Journal* journal, Fail fail) : journal_(journal), fail_(fail) {}

  HRESULT Create(IQZServiceManager* manager, LPCWSTR key) override {
    journal_->Add("logger Create " + qz::ToUtf8(key ? key : u"") + (manager ? "" : " without a manager"));
    return Refuse(CLSID_QZLogger, fail_ == Fail::kLoggerCreate, u"No Sinks");
  }
  HRESULT Start() override {
    journal_->Add("logger Start");
    const HRESULT hr = Refuse(CLSID_QZLogger, fail_ == Fail::kLoggerStart, u"No Sink Started");
    running_ = SUCCEEDED(hr);
    return hr;
  }
  HRESULT Stop() override {
    journal_->Add("logger Stop");
    running_ = false;
    return S_OK;
  }
  HRESULT Destroy() override {
    journal_->Add("logger Destroy");
    return S_OK;
  }
  HRESULT Suspend(LONG) override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  HRESULT QueryStatus(tagQZServiceStatusCode*) override { return E_NOTIMPL; }

  HRESULT LogItem(IQZLogItem* item) override {
    qz::ComPtr<IQZErrorInfo> info;
    if (!item || FAILED(item->QueryInterface(IID_IQZErrorInfo, info.ReleaseAndGetVoidAddress()))) return E_INVALIDARG;
    const qz::testing::ItemRecord record = qz::testing::ReadItem(info.Get());
    const std::u16string origin = record.contexts.empty() ? u"" : record.contexts.front().description;
    journal_->Add("item " + qz::ToUtf8(origin) + (running_ ? "" : " (logger not running)"));
    return S_OK;
  }

 private:
  Journal* journal_;
  const Fail fail_;
  bool running_ = false;  // the run's thread only
};

class PoolDouble
    : public qz::ComClass<PoolDouble, IQZDBConnectionPool, qz::SupportsErrorInfo<IQZDBConnectionPool>> {
 public:
  PoolDouble(Journal* journal, Fail fail) : journal_(journal), fail_(fail) {}

  HRESULT Create(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override {
    journal_->Add("pool Destroy");
    return Refuse(CLSID_QZDBConnectionPool, fail_ == Fail::kPoolDestroy, u"Reset");
  }
  HRESULT RequestConnection(LPCWSTR, LPCWSTR, LPCWSTR, IUnknown**, LONG*) override { return E_NOTIMPL; }
  HRESULT ReleaseConnection(LONG) override { return E_NOTIMPL; }

 private:
  Journal* journal_;
  const Fail fail_;
};

// The program's part: its hooks in the journal; the engine's start also asks the host to quit, so that the
// run goes straight on to its stop.
class EngineDouble : public qz::servicehost::ServiceEngine {
 public:
  EngineDouble(qz::servicehost::ServiceHost* host, Journal* journal, Fail fail)
      : host_(host), journal_(journal), fail_(fail) {}

  void Prepare(const CQZMethodContext&) override { journal_->Add("Prepare"); }
  void LoggerCreated(const CQZMethodContext&) override { journal_->Add("LoggerCreated"); }
  void LoggerStarted(const CQZMethodContext&) override { journal_->Add("LoggerStarted"); }
  void StartEngine(const CQZMethodContext& ctx) override {
    journal_->Add("StartEngine");
    qz::ChainIfFailed(Refuse(kAppId, fail_ == Fail::kEngineStart, u"Engine Refused"), ctx, u"Starting Engine");
    host_->PostQuit();
  }
  void Stopping(const CQZMethodContext&) override { journal_->Add("Stopping"); }
  void StopEngine(const CQZMethodContext& ctx) override {
    journal_->Add("StopEngine");
    qz::ChainIfFailed(Refuse(kAppId, fail_ == Fail::kEngineStop, u"Engine Stuck"), ctx, u"Stopping Engine");
  }
  void ReleaseEngine() override { journal_->Add("ReleaseEngine"); }

 private:
  qz::servicehost::ServiceHost* host_;
  Journal* journal_;
  const Fail fail_;
};

// The error records of the test's source in the event log.
std::vector<std::string> FailureLines() {
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::EventQuery query;
  query.source = kServiceName;
  query.types = {EVENTLOG_ERROR_TYPE};
  qz::eventlog::ReadEventRecords(query, &records);
  std::vector<std::string> lines;
  for (const auto& record : records) {
    for (const auto& text : record.strings) lines.push_back(qz::ToUtf8(text));
  }
  return lines;
}

const std::string kCreated = "logger Create Software\\Ventry Networks\\EngineRunTest";
const std::vector<std::string> kUpToTheEngine = {"Prepare", kCreated, "LoggerCreated", "pool made", "logger Start",
                                                 "LoggerStarted", "StartEngine"};

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST(EngineRun, StartsInOrderAndLetsEverythingGoInReverseWhateverFailed) {
  const std::vector<std::string> let_go = {"ReleaseEngine", "logger Stop", "pool Destroy", "logger Destroy"};
  const std::vector<std::string> ran = Join(kUpToTheEngine, {"item Engine up", "Stopping", "StopEngine"});
  struct Case {
    const char* what;
    Fail fail;
    bool succeeds;
    std::vector<std::string> journal;
    std::string failure_line;  // the one error record of the run (empty: none)
  } cases[] = {
      {"a normal run", Fail::kNone, true, Join(ran, Join({"item Engine down"}, let_go)), ""},
      {"the logger cannot be created", Fail::kLoggerCreate, false,
       {"Prepare", kCreated, "ReleaseEngine", "logger Stop", "logger Destroy"},
       "EngineRunTest did not run: No Sinks <- Create Logger"},
      {"the pool cannot be created", Fail::kPoolCreate, false,
       {"Prepare", kCreated, "LoggerCreated", "ReleaseEngine", "logger Stop", "logger Destroy"},
       "EngineRunTest did not run: CoCreate CLSID_QZDBConnectionPool Object"},
      {"the logger does not start", Fail::kLoggerStart, false,
       Join({"Prepare", kCreated, "LoggerCreated", "pool made", "logger Start"}, let_go),
       "EngineRunTest did not run: No Sink Started <- Start Logger"},
      // From here on the logger runs: it gets the failure's item too, before its thread stops.
      {"the engine does not start", Fail::kEngineStart, false, Join(kUpToTheEngine, Join({"item Engine Refused"}, let_go)),
       "EngineRunTest did not run: Engine Refused <- Starting Engine"},
      {"the engine does not stop", Fail::kEngineStop, false, Join(ran, Join({"item Engine Stuck"}, let_go)),
       "EngineRunTest did not run: Engine Stuck <- Stopping Engine"},
      // The logger has stopped when the pool goes: its failure is told where a person sees it, not to the logger.
      {"the pool does not go", Fail::kPoolDestroy, true, Join(ran, Join({"item Engine down"}, let_go)),
       "EngineRunTest did not stop in order: Reset <- Destroy Connection Pool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Journal journal;
    qz::ComPtr<LoggerDouble> logger;
    ASSERT_EQ(S_OK, LoggerDouble::CreateObject(&logger, &journal, c.fail));
    qz::testing::ScopedClassObject logger_class(CLSID_QZLogger, logger->GetUnknown());
    qz::testing::ScopedClassObject pool_class(CLSID_QZDBConnectionPool, [&]() -> qz::ComPtr<IUnknown> {
      if (c.fail == Fail::kPoolCreate) return nullptr;
      qz::ComPtr<PoolDouble> pool;
      EXPECT_EQ(S_OK, PoolDouble::CreateObject(&pool, &journal, c.fail));
      journal.Add("pool made");
      return qz::ComPtr<IUnknown>(pool->GetUnknown());
    });
    qz::servicehost::HostInfo info;
    info.service_name = kServiceName;
    info.appid = kAppId;
    info.module = &qz::ThisModule();
    qz::servicehost::ServiceHost host(info);
    EngineDouble engine(&host, &journal, c.fail);
    const qz::servicehost::EngineRunInfo run{.service_name = kServiceName,
                                             .appid = kAppId,
                                             .logger_key = kLoggerKey,
                                             .started_code = 0x00001111,
                                             .started_text = u"Engine up",
                                             .stopped_code = 0x00001112,
                                             .stopped_text = u"Engine down"};
    const size_t logged_before = FailureLines().size();

    const HRESULT hr = qz::servicehost::RunEngine(host, run, engine);

    EXPECT_EQ(c.succeeds, SUCCEEDED(hr)) << std::hex << hr;
    EXPECT_EQ(c.journal, journal.Calls());
    const std::vector<std::string> lines = FailureLines();
    const std::vector<std::string> logged(lines.begin() + static_cast<std::ptrdiff_t>(logged_before), lines.end());
    if (c.failure_line.empty()) {
      EXPECT_TRUE(logged.empty()) << logged.front();
    } else {
      ASSERT_EQ(1u, logged.size());
      EXPECT_EQ(0u, logged[0].find(c.failure_line)) << logged[0];
    }
  }
}

}  // namespace
