// CoQZDirector: binding to a track, building and queueing the act of each take, and the track commands.
#include "coqzdirector.h"

#include "ado/ado.h"
#include "ado/datasource.h"
#include "ado/proccheck.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "halvora/qzmessagecodes.h"
#include "registry/scopedregkey.h"

#include <string>

namespace {

// Only A to Z are folded, so "FLUSH" equals "Flush" while any other character must match exactly.
// The length test comes first because the loop indexes b by the length of a.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Queries a stored reference for riid into ppvObject ("Checking Pointer" naming the field when it is null).
void QueryStored(const CQZMethodContext& ctx, IUnknown* stored, const char16_t* field, REFIID riid, void** ppvObject,
                 const char16_t* step) {
  // This has to come before the query, which calls through stored. After Clear the references are
  // null, so a getter on an unbound director fails here with the field's name.
  qz::CheckPointer(ctx, stored, field);
  const HRESULT hr = stored->QueryInterface(riid, ppvObject);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", riid).Throw();
}

}  // namespace

void CoQZDirector::FinalRelease() {
  // Declared ahead of Clear so that it is still in place while the references are being released.
  CQZErrorInfoKeeper keep;
  Clear();
}

// Shared by Destroy, FinalRelease and a failed Create. It may run twice or on a director that was
// never bound, since emptying an empty member changes nothing. Afterwards ProcessTake and the
// getters that hand out references fail until the next Create.
void CoQZDirector::Clear() {
  std::lock_guard lock(lock_);
  m_pProducer = nullptr;
  m_pExecutiveDirector = nullptr;
  green_room_ = nullptr;
  m_pActFactory = nullptr;
  act_factory2_ = nullptr;
  key_.clear();
  dsn_.clear();
  user_.clear();
  // The wipe must precede clear(), which only sets the length to zero and can leave the characters
  // in the buffer.
  qz::ado::WipeSecret(password_);
  password_.clear();
  // Outside the range Create accepts, which starts at 0.
  track_ = -1;
  projector_ = false;
}

// ---- Create ------------------------------------------------------------------------------------------------------

void CoQZDirector::SetStartingNode(const CQZMethodContext& caller) {
  CQZMethodContext ctx(CLSID_QZDirector, u"SetStartingNode");
  qz::ChainedStep(caller, u"Set Gen Starting Node in Director", [&] {
    qz::ComPtr<IQZPropertyManager> properties;
    qz::ChainIfFailed(m_pProducer->GetPropertyManager(&properties), m_pProducer, ctx,
                      u"Getting PropertyManager from producer");
    LONG node = 0;
    // Compared with S_OK rather than tested with FAILED, so another success code such as S_FALSE
    // also counts as a missing property. The value itself is not kept: any number passes, and only
    // its presence matters.
    if (!properties || properties->GetLongValue(u"gen_starting_node", &node) != S_OK) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::halvora::kMsgNoStartingNode, E_FAIL, u"Factories cannot proceed without a starting node.",
                    qz::kCategoryDatabase)
          .Param(u"Property Name", u"gen_starting_node")
          .Throw();
    }
  });
}

void CoQZDirector::SetMachineType(const CQZMethodContext& caller) {
  qz::ChainedStep(caller, u"IsMachineAProjector", [&] {
    // Reset first, so a second Create without a Destroy in between does not keep the answer of the
    // previous one. An open that fails for any reason leaves it false, and no value inside the key
    // is read.
    projector_ = false;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, kProjectorKey) == ERROR_SUCCESS) projector_ = true;
  });
}

void CoQZDirector::SetDatabaseInfo(const CQZMethodContext& caller) {
  CQZMethodContext ctx(CLSID_QZDirector, u"SetDatabaseInfo");
  qz::ChainedStep(caller, u"Read Database Info", [&] {
    // Depends on key_ being set already. A key of "SOFTWARE\X" gives "SOFTWARE\X\Screen
    // Play\Database".
    const std::u16string path = key_ + u"\\Screen Play\\Database";
    qz::ScopedRegKey key;
    const LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
    if (rc != ERROR_SUCCESS) {
      // The registry returns a Win32 code, which is wrapped so the caller gets an HRESULT:
      // ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(rc), u"Open Screen Play Database Key")
          .Param(u"RegKey", path)
          .Throw();
    }
    struct Value {
      const char16_t* name;
      std::u16string* target;
    };
    // All three values are required. The first one that cannot be read raises and skips the rest;
    // strings already filled are emptied by the Clear in Create. Only the value's name goes into
    // the step text, not its content.
    const Value values[] = {{u"DSN", &dsn_}, {u"UserId", &user_}, {u"Password", &password_}};
    for (const Value& v : values) {
      qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZDirector, key.Get(), path.c_str(), v.name, v.target), ctx,
                        v.name);
    }
  });
}

// Binds the director in one go: either every reference and setting is in place on return, or none
// is. Calling it on a bound director replaces the old binding.
HRESULT CoQZDirector::Create(IQZProducer* pProducer, IQZExecutiveDirector* pExecutiveDirector, LONG nTrack,
                             LPWSTR pwszRegKey, LONG /*boStartThread*/) {
  const HRESULT hr = Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pProducer != nullptr, u"pProducer");
    qz::CheckParameter(ctx, pExecutiveDirector != nullptr, u"pExecutiveDirector");
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegKey");
    qz::CheckParameter(ctx, nTrack >= 0, u"nTrack");
    // Taken after the argument checks and held until the lambda ends, so no take sees a half-bound
    // director. It is released before the failure path below calls Clear.
    std::lock_guard lock(lock_);
    m_pProducer = pProducer;
    m_pExecutiveDirector = pExecutiveDirector;
    track_ = nTrack;
    key_ = pwszRegKey;
    // The members above must be assigned by now: this step reads through m_pProducer, and
    // SetDatabaseInfo later builds its path from key_.
    SetStartingNode(ctx);
    // The act factory is asked for twice, once per interface: IQZFactory builds plain acts and
    // IQZFactory2 builds proxy acts. If either request fails, so does Create.
    qz::ChainIfFailed(m_pProducer->GetFactory(QZFID_Act, QZ_IID_PPV_ARGS(&m_pActFactory)),
                      m_pProducer, ctx, u"Get Act Factory");
    qz::ChainIfFailed(m_pProducer->GetFactory(QZFID_Act, QZ_IID_PPV_ARGS(&act_factory2_)),
                      m_pProducer, ctx, u"Get Act Factory2");
    SetMachineType(ctx);
    SetDatabaseInfo(ctx);
    qz::ChainIfFailed(m_pProducer->GetStageManager(QZ_IID_PPV_ARGS(&green_room_)),
                      m_pProducer, ctx, u"Get Green Room");
  });
  // Covers rejected arguments as well, so Create with track -1 on a bound director also unbinds
  // it. The keeper is set up before Clear so that the releases do not disturb the error the caller
  // will read.
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    Clear();
  }
  return hr;
}

HRESULT CoQZDirector::Destroy() {
  // Only the binding goes; the object stays usable and can be given to Create again.
  return Method(u"Destroy", [&](const CQZMethodContext&) { Clear(); });
}

// ---- getters -----------------------------------------------------------------------------------------------------

HRESULT CoQZDirector::GetProducer(REFIID riid, void** ppvObject) {
  return Method(u"GetProducer", [&](const CQZMethodContext& ctx) {
    // Checked before it is written through. Setting the target to null next means a failed call
    // hands back null instead of the caller's stale pointer.
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    std::lock_guard lock(lock_);
    QueryStored(ctx, m_pProducer.Get(), u"m_pProducer", riid, ppvObject, u"Get Interface Pointer");
  });
}

HRESULT CoQZDirector::GetExecutiveDirector(REFIID riid, void** ppvObject) {
  return Method(u"GetExecutiveDirector", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    std::lock_guard lock(lock_);
    QueryStored(ctx, m_pExecutiveDirector.Get(), u"m_pExecutiveDirector", riid, ppvObject, u"Get Interface Pointer");
  });
}

HRESULT CoQZDirector::GetActFactory(REFIID riid, void** ppvObject) {
  return Method(u"GetActFactory", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    std::lock_guard lock(lock_);
    // Only an exact request for IQZFactory2 is answered from the second reference; every other
    // riid is queried on the first. Both report a null under the same field name.
    if (riid == IID_IQZFactory2) {
      QueryStored(ctx, act_factory2_.Get(), u"m_pActFactory", riid, ppvObject, u"Get IQZFactory2 Interface Pointer");
    } else {
      QueryStored(ctx, m_pActFactory.Get(), u"m_pActFactory", riid, ppvObject, u"Get IQZFactory Interface Pointer");
    }
  });
}

HRESULT CoQZDirector::GetTakeInSemaphoreName(BSTR* pbstrName) {
  return Method(u"GetTakeInSemaphoreName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    // There is no name to hand out, so the call succeeds with a null string. Pass in null or an
    // owned BSTR, because the incoming value is cleared too.
    qz::ClearBstr(pbstrName);
  });
}

// ---- ProcessTake -----------------------------------------------------------------------------------------------

HRESULT CoQZDirector::ProcessTake(IQZTake* pTake) {
  // What a failed take leaves to clean up, outside the lock.
  qz::ComPtr<IQZAct> act;
  qz::ComPtr<IQZTelePrompter> table;
  qz::ComPtr<IQZDBConnectionPool> pool;
  LONG connection_id = 0;
  // Tracks the loan separately, because the value of connection_id does not tell whether anything
  // was borrowed.
  bool connection_held = false;

  const HRESULT hr = Method(u"ProcessTake", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pTake != nullptr, u"pTake");
    std::lock_guard lock(lock_);
    // The producer is checked first, so an unbound director fails with E_POINTER naming
    // m_pProducer before it touches the take.
    qz::CheckPointer(ctx, m_pProducer.Get(), u"m_pProducer");
    qz::CheckPointer(ctx, m_pActFactory.Get(), u"m_pActFactory");
    qz::CheckPointer(ctx, green_room_.Get(), u"m_pGreenRoom");

    LONG act_id = 0;
    qz::ChainIfFailed(pTake->GetActID(&act_id), pTake, ctx, u"Get Act ID");
    qz::ChainIfFailed(m_pProducer->GetDBConnectionPool(&pool), m_pProducer, ctx,
                      u"Get DBConnectionPool in Director ProcessNextTake");
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table, u"CoCreate CLSID_QZTelePrompter Object");
    qz::ChainIfFailed(table->Create(), table, ctx, u"Teleprompter Create");
    qz::Bstr procedure;
    qz::ChainIfFailed(pTake->GetStoredProcedure(&procedure), pTake, ctx, u"Get Stored Procedure");
    const std::u16string query(procedure.View());

    // The text alone: no connection is borrowed for a text that can never run.
    const auto refuse = [&](const qz::ado::ProcedureCallCheck& check) {
      // Throws, so nothing after a call to refuse runs. The caller gets E_INVALIDARG, with the
      // full text and the reason in the item.
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter")
          .Param(u"Query", query)
          .Param(u"Reason", check.reason)
          .Throw();
    };
    // First of two checks. "select * from screenplay" stops here, while "exec usp_not_in_this_site
    // 1" passes as a well-formed call and is refused by the second check, once a connection can be
    // asked.
    qz::ado::ProcedureCallCheck check = qz::ado::CheckProcedureCall(query);
    if (!check.accepted()) refuse(check);

    qz::ComPtr<IUnknown> connection;
    qz::ChainIfFailed(pool->RequestConnection(dsn_.c_str(), user_.c_str(), password_.c_str(), &connection,
                                              &connection_id),
                      pool, ctx, u"Request Connection");
    // Set only after the request succeeded and before anything else can throw, so the clean-up
    // returns exactly what was borrowed.
    connection_held = true;

    // The procedure must be one the site database defines, before any data query.
    qz::ComPtr<_Connection> ado;
    const HRESULT queried = connection->QueryInterface(&ado);
    if (FAILED(queried)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Get _Connection").Param(u"IID", IID__Connection).Throw();
    // The HRESULT tells whether the database could be asked; the answer itself comes back in check
    // and is tested separately below.
    qz::ChainAdoIfFailed(qz::ado::CheckProcedureCall(ado.Get(), check), ado.Get(), IID__Connection, ctx,
                         u"Check Procedure");
    if (!check.accepted()) refuse(check);

    // A proxy act has rows in usp_isproxy; a failure of that question means a plain act.
    bool proxy = false;
    // Act 77 gives "exec usp_isproxy 77". The argument is a formatted number, so it needs no
    // quoting.
    const std::u16string is_proxy = u"exec usp_isproxy " + qz::DecimalText(act_id);
    const HRESULT asked = table->LoadDBWithConn(connection.Get(), is_proxy.c_str());
    if (FAILED(asked)) {
      qz::LogIfFailed(asked, table.Get(), ctx, u"LoadDB");
    } else if (asked == S_OK) {
      LONG rows = 0;
      const HRESULT counted = table->GetRowCount(&rows);
      if (FAILED(counted)) {
        qz::LogIfFailed(counted, table.Get(), ctx, u"Get Row Count");
      } else {
        proxy = rows > 0;
      }
    }

    // Loads the same table a second time, now with the take's rows, so the proxy answer had to be
    // read out of it before this point.
    qz::ChainIfFailed(table->LoadDBWithConn(connection.Get(), query.c_str()), table, ctx, u"LoadDB");
    LONG rows = 0;
    qz::ChainIfFailed(table->GetRowCount(&rows), table, ctx, u"Get Row Count");
    // Tested before any act is built. A count of -1 returns kHrNoRowData and a count of 0 returns
    // E_FAIL, so the caller can tell the two apart.
    if (rows <= 0) {
      qz::ErrorItem(ctx, qz::halvora::kMsgNoRowsInTake, rows == -1 ? qz::halvora::kHrNoRowData : E_FAIL, u"No Rows in Take")
          .Param(u"Query", query)
          .Throw();
    }

    // A proxy act receives the take, the rows and the connection while it is being built. On a
    // projector an act with proxy rows takes the other branch.
    if (proxy && !projector_) {
      qz::ChainIfFailed(act_factory2_->CreateProxyActInstance(act_id, IID_IQZAct, pTake, table.Get(), connection.Get(),
                                                              act.ReleaseAndGetVoidAddress()),
                        act_factory2_, ctx, u"Create Proxy Act");
    } else {
      // act is filled before its own ProcessTake runs, so if that call fails the clean-up still
      // finds the act and destroys it.
      qz::ChainIfFailed(m_pActFactory->CreateInstance(act_id, QZ_IID_PPV_ARGS(&act)),
                        m_pActFactory, ctx, u"Create Act");
      qz::ChainIfFailed(act->ProcessTake(pTake, table.Get()), act, ctx, u"Process Take");
    }
    const HRESULT destroyed = table->Destroy();
    // Moving the table out before the result is checked keeps the clean-up from destroying it
    // twice, while done keeps the object alive for the error report.
    qz::ComPtr<IQZTelePrompter> done = std::move(table);
    qz::ChainIfFailed(destroyed, done, ctx, u"Destroy TP");
    // While Queue can still fail, act stays set and the clean-up destroys it. It is emptied before
    // the connection is released, so a failure there cannot destroy an act that is already queued.
    qz::ChainIfFailed(green_room_->Queue(act.Get()), green_room_, ctx, u"Queue Act");
    act = nullptr;  // the green room holds it now

    // The local references are dropped before the connection goes back to the pool. The flag is
    // cleared ahead of the release call, so a failed release is not attempted again.
    ado = nullptr;
    connection = nullptr;
    connection_held = false;
    qz::ChainIfFailed(pool->ReleaseConnection(connection_id), pool, ctx, u"Release Connection");
  });
  if (SUCCEEDED(hr)) return hr;

  // A failed take leaves nothing behind: the act it built, its table and its connection go.
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(CLSID_QZDirector, IID_IQZDirector, u"ProcessTake");
  // The lock is already free here. Failures of these steps are only logged, so the caller still
  // gets hr from the step that failed first.
  if (act) qz::LogIfFailed(act->Destroy(), act.Get(), ctx, u"Destroy Act");
  if (table) qz::LogIfFailed(table->Destroy(), table.Get(), ctx, u"Destroy TP");
  if (connection_held && pool) {
    qz::LogIfFailed(pool->ReleaseConnection(connection_id), pool.Get(), ctx, u"Release Connection (Cleanup)");
  }
  return hr;
}

// ---- track commands ----------------------------------------------------------------------------------------------

HRESULT CoQZDirector::Execute(LPWSTR method, VARIANT* pvarArgs) {
  return MethodOf<IQZAutomationDispatch>(u"Execute", [&](const CQZMethodContext& ctx) {
    // The commands take no arguments, because the track number comes from the director itself. A
    // null pointer and an empty VARIANT both mean none.
    qz::CheckParameter(ctx, pvarArgs == nullptr || pvarArgs->vt == VT_EMPTY, u"pvarArgs");
    qz::CheckParameter(ctx, method != nullptr, u"method");
    const std::u16string_view name(method);
    struct Command {
      const char16_t* name;
      const char16_t* forwarded;
      const char16_t* step;
    };
    static constexpr Command kCommands[] = {
        {u"Show", u"ShowTrack", u"Execute ShowTrack method"},
        {u"Hide", u"HideTrack", u"Execute HideTrack method"},
        {u"Flush", u"FlushTrack", u"Execute FlushTrack method"},
    };
    for (const Command& c : kCommands) {
      if (!SameName(name, c.name)) continue;
      qz::ComPtr<IQZGreenRoom> green_room;
      LONG track = -1;
      {
        // The reference and the track are copied together and the lock is let go before the call,
        // so a command does not hold it while the green room works. The copy keeps the green room
        // alive if Destroy runs meanwhile.
        std::lock_guard lock(lock_);
        green_room = green_room_;
        track = track_;
      }
      qz::CheckPointer(ctx, green_room.Get(), u"m_pGreenRoom");
      qz::ComPtr<IQZAutomationDispatch> dispatch;
      const HRESULT hr = green_room->QueryInterface(&dispatch);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get green room's IQZAutomationDispatch interface pointer.")
            .Param(u"IID", IID_IQZAutomationDispatch)
            .Throw();
      }
      qz::Variant argument(static_cast<int32_t>(track));
      // Execute takes a writable LPWSTR, so the constant name is copied into a string first. With
      // track 4, "show" becomes ShowTrack with the argument 4.
      std::u16string forwarded(c.forwarded);
      qz::ChainIfFailed(dispatch->Execute(forwarded.data(), &argument), dispatch, ctx, c.step);
      return;
    }
    // Reached only when no table entry matched, for example with "Abort".
    qz::ErrorItem(ctx, qz::halvora::kMsgUnknownMethod, E_NOTIMPL, u"Unknown method", qz::kCategoryStatus)
        .Param(u"Method", std::u16string(name))
        .Param(u"Target", u"QZDirector")
        .Throw();
  });
}
