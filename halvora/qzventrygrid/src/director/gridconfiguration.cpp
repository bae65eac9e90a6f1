// CoQZVentryGrid's settings: the registry values of <key>\Ventry Grid (read at Create, read again on the display
// thread whenever the key changes), the producer's property-manager settings (read at Create and at every
// scheduled act switch), and the storyboard registration.
#include "coqzventrygrid.h"

#include "com/bstr.h"
#include "com/wstring.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "gridtime.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "actorframework/qzobjectinfo.h"
#include "registry/registry.h"
#include "registry/regvalue.h"

namespace {

constexpr DWORD kMsgInvalidScrollRate = 0x80002145;
constexpr DWORD kMsgVariableScrollSpeed = 0x8000218E;
constexpr DWORD kMsgOutOfRange = 0x8000206F;
// Takes the place of a configured scroll_speed outside 0 to 9.
constexpr DWORD kDefaultScrollSpeed = 6;

// A DWORD value, or nothing when it is missing or of another type.
bool ReadDword(HKEY key, const char16_t* name, DWORD* out) { return qz::RegReadDword(key, name, out) == ERROR_SUCCESS; }

}  // namespace

// ---- registry ----------------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::LoadRegistryValues(bool bReload) {
  // Values that are missing or of the wrong type leave the member as it was, except for the start
  // delay and the DSN, which the first load requires. Members are stored one by one, so a first
  // load that fails on those two has already applied the values read before them.
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"LoadRegistryValues");
  return qz::FunctionFrame(ctx, [&] {
    HKEY key = m_regKey.Get();
    if (!key) return;  // closed by Destroy: nothing to read
    DWORD v = 0;
    if (ReadDword(key, u"Timing Correction Enabled", &v)) {
      m_bTimingCorrection.store(v == 1);
      if (v != 1) {
        // The records of the expected show times are of no use once correction is off, and would be taken
        // for items long gone when it is turned on again.
        std::lock_guard lock(timing_lock_);
        timing_records_.clear();
        m_lCurrentShowTime.store(0);
      }
    }
    // The resizing flag must be read first, since it decides whether the fixed size counts: while
    // resizing is enabled, the size in the registry is ignored.
    if (ReadDword(key, u"Rotation Cache Resizing Enabled", &v)) m_bRotationCacheResizing.store(v == 1);
    if (!m_bRotationCacheResizing.load() && ReadDword(key, u"Rotation Cache Size", &v)) {
      m_lRotationCacheSize.store(static_cast<LONG>(v));
    }
    if (ReadDword(key, u"Use Blended Scroll Buffers", &v)) m_bBlendedScrollBuffers.store(v != 0);
    // GetConfigurationData writes the same two queue sizes from the producer's properties, so
    // whichever was read last is in force. A registry change during an act replaces the producer's
    // values until the next act switch reads them again.
    if (ReadDword(key, u"Scroll Queue Size", &v)) m_lScrollQueueSize.store(static_cast<LONG>(v));
    if (ReadDword(key, u"Paging Queue Size", &v)) m_lPagingQueueSize.store(static_cast<LONG>(v));
    if (ReadDword(key, u"Thread Priority Normal", &v)) m_bThreadPriorityNormal.store(v == 1);
    if (ReadDword(key, u"Backup Procedure Enabled", &v)) m_bBackupProcedure.store(v == 1);
    if (ReadDword(key, u"Rotation Cache Async Enabled", &v)) m_bRotationCacheAsync.store(v == 1);
    // The registry gives seconds while the member is used in milliseconds, and max_drift_in_ms_
    // records that the conversion is done. With no value present, the first load turns the initial
    // 300 into 300000; a reload finds the flag set and leaves it there, where a second conversion
    // would multiply it again. A value that was present and is later deleted keeps its last
    // setting.
    if (ReadDword(key, u"Maximum Drift", &v)) {
      m_dwMaxDrift.store(qz::grid::SecondsToMs(v));
      max_drift_in_ms_.store(true);
    } else if (!max_drift_in_ms_.exchange(true)) {
      m_dwMaxDrift.store(qz::grid::SecondsToMs(m_dwMaxDrift.load()));  // the initial 300 s
    }
    if (ReadDword(key, u"KTLS Reporting Level", &v)) m_lReportingLevel.store(static_cast<LONG>(v));
    // A reload ends here, so the start delay and the DSN keep what the first load gave them until
    // the grid is created anew.
    if (bReload) return;

    if (!ReadDword(key, u"Start Delay", &v)) {
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Query Start Delay")
          .Param(u"RegKey", m_strRegKey)
          .Param(u"RegValue", u"Start Delay")
          .Throw();
    }
    m_dwStartDelay.store(qz::grid::SecondsToMs(v));
    const std::u16string db_path = m_strRegKey + u"\\Database";
    qz::ScopedRegKey db;
    if (db.OpenForRead(HKEY_LOCAL_MACHINE, db_path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Ventry Grid Database Key").Param(u"RegKey", db_path).Throw();
    }
    std::u16string dsn;
    DWORD type = 0;
    // Only a plain REG_SZ is accepted; a string of another type, such as REG_EXPAND_SZ, fails the
    // load just as a missing one does.
    const bool read = qz::RegReadString(db.Get(), u"DSN", &dsn, &type) == ERROR_SUCCESS && type == REG_SZ;
    if (!read || dsn.size() > 255) {  // the name fits 256 characters with its terminating zero
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Query DSN")
          .Param(u"RegKey", m_strRegKey)
          .Param(u"RegValue", u"DSN")
          .Throw();
    }
    m_strDSN = dsn;
    if (db.Close() != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close registry key").Throw();
  });
}

// A registration made with RegNotifyChangeKeyValue reports one change and is then used up, so this
// has to be called again after each signal for later changes to be noticed.
HRESULT CoQZVentryGrid::SetRegistryChangeNotify() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"SetRegistryChangeNotify");
  return qz::FunctionFrame(ctx, [&] {
    constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
    auto arm = [&](BOOL subtree) {
      // The last argument makes the call return at once and signal the event later, instead of
      // blocking the thread until something changes.
      const LONG rc = RegNotifyChangeKeyValue(m_regKey.Get(), subtree, kFilter, m_hRegChangeEvent, TRUE);
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgRegistryNotification, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)),
                      u"Setting up notification for ventry grid registry changes.")
            .Param(u"RegKey", m_strRegKey)
            .Throw();
      }
    };
    arm(FALSE);
    if (WaitForSingleObject(m_hRegChangeEvent, 0) == WAIT_OBJECT_0) arm(TRUE);
  });
}

// ---- property manager ----------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::GetConfigurationData() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"GetConfigurationData");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZProducer.Get(), u"m_pIQZProducer");
    qz::ComPtr<IQZPropertyManager> pm;
    qz::ChainIfFailed(m_pIQZProducer->GetPropertyManager(&pm), m_pIQZProducer, ctx,
                      u"Getting PropertyManager from producer");
    // A failed read fails the call; a missing key (S_FALSE) leaves *out as it was.
    auto read_long = [&](const char16_t* name, LONG* out, std::u16string_view failure) -> HRESULT {
      const HRESULT hr = pm->GetLongValue(name, out);
      qz::ChainIfFailed(hr, pm, ctx, failure);
      return hr;
    };
    auto warn = [&](std::u16string_view text, std::u16string_view keyword, std::u16string_view value,
                    std::u16string_view reason) {
      qz::ErrorItem(ctx, kMsgVariableScrollSpeed, S_OK, text, qz::halvora::kCategoryGrid)
          .Param(u"Keyword", keyword)
          .Param(u"Value", value)
          .Param(u"Reason", reason)
          .Log();
    };

    // The local starts from the present value, and the changed flag is raised only for a real
    // difference, so reading the same node again does not by itself restart the rotation.
    LONG node = m_lStartingNode.load();
    if (read_long(u"gen_starting_node", &node, u"Getting starting node.") == S_OK) {
      if (node != m_lStartingNode.load()) m_bStartingNodeChanged.store(true);
      m_lStartingNode.store(node);
    }
    // Only a value that was found and is above zero is taken; zero, a negative number or a missing
    // key keeps the size already in force.
    LONG size = -1;
    if (pm->GetLongValue(u"scroll_queue_size", &size) == S_OK && size > 0) m_lScrollQueueSize.store(size);
    // These reads are optional and their failure is ignored, so the error info they may have left
    // on the thread is dropped too; otherwise it could be attached to a later, unrelated error.
    qz::DiscardErrorInfo();
    size = -1;
    if (pm->GetLongValue(u"paging_queue_size", &size) == S_OK && size > 0) m_lPagingQueueSize.store(size);
    qz::DiscardErrorInfo();

    // Starting from the current speed means that a missing key changes nothing. A configured 12 is
    // out of range, is logged and becomes 6; a configured 0 is valid and stays 0.
    LONG speed = static_cast<LONG>(m_dwScrollSpeed.load());
    (void)pm->GetLongValue(u"scroll_speed", &speed);
    qz::DiscardErrorInfo();
    if (speed < 0 || speed > 9) {
      qz::ErrorItem(ctx, kMsgInvalidScrollRate, S_OK, u"Invalid scroll rate", qz::halvora::kCategoryGrid)
          .Param(u"Database", speed)
          .Param(u"Default", static_cast<LONG>(kDefaultScrollSpeed))
          .Log();
      speed = kDefaultScrollSpeed;
    }
    m_dwScrollSpeed.store(static_cast<DWORD>(speed));

    // All variable speed settings are cleared before they are read, so nothing from the previous
    // act survives when a key has been removed or become invalid since.
    m_bVariableScrollSpeed.store(false);
    m_lGridOffsetThreshold.store(0);
    m_bEVDScrollSpeedValid.store(false);
    m_dwEVDScrollSpeed.store(0);
    m_bFullScrollSpeedValid.store(false);
    m_dwFullScrollSpeed.store(0);
    qz::Bstr variable;
    const HRESULT vhr = pm->GetStringValue(u"variable_scroll_speed", &variable);
    qz::LogIfFailed(vhr, pm, ctx, u"Getting variable_scroll_speed");
    // The words are compared without regard to case, so YES and True both enable it. A missing key
    // does not return S_OK and therefore disables it.
    const bool enabled = vhr == S_OK && (qz::EqualsNoCase(variable.View(), u"yes") ||
                                         qz::EqualsNoCase(variable.View(), u"true") || variable.View() == u"1");
    if (!enabled) {
      warn(u"Variable Scroll Speed disabled.", u"variable_scroll_speed",
           variable.IsNull() ? std::u16string_view(u"NULL") : variable.View(), u"Value must be yes, true, or 1");
    } else {
      // The start value of -1 lies outside the range, so a missing key is refused by the same test
      // as a bad value. The limits themselves are accepted: 5 and 200 pass, 4 and 201 do not.
      LONG threshold = -1;
      const HRESULT thr = pm->GetLongValue(u"grid_offset_threshold", &threshold);
      qz::DiscardErrorInfo();
      if (FAILED(thr) || threshold < 5 || threshold > 200) {
        warn(u"Variable Scroll Speed disabled.", u"grid_offset_threshold", qz::IToW(threshold),
             u"Value must be > 5 & < 200");
      } else {
        // Switched on before the two speeds are known and taken back further down if neither is
        // usable. With EVD at 7 and FULL missing it stays on, and FULL gets the ordinary speed;
        // with EVD at 12 and FULL at 4 it is the other way round; with both out of range it goes
        // off.
        m_bVariableScrollSpeed.store(true);
        m_lGridOffsetThreshold.store(threshold);
        LONG evd = -1;
        const HRESULT ehr = pm->GetLongValue(u"EVD_scroll_speed", &evd);
        qz::DiscardErrorInfo();
        const bool evd_good = SUCCEEDED(ehr) && evd >= 0 && evd <= 9;
        if (evd_good) {
          m_bEVDScrollSpeedValid.store(true);
          m_dwEVDScrollSpeed.store(static_cast<DWORD>(evd));
        } else {
          // The ordinary speed serves as the substitute, which is why scroll_speed has to be read
          // and checked before this block. The valid flag stays false, so a substitute can be told
          // from a configured value.
          m_dwEVDScrollSpeed.store(m_dwScrollSpeed.load());
          warn(u"Variable Scroll Speed disabled for EVD.", u"EVD_scroll_speed", qz::IToW(evd), u"Value must be >= 0 and <= 9");
        }
        LONG full = -1;
        const HRESULT fhr = pm->GetLongValue(u"FULL_scroll_speed", &full);
        qz::DiscardErrorInfo();
        if (SUCCEEDED(fhr) && full >= 0 && full <= 9) {
          m_bFullScrollSpeedValid.store(true);
          m_dwFullScrollSpeed.store(static_cast<DWORD>(full));
        } else {
          m_dwFullScrollSpeed.store(m_dwScrollSpeed.load());
          if (evd_good) {
            warn(u"Variable Scroll Speed disabled for FULL.", u"FULL_scroll_speed", qz::IToW(full),
                 u"Value must be >= 0 and <= 9");
          } else {
            m_bVariableScrollSpeed.store(false);
            warn(u"No valid Scroll Speed values for FULL or EVD.", u" ", u" ", u"Values must be >= 0 and <= 9");
          }
        }
      }
    }

    // Unlike the numeric settings, a missing location path does not keep the old one: it becomes
    // empty.
    qz::Bstr locpath;
    const HRESULT lhr = pm->GetStringValue(u"umi_locpath", &locpath);
    qz::ChainIfFailed(lhr, pm, ctx, u"Getting paging");
    m_bstrLocPath = lhr == S_OK ? locpath.ToU16() : std::u16string();

    LONG advance = m_lAdvanceMinutes.load();
    if (read_long(u"grd_vw_list_advance_minutes", &advance, u"Getting advance minutes") == S_OK) {
      m_lAdvanceMinutes.store(advance);
    }
    // The slot length and count size the query window: values no grid can show keep the previous setting.
    auto keep_within = [&](const char16_t* name, LONG read, std::atomic<LONG>* member, LONG low, LONG high) {
      if (read >= low && read <= high) {
        member->store(read);
        return;
      }
      qz::ErrorItem(ctx, kMsgOutOfRange, S_OK, u"Setting out of range; the previous value is kept.",
                    qz::halvora::kCategoryGrid)
          .Param(u"Key", name)
          .Param(u"Value", read)
          .Log();
    };
    // When the key is missing, read_long returns something other than S_OK and the range check is
    // skipped, so no warning is logged for a setting that was simply not given.
    LONG minutes = m_lMinutesPerSlot.load();
    if (read_long(u"grd_vw_list_minutes_per_slot", &minutes, u"Getting minutes per slot") == S_OK) {
      keep_within(u"grd_vw_list_minutes_per_slot", minutes, &m_lMinutesPerSlot, 1, kMaxMinutesPerSlot);
    }
    LONG slots = m_lNumberOfTimeslots.load();
    if (read_long(u"grd_vw_list_number_timeslots", &slots, u"Getting number of timeslots") == S_OK) {
      keep_within(u"grd_vw_list_number_timeslots", slots, &m_lNumberOfTimeslots, 1, kMaxTimeslots);
    }
  });
}

// The members are loaded one after another, not as a group, so a copy made while
// GetConfigurationData runs may hold both earlier and newer values. The start delay and the
// maximum drift are in milliseconds once the first registry load has succeeded.
CoQZVentryGrid::Settings CoQZVentryGrid::CurrentSettings() const {
  Settings s{};
  s.dwStartDelay = m_dwStartDelay.load();
  s.dwMaxDrift = m_dwMaxDrift.load();
  s.bTimingCorrection = m_bTimingCorrection.load();
  s.bRotationCacheResizing = m_bRotationCacheResizing.load();
  s.bBlendedScrollBuffers = m_bBlendedScrollBuffers.load();
  s.bThreadPriorityNormal = m_bThreadPriorityNormal.load();
  s.bBackupProcedure = m_bBackupProcedure.load();
  s.bRotationCacheAsync = m_bRotationCacheAsync.load();
  s.bVariableScrollSpeed = m_bVariableScrollSpeed.load();
  s.bEVDScrollSpeedValid = m_bEVDScrollSpeedValid.load();
  s.bFullScrollSpeedValid = m_bFullScrollSpeedValid.load();
  s.bStartingNodeChanged = m_bStartingNodeChanged.load();
  s.lRotationCacheSize = m_lRotationCacheSize.load();
  s.lReportingLevel = m_lReportingLevel.load();
  s.lScrollQueueSize = m_lScrollQueueSize.load();
  s.lPagingQueueSize = m_lPagingQueueSize.load();
  s.lStartingNode = m_lStartingNode.load();
  s.lGridOffsetThreshold = m_lGridOffsetThreshold.load();
  s.lAdvanceMinutes = m_lAdvanceMinutes.load();
  s.lMinutesPerSlot = m_lMinutesPerSlot.load();
  s.lNumberOfTimeslots = m_lNumberOfTimeslots.load();
  s.dwScrollSpeed = m_dwScrollSpeed.load();
  s.dwEVDScrollSpeed = m_dwEVDScrollSpeed.load();
  s.dwFullScrollSpeed = m_dwFullScrollSpeed.load();
  s.strDSN = m_strDSN;
  s.strLocPath = m_bstrLocPath;
  return s;
}

// ---- storyboard registration --------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZVentryGrid", u"Legacy Ventry Grid", u"Controls scene rotation, query times, (To be continued).",
                    OT_Act_e});
  });
}

// The result pointer is cleared before the list is built, so a caller does not find an old value
// in it if a later step fails.
HRESULT CoQZVentryGrid::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    // Built afresh for each call: every enumerator lists the four attributes once.
    QZAttributeListScope scope(m_attributes);
    // SetDefaultValue and AddValidValue name no attribute; they belong to the one added last, so
    // each must follow its own AddAttribute call and precede the next.
    m_attributes.AddAttribute(u"background-color", AT_RGBA_e);
    m_attributes.SetDefaultValue(u"252 215 146 255");
    // The color has four components, as its default of four numbers shows, and each gets its own
    // pair of 0 and 255.
    for (int i = 0; i < 4; ++i) {
      m_attributes.AddValidValue(u"0");
      m_attributes.AddValidValue(u"255");
    }
    m_attributes.AddAttribute(u"static-background-image", AT_FileName_e);
    // A choice between one and two lines, with two as the default; the default is one of the valid
    // values and should remain so if the list is changed.
    m_attributes.AddAttribute(u"min-text-lines", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"2");
    m_attributes.AddValidValue(u"1");
    m_attributes.AddValidValue(u"2");
    m_attributes.AddAttribute(u"grid-body-rect", AT_Rect_e);
    m_attributes.SetDefaultValue(u"0 0 0 0");
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
