// CoQZExecCmd (Transvyn.QZExecCmd): starts a program at the site from a command line with path symbols.
// The command line is split into an argument vector and started without a shell; only a program whose real
// path is listed in CmdRx "ExecAllow" runs. Log items name the program and the argument count only. The
// program is not waited for; the process's program watch records its end when it fails.
#pragma once

#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "com/object.h"
#include "commandline.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "framework/qzpersiststreamimpl.h"
#include "framework/qzprogramwatch.h"
#include "kernel/handle.h"
#include "kernel/process.h"
#include "kernel/wait.h"
#include "qzcmdframe.h"
#include "transvyn/qzcommandsupport.h"
#include "transvyn/qzpathsymbols.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <climits>
#include <cstdlib>

namespace qz::cmd1 {

inline constexpr DWORD kProgramNotAllowed = 0xC00030B0;

// The real path of a program name (Windows form through the path mapper, or a POSIX path); empty when it
// cannot be resolved.
inline std::string RealProgramPath(std::u16string_view name) {
  std::string mapped;
  if (FAILED(qz::MapPath(name, &mapped)) || mapped.empty() || mapped[0] != '/') return {};
  char resolved[PATH_MAX];
  return realpath(mapped.c_str(), resolved) ? std::string(resolved) : std::string();
}

inline constexpr char16_t kExecSettingsKey[] = u"Software\\Ventry Networks\\Transvyn\\CmdRx";

// The program to start for `program` as the command line names it, or empty when it is not allowed; *why then
// says why, in words an operator can act on.
inline std::string AllowedProgram(std::u16string_view program, std::u16string* why) {
  if (program.empty() || program == u"." || program == u"..") {
    *why = u"the command line names no program";
    return {};
  }
  std::vector<std::u16string> allow;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kExecSettingsKey) != ERROR_SUCCESS ||
      qz::RegReadMultiString(key.Get(), u"ExecAllow", &allow) != ERROR_SUCCESS) {
    *why = u"ExecAllow is not set: no program may run";
    return {};
  }
  const bool bare = program.find_first_of(u"\\/:") == std::u16string_view::npos;
  const std::string wanted = bare ? std::string() : RealProgramPath(program);
  if (!bare && wanted.empty()) {
    *why = u"no such program";
    return {};
  }
  for (const auto& entry : allow) {
    const std::string real = RealProgramPath(entry);
    if (real.empty()) continue;
    if (bare) {
      const size_t cut = entry.find_last_of(u"\\/");
      if (std::u16string_view(entry).substr(cut == std::u16string::npos ? 0 : cut + 1) == program) return real;
    } else if (real == wanted) {
      return real;
    }
  }
  *why = bare ? u"no program of that name is listed in ExecAllow" : u"the program is not listed in ExecAllow";
  return {};
}

}  // namespace qz::cmd1

class CoQZExecCmd
    : public qz::ComClass<CoQZExecCmd, IQZExecCmd, IQZTelePrompterAccess, IQZImmediateCommand, IQZObjectDescription,
                          QZPersistStreamImpl<CoQZExecCmd>,
                          qz::SupportsErrorInfo<IQZExecCmd, IQZCommand, IQZImmediateCommand, IPersistStream,
                                                IQZTelePrompterAccess>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZExecCmd, IQZExecCmd> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZExecCmd,
      .progid = u"Transvyn.QZExecCmd",
      .version_independent_progid = u"Transvyn.QZExecCmd",
      .description = u"QZExecCmd Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynSiteCommandCategories,
  };

  ~CoQZExecCmd() override { DropProcess(); }

  HRESULT Run() override {
    return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
      std::u16string expanded;
      const int result = qz::beam::ExpandSymbols(command_line_, u"Software\\Ventry Networks\\Transvyn\\FileRx", nullptr,
                                               &expanded);
      if (result == qz::beam::kSymbolSyntax || result == qz::beam::kSymbolUnresolved) {
        Refuse(ctx, qz::beam::kSymbolsRefused, E_FAIL,
               result == qz::beam::kSymbolSyntax ? u"Invalid syntax in symbolic command line"
                                               : u"Symbols in symbolic command line could not be resolved",
               qz::cmd1::SplitCommandLine(command_line_));
      }
      const std::vector<std::u16string> argv = qz::cmd1::SplitCommandLine(expanded);
      std::u16string why;
      const std::string program = qz::cmd1::AllowedProgram(argv.empty() ? std::u16string_view() : argv[0], &why);
      if (program.empty()) {
        // Why, and the setting that would allow it, in the record itself.
        qz::ErrorItem(ctx, qz::cmd1::kProgramNotAllowed, E_ACCESSDENIED, u"Program not allowed", 3)
            .Param(u"Program", argv.empty() ? std::u16string() : argv[0])
            .Param(u"Arguments", static_cast<LONG>(argv.empty() ? 0 : argv.size() - 1))
            .Param(u"Reason", why)
            .Param(u"Key", u"HKEY_LOCAL_MACHINE\\" + std::u16string(qz::cmd1::kExecSettingsKey))
            .Param(u"Value", u"ExecAllow")
            .Param(u"Type", u"REG_MULTI_SZ")
            .Throw();
      }
      std::vector<std::string> args{program};
      for (size_t i = 1; i < argv.size(); ++i) args.push_back(qz::ToUtf8(argv[i]));
      HANDLE process = qz::SpawnProcess(args);
      if (!process) {
        Refuse(ctx, qz::cmd1::kCreateProcessFailed, qz::HResultFromLastError(), u"CreateProcess() call failed", argv);
      }
      DropProcess();
      process_ = process;
      // Nobody need wait for it, but its end is seen: a failure or a kill is recorded.
      qz::WatchProgram(CLSID_QZExecCmd, process, argv[0]);
      qz::ErrorItem(ctx, qz::cmd1::kCommandExecuted, S_OK, u"Executed command", 3)
          .Param(u"Program", argv[0])
          .Param(u"Arguments", static_cast<LONG>(argv.size() - 1))
          .Log();
    });
  }
  HRESULT Stop() override { return E_NOTIMPL; }

  HRESULT put_CommandLine(BSTR bstrCommandLine) override {
    return Method(u"put_CommandLine", [&](const CQZMethodContext&) {
      command_line_ = bstrCommandLine ? std::u16string(bstrCommandLine, SysStringLen(bstrCommandLine)) : u"";
      DropProcess();
    });
  }
  HRESULT get_CommandLine(BSTR* pwcsCommandLine) override {
    return Method(u"get_CommandLine", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, pwcsCommandLine != nullptr, u"pwcsCommandLine");
      *pwcsCommandLine = qz::Bstr(command_line_).Detach();
    });
  }
  HRESULT WaitForProcess(LONG nTimeout) override {
    return Method(u"WaitForProcess", [&](const CQZMethodContext& ctx) -> HRESULT {
      qz::CheckPrecondition(ctx, process_ != nullptr, u"No process has been created");
      const DWORD result = WaitForSingleObject(process_, nTimeout < 0 ? INFINITE : static_cast<DWORD>(nTimeout));
      if (result == WAIT_OBJECT_0) return S_OK;
      if (result == WAIT_TIMEOUT) return S_FALSE;
      qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Waiting for process handle").Throw();
    });
  }

  HRESULT SetData(IQZTelePrompter* pTelePrompter) override {
    return Method(u"SetData", [&](const CQZMethodContext& ctx) {
      static constexpr const char16_t* kOptions[] = {u"CommandLine"};
      const auto seen = qz::cmd1::FirstRows(ctx, pTelePrompter, kOptions, [&](size_t, LONG row) {
        qz::Bstr text(qz::cmd1::ReadValue(ctx, pTelePrompter, row, u"GetBSTRValue - CommandLine"));
        qz::ChainIfFailed(put_CommandLine(text.Get()), static_cast<IQZExecCmd*>(this), IID_IQZExecCmd, ctx, u"put_CommandLine");
      });
      if (!seen[0]) {
        qz::ErrorItem(ctx, qz::cmd1::kMissingParamsError, E_FAIL, u"Missing Command Params")
            .Param(u"Param Names", u"CommandLine")
            .Throw();
      }
    });
  }

  HRESULT GetDescription(BSTR* out) override {
    return qz::cmd1::Describe(out, u"QZExecCmd", instance_, u"Command: " + command_line_);
  }

  HRESULT LoadData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZExecCmd, u"LoadData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream in(pStm, &ctx);
      qz::beam::CheckObjectHeader(ctx, in);
      std::u16string line;
      in >> line;
      command_line_ = line;
      DropProcess();
    });
  }
  HRESULT SaveData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZExecCmd, u"SaveData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream out(pStm, &ctx);
      qz::beam::WriteObjectHeader(out);
      out << std::u16string_view(command_line_);
    });
  }

 private:
  // The program and the number of arguments only: arguments may carry secrets.
  [[noreturn]] static void Refuse(const CQZMethodContext& ctx, DWORD code, HRESULT hr, std::u16string_view text,
                                  const std::vector<std::u16string>& argv) {
    qz::ErrorItem(ctx, code, hr, text, 3)
        .Param(u"Program", argv.empty() ? std::u16string() : argv[0])
        .Param(u"Arguments", static_cast<LONG>(argv.empty() ? 0 : argv.size() - 1))
        .Throw();
  }
  void DropProcess() {
    if (process_) CloseHandle(process_);
    process_ = nullptr;
  }

  LONG instance_ = qz::cmd1::NextInstance<CoQZExecCmd>();
  std::u16string command_line_;
  HANDLE process_ = nullptr;
};
