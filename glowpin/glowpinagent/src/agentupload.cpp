// CoQZGlowpinAgent: the upload. The estimate against the day's allowance, the connection, the zip, the charge,
// the announcement file and the trigger file; each sender ends with Complete on the agent itself, which starts
// the next step from the sending flags.
#include "agentinternal.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "com/bstr.h"
#include "coqzglowpinagent.h"
#include "framework/coqzerrorinfo.h"
#include "framework/qzadowrapper.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzsitecaller.h"
#include "kernel/waitabletimer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

using namespace qz::agent;

namespace {

DWORD RoundedSeconds(uint64_t nanos) { return static_cast<DWORD>((nanos + 500000000u) / 1000000000u); }

std::string Narrow(std::u16string_view text) { return qz::ToUtf8(text); }

}  // namespace

HRESULT CoQZGlowpinAgent::Progress(LONG) {
  return MethodOf<IQZCompressorEvent2>(u"Progress", [&](const CQZMethodContext&) {});
}

HRESULT CoQZGlowpinAgent::BeginFileSend() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"BeginFileSend");
  return qz::FunctionFrame(ctx, [&] {
    const Settings& settings = run_ ? *run_ : *settings_;
    LONG left = 0;
    int32_t estimate = 0;
    {
      std::lock_guard lock(send_lock_);
      estimate = EstimateCost(m_dwZipFileSize, history_.EstimateRate(), m_dCostPerInterval, m_dwBillingInterval);
      left = m_lAllowanceLeft;
    }
    if (estimate >= left) {
      qz::ErrorItem(ctx, kMsgAllowanceRefused, E_FAIL, u"Glowpin", qz::kCategoryStatus)
          .Param(u"Allowance", left)
          .Param(u"Estimated allowance", static_cast<LONG>(estimate))
          .Throw();
    }
    qz::ChainIfFailed(SendFile(), ctx, u"SendFile");
    LARGE_INTEGER due;
    due.QuadPart = static_cast<LONGLONG>(qz::FileTimeToTicks(qz::CurrentFileTime()));
    if (!SetWaitableTimer(m_hConnectionCheckTimer, &due, static_cast<LONG>(settings.connection_check_interval), nullptr,
                          nullptr, FALSE)) {
      qz::ErrorItem(ctx, kMsgSetTimer, qz::HResultFromLastError(), u"Setting dialup timer interval").Throw();
    }
  });
}

HRESULT CoQZGlowpinAgent::SendFile() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"SendFile");
  HRESULT connected = E_FAIL;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    connected = m_pConnectionManager->Connect();
    qz::DiscardErrorInfo();
    qz::Bstr name;
    (void)m_pConnectionManager->GetConnectionInfo(name.GetAddress());
    qz::DiscardErrorInfo();
    if (connected != S_OK) {
      qz::ErrorItem(ctx, kMsgConnectFailed, FAILED(connected) ? connected : E_FAIL, u"SendFile")
          .Param(u"Name", name.ToU16())
          .Throw();
    }
    HRESULT sent = SendZipFile();
    if (FAILED(sent)) qz::LogIfFailed(sent, ctx, u"SendZipFile");
    if (sent != S_OK) {
      sent = SendZipFile();
      if (FAILED(sent)) qz::LogIfFailed(sent, ctx, u"SendZipFile");
    }
    if (sent != S_OK) {
      qz::ErrorItem(ctx, kMsgConnectFailed, FAILED(sent) ? sent : E_FAIL, u"SendZipFile").Param(u"Name", name.ToU16()).Throw();
    }
  });
  if (FAILED(hr) && connected == S_OK) {
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(m_pConnectionManager->Disconnect(), m_pConnectionManager, ctx, u"Disconnect");
  }
  return hr;
}

void CoQZGlowpinAgent::FtpFailure(const CQZMethodContext& ctx, bool sending, HRESULT hr, HRESULT itemHr) {
  const std::string text = ftp_.LastErrorText();
  ftp_.Close();
  qz::ErrorItem(ctx, sending ? kMsgFtpSend : kMsgFtpConnect, itemHr, u"Glowpin")
      .Param(u"ERRORCODE", static_cast<LONG>(hr))
      .Param(u"ERRORTEXT", qz::ToUtf16(text))
      .Throw();
}

HRESULT CoQZGlowpinAgent::SendZipFile() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"SendZipFile");
  std::lock_guard lock(send_lock_);
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    const Settings& settings = run_ ? *run_ : *settings_;
    m_bSendingMainFile = true;
    const uint64_t start = qz::MonotonicNanos();
    qz::Bstr destination;
    qz::ChainIfFailed(m_pConnectionManager->GetDestinationPath(destination.GetAddress()), m_pConnectionManager, ctx,
                      u"GetDestinationPath");
    m_wsDestination = destination.ToU16();
    qz::CheckParameter(ctx, !m_wsDestination.empty(), u"m_wsDestination.size() < 1");
    if (m_wsDestination.back() != u'\\') m_wsDestination += u'\\';
    std::string server, remote;
    if (!SplitRemoteName(m_wsDestination + m_wsFileHead + u".zip", &server, &remote)) {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter").Param(u"PARAM", u"m_wsDestination").Throw();
    }
    Information(ctx, kMsgBeforeFtp, u"", {});
    {
      // How the login is protected, read for every upload, as the connection manager's check reads it.
      qz::ftp::TransportSecurity security;
      const HRESULT read = qz::ftp::ReadTransportSecurity(m_wsRegistryKey, &security);
      if (FAILED(read)) qz::ErrorItem(ctx, kMsgFtpConnect, read, u"FTP CA File").Throw();
      ftp_.SetTransportSecurity(std::move(security));
    }
    bool sending = false;
    uint64_t mark = start;
    try {
      std::string password = Narrow(settings.nt_password);
      ftp_.SetConnectionInfo("GlowpinAgent", server, Narrow(settings.nt_user), password);
      qz::ftp::WipeText(password);
      ClaimPartialUploads(ctx, settings, remote);
      mark = qz::MonotonicNanos();
      sending = true;
      ftp_.PutFile(settings.directory + "/" + Narrow(m_wsFileHead) + ".zip", remote);
    } catch (const qz::ComError& e) {
      FtpFailure(ctx, sending, e.Error(), e.Error());
    }
    const uint64_t stop = qz::MonotonicNanos();
    m_dwConnectSeconds = RoundedSeconds(mark - start);
    m_dwTotalSeconds = RoundedSeconds(stop - start);
    m_dwTransferSeconds = m_dwTotalSeconds - m_dwConnectSeconds;
    qz::LogIfFailed(Complete(0, S_OK), ctx, u"Complete");
  });
  if (FAILED(hr)) m_bSendingMainFile = false;
  return hr;
}

void CoQZGlowpinAgent::ClaimPartialUploads(const CQZMethodContext& ctx, const Settings& settings,
                                           const std::string& remote) {
  // The partial files of this site's uploads in the destination, whatever run left them (one the program
  // ended during its transfer), go with this upload; other sites' files and every other file stay. A server
  // that will not list the destination only keeps them.
  const std::string directory = remote.substr(0, remote.find_last_of("\\/") + 1);
  try {
    ftp_.ClaimPartialFiles(directory, [&](std::string_view name) { return IsUploadName(settings.machine_name, name); });
  } catch (const qz::ComError& e) {
    qz::ErrorItem(ctx, kMsgPartialFilesNotListed, e.Error(), u"Glowpin", qz::kCategoryStatus)
        .Param(u"Specifics", u"The destination was not listed: partial files earlier runs left there stay.")
        .Param(u"ERRORTEXT", qz::ToUtf16(ftp_.LastErrorText()))
        .Log();
  }
}

void CoQZGlowpinAgent::CancelCheckTimerInCleanup(const CQZMethodContext& ctx, bool* cancelled) {
  *cancelled = CancelWaitableTimer(m_hConnectionCheckTimer) != FALSE;
  if (!*cancelled) qz::ErrorItem(ctx, kMsgCancelTimer, qz::HResultFromLastError(), u"Cancel connection monitor timer").Log();
}

HRESULT CoQZGlowpinAgent::Complete(LONG, HRESULT hrStatus) {
  {
    // Refused before anything of the upload is touched: a failure below ends the upload.
    CQZMethodContext ctx(CLSID_QZGlowpinAgent, IID_IQZCompressorEvent2, u"Complete");
    if (const HRESULT refused = qz::SiteCallerCheck(ctx); FAILED(refused)) return refused;
  }
  std::lock_guard lock(send_lock_);
  const HRESULT hr = MethodOf<IQZCompressorEvent2>(u"Complete", [&](const CQZMethodContext& ctx) {
    if (m_bSendingMainFile) {
      m_bSendingMainFile = false;
      if (m_dwTransferSeconds == 0) m_dwTransferSeconds = 1;
      qz::Bstr cost;
      qz::ChainIfFailed(m_pConnectionManager->GetCost(cost.GetAddress()), m_pConnectionManager, ctx, u"GetCost");
      m_dCostPerInterval = std::strtod(Narrow(cost.ToU16()).c_str(), nullptr);
      DWORD interval = 0;
      qz::ChainIfFailed(m_pConnectionManager->GetInterval(&interval), m_pConnectionManager, ctx, u"GetInterval");
      m_dwBillingInterval = interval ? interval : 1;
      m_lAllowanceLeft -= CallCharge(m_dwTotalSeconds, m_dwBillingInterval, m_dCostPerInterval);
      if (FAILED(hrStatus)) {
        Information(ctx, kMsgFileNotSent, u"File not sent", {}, S_OK, qz::kCategoryStatus);
        if (!CancelWaitableTimer(m_hConnectionCheckTimer))
          qz::ErrorItem(ctx, kMsgCancelTimer, qz::HResultFromLastError(), u"Cancel connection monitor timer").Throw();
        m_bSending = false;
        qz::ChainIfFailed(m_pConnectionManager->Disconnect(), m_pConnectionManager, ctx, u"Disconnect");
        qz::LogIfFailed(DeleteRedundantFiles(), ctx, u"DeleteRedundantFiles");
        return;
      }
      // The files and the jobs stay until the trigger file is on the server too.
      history_.Add(m_dwTransferSeconds, m_dwZipFileSize, m_dCostPerInterval / m_dwBillingInterval);
      Information(ctx, kMsgMainFileSent, u"Main file sent", {{u"Name", m_wsDestination + m_wsFileHead + u".zip"}});
      qz::LogIfFailed(SendAncillaryFile(), ctx, u"SendAncillaryFile");
      return;
    }
    if (m_bSendingAncillaryFile) {
      const Settings& settings = run_ ? *run_ : *settings_;
      m_bSendingAncillaryFile = false;
      Information(ctx, FAILED(hrStatus) ? kMsgAncillaryFailed : kMsgAncillarySent, u"Ancillary file send",
                  {{u"Name", m_wsFileHead + u".anc"},
                   {u"Starting allowance", qz::ParamText(settings.daily_allowance)},
                   {u"Allowance left", qz::ParamText(m_lAllowanceLeft)}});
      std::string server, remote;
      SplitRemoteName(m_wsDestination + m_wsFileHead + u".trg", &server, &remote);
      bool sending = false;
      try {
        ftp_.Connect();
        sending = true;
        ftp_.CreateRemoteFile(remote);
        ftp_.Close();
      } catch (const qz::ComError& e) {
        FtpFailure(ctx, sending, e.Error(), E_FAIL);
      }
      Information(ctx, kMsgTriggerFileSent, u"Trigger file send", {{u"Name", m_wsFileHead + u".trg"}});
      // All three files are on the server: the run's files and jobs are done with.
      qz::LogIfFailed(DeleteFiles(u"*.*", 0), ctx, u"DeleteFiles");
      DeleteCurrentJobs(ctx);
      qz::ChainIfFailed(m_pConnectionManager->Disconnect(), m_pConnectionManager, ctx, u"Disconnect");
      m_bSending = false;
      return;
    }
    qz::ErrorItem(ctx, kMsgNotSending, S_OK, u"Oy vey.")
        .Param(u"Specifics", u"Complete method has been called while Glowpin is not sending a file.")
        .Log();
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    CQZMethodContext clean(CLSID_QZGlowpinAgent, IID_IQZCompressorEvent2, u"Complete");
    const bool uploading = m_bSending;
    bool cancelled = false;
    CancelCheckTimerInCleanup(clean, &cancelled);
    if (cancelled) {
      m_bSendingMainFile = m_bSendingAncillaryFile = m_bSending = false;
      qz::LogIfFailed(m_pConnectionManager->Disconnect(), m_pConnectionManager, clean, u"Disconnect");
    }
    if (uploading) KeepForTheNextRun(clean);
  }
  return hr;
}

void CoQZGlowpinAgent::KeepForTheNextRun(const CQZMethodContext& ctx) {
  qz::LogIfFailed(DeleteRedundantFiles(), ctx, u"DeleteRedundantFiles");
  qz::LogIfFailed(DeleteFiles(u"*.anc", 0), ctx, u"DeleteFiles");
  Information(ctx, kMsgFileNotSent, u"File not sent", {}, S_OK, qz::kCategoryError);
}

void CoQZGlowpinAgent::DeleteCurrentJobs(const CQZMethodContext& ctx) {
  const Settings& settings = run_ ? *run_ : *settings_;
  QZADOWrapper db;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(db.Connect(settings.dsn.c_str(), settings.sql_user.c_str(), settings.sql_password.c_str()), ctx,
                      u"Connect");
    qz::ChainIfFailed(db.CreateCommand(u"usp_backhaul_delete_current_jobs", adCmdStoredProc), ctx, u"Create Cmd");
    qz::ChainIfFailed(db.RunCommand(), ctx, u"Execute");
    qz::LogIfFailed(db.CloseCommand(), ctx, u"CloseCommand");
    qz::LogIfFailed(db.Close(), ctx, u"Close");
  });
  if (FAILED(hr)) {
    qz::LogIfFailed(hr, ctx, u"usp_backhaul_delete_current_jobs");
    (void)db.CloseCommand();
    (void)db.Close();
    qz::DiscardErrorInfo();
  }
}

HRESULT CoQZGlowpinAgent::SendAncillaryFile() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"SendAncillaryFile");
  std::lock_guard lock(send_lock_);
  int fd = -1;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    const Settings& settings = run_ ? *run_ : *settings_;
    m_bSendingAncillaryFile = true;
    const std::string local = settings.directory + "/" + Narrow(m_wsFileHead) + ".anc";
    // The backhaul directory is one others may write: a named pipe or link at the announcement's name is
    // refused at once, and the announcement goes into no pipe.
    std::u16string why;
    const HRESULT opened = qz::OpenDataFile(local, O_WRONLY | O_APPEND | O_CREAT, 0660, &fd, &why);
    if (FAILED(opened)) {
      qz::ErrorItem(ctx, kMsgWriteFile, opened, u"ofstream.open")
          .Param(u"File name", qz::ToUtf16(local))
          .Param(u"Reason", why)
          .Throw();
    }
    qz::Bstr info;
    qz::ChainIfFailed(m_pConnectionManager->GetConnectionInfo(info.GetAddress()), m_pConnectionManager, ctx,
                      u"GetConnectionInfo");
    AnnouncementFigures f;
    f.daily_allowance = settings.daily_allowance;
    f.allowance_left = m_lAllowanceLeft;
    f.cost_per_interval = m_dCostPerInterval;
    f.billing_interval = m_dwBillingInterval;
    f.connection_info = Narrow(info.ToU16());
    f.connect_seconds = m_dwConnectSeconds;
    f.transfer_seconds = m_dwTransferSeconds;
    f.zip_bytes = m_dwZipFileSize;
    f.average_rate = history_.AverageTransferRate();
    f.cost_rate_sum = history_.CostRateSum();
    const std::string line = AnnouncementLine(f);
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      qz::ErrorItem(ctx, kMsgWriteFile, qz::HResultFromErrno(errno), u"ofstream.write").Param(u"File name", qz::ToUtf16(local)).Throw();
    }
    close(fd);
    fd = -1;
    std::string server, remote;
    SplitRemoteName(m_wsDestination + m_wsFileHead + u".anc", &server, &remote);
    bool sending = false;
    try {
      ftp_.Connect();
      sending = true;
      ftp_.PutFile(local, remote);
    } catch (const qz::ComError& e) {
      FtpFailure(ctx, sending, e.Error(), E_FAIL);
    }
    // The trigger file's step: a failure there is recorded (the files and jobs were kept for the next run).
    qz::LogIfFailed(Complete(0, S_OK), ctx, u"Complete");
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    if (fd >= 0) close(fd);
    bool cancelled = false;
    CancelCheckTimerInCleanup(ctx, &cancelled);
    if (cancelled) {
      m_bSendingMainFile = m_bSendingAncillaryFile = m_bSending = false;
      qz::LogIfFailed(m_pConnectionManager->Disconnect(), m_pConnectionManager, ctx, u"Disconnect");
    }
    KeepForTheNextRun(ctx);
  }
  return hr;
}
