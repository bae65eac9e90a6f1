// CoQZLogItem (QZLoggerService.QZLogItem): one log record that a process without a logger of its own fills in
// and hands to the logger service's logger. It lives in the logger service and is reached as a local server
// (only accounts that pass the transport's check of every connection reach it at all).
//
// The record a sink sees: the creation time, Category (1 unless set), Code, ResultCode as the HRESULT, one
// context (this class, IQZLogItem, FunctionName, FileName, LineNumber, Description) and every Parameter put, in
// put order, duplicates included. Source is kept but not part of the record.
//
// An item logged by an operator (a caller from another process outside the site's accounts: not root, not one
// of the site's accounts, not the service's own account) is the operator's from then on: it carries a second
// context naming the account ("Logged by the operator <account>"), and it answers IQZLogItemAccount, so that the
// event-log sink stores it as the operator's record, within the operators' share of the log (eventlog.h). It
// never stands as one of the site's records.
//
// Automation: kDispatchMembers names the members of IQZLogItemDisp with their dispatch ids.
//
// Threads: calls arrive on any thread, and the logger's thread reads the item while clients may change it;
// lock_ guards every field. Log takes no lock of the item's own.
//
// Intake: Log hands the item on only until the service ends its intake (EndIntake), and fails with "Check
// Status" from then on. The service ends it before its logger stops, so that every item whose Log answered
// S_OK is queued while the logger's sinks still run and is delivered by the logger's stop; once the sinks
// stop, some of them (the event log) take no item, and an item accepted then would reach none.
//
// An item that Log handed on holds the server process (CoAddRefServerProcess) until its last reference goes,
// that is until every sink's queue is done with it: a service started on demand goes idle only once what its
// clients logged is written out, not while a slow or stuck sink still has it, so that it stays the one server
// of the class that its clients reach, rather than withdraw into a long stop while the next client starts
// another (and the one after that, another).
#pragma once

#include "com/bstr.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzlogitemaccount.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzloggerservice.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CoQZLogItem : public qz::ComClass<CoQZLogItem, IQZLogItemDisp, IQZLogItem, IQZLogItemAccount,
                                        qz::SupportsErrorInfo<IQZLogItemDisp, IQZLogItem>, qz::FreeThreadedMarshaler>,
                    public qz::ClassMethods<CoQZLogItem, IQZLogItemDisp> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLogItem,
      .progid = u"QZLoggerService.QZLogItem",
      .description = u"QZLogItem Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_QZLoggerServiceLib,
      .app_id = APPID_QZLoggerService,
      .app_name = u"QZLoggerService",
  };

  struct DispatchMember {
    const char16_t* name;
    LONG dispid;
  };
  static constexpr DispatchMember kDispatchMembers[] = {
      {u"ResultCode", 1}, {u"FileName", 2},    {u"LineNumber", 3}, {u"FunctionName", 4}, {u"Parameter", 5},
      {u"Log", 6},        {u"Description", 7}, {u"Category", 8},   {u"Code", 9},          {u"Source", 10},
  };

  CoQZLogItem();
  ~CoQZLogItem() override;

  // Ends the intake of every item of the process: waits for the Log calls under way, after which every Log
  // fails with "Check Status". Not undone.
  static void EndIntake();

  // ---- IQZLogItemDisp ----------------------------------------------------------------------------------------
  HRESULT get_ResultCode(LONG* pVal) override;
  HRESULT put_ResultCode(LONG newVal) override;
  HRESULT get_FileName(BSTR* pVal) override { return GetText(file_name_, pVal); }
  HRESULT put_FileName(BSTR newVal) override { return PutText(&file_name_, newVal); }
  HRESULT get_LineNumber(LONG* pVal) override;
  HRESULT put_LineNumber(LONG newVal) override;
  HRESULT get_FunctionName(BSTR* pVal) override { return GetText(function_name_, pVal); }
  HRESULT put_FunctionName(BSTR newVal) override { return PutText(&function_name_, newVal); }
  HRESULT get_Parameter(BSTR bstrName, VARIANT* pVal) override;
  HRESULT put_Parameter(BSTR bstrName, VARIANT newVal) override;
  HRESULT get_Description(BSTR* pVal) override { return GetText(description_, pVal); }
  HRESULT put_Description(BSTR newVal) override { return PutText(&description_, newVal); }
  HRESULT get_Category(ULONG* pVal) override;
  HRESULT put_Category(ULONG newVal) override;
  HRESULT get_Code(ULONG* pVal) override;
  HRESULT put_Code(ULONG newVal) override;
  HRESULT get_Source(BSTR* pVal) override { return GetText(source_, pVal); }
  HRESULT put_Source(BSTR newVal) override { return PutText(&source_, newVal); }
  HRESULT Log() override;

  // ---- IQZLogItem --------------------------------------------------------------------------------------------
  HRESULT GetInfo(FILETIME* time, LONG* category, LONG* code, HRESULT* hr) override;
  HRESULT GetParam(LONG index, BSTR* name, BSTR* value) override;
  HRESULT GetContext(LONG index, CLSID* clsid, IID* iid, BSTR* function, BSTR* file, LONG* line,
                     BSTR* description) override;
  HRESULT GetFileVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) override;
  HRESULT GetProductVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) override;

  // ---- IQZLogItemAccount -------------------------------------------------------------------------------------
  HRESULT GetOperatorAccount(BSTR* pbstrAccount) override;

 private:
  HRESULT GetText(const std::u16string& field, BSTR* out);
  HRESULT PutText(std::u16string* field, BSTR value);

  std::mutex lock_;
  std::u16string source_;         // guarded by lock_
  std::u16string description_;    // guarded by lock_
  std::u16string function_name_;  // guarded by lock_
  std::u16string file_name_;      // guarded by lock_
  LONG line_number_ = 0;          // guarded by lock_
  LONG result_code_ = 0;          // guarded by lock_
  ULONG category_ = 1;            // guarded by lock_
  ULONG code_ = 0;                // guarded by lock_
  FILETIME time_{};               // set at creation
  std::atomic<bool> holds_server_{false};  // Log handed it on: it holds the server process until it goes
  std::vector<std::pair<std::u16string, std::u16string>> parameters_;  // guarded by lock_, in put order
  std::map<std::u16string, size_t> latest_;  // guarded by lock_: name -> position of its latest value
  std::u16string operator_account_;  // guarded by lock_: the operator that logged it; empty: none did
};
