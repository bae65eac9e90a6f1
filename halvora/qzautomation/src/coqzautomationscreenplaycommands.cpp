// CoQZAutomationScreenplayCommands: see coqzautomationscreenplaycommands.h.
#include "coqzautomationscreenplaycommands.h"

#include "qzautomationcommand.h"

using qz::ErrorItem;
using namespace qz::automation;

// Turns the method names Start, Stop and Pause into calls on two automation dispatches, the
// screenplay reader's and the executive director's. Create finds them in a chain: the target's
// diagnostics yield the director, and the director's own diagnostics yield the reader. Execute
// needs both pointers, logs a status item for the matched name and then dispatches. Arguments are
// not passed on; they only reach WarnIfArguments.
HRESULT CoQZAutomationScreenplayCommands::Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    CheckCreateArguments(ctx, pIUnkAutomationTarget, pwsRegistryKey);
    qz::ComPtr<IQZDiagnostics> producer;
    HRESULT hr = pIUnkAutomationTarget->QueryInterface(&producer);
    if (FAILED(hr)) {
      ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get producer's IQZDiagnostics interface pointer.")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    }
    qz::ComPtr<IQZDiagnostics> director;
    qz::ChainIfFailed(producer->GetObject(u"Executive Director", QZ_IID_PPV_ARGS(&director)),
                      producer, ctx, u"Get executive director's IQZDiagnostice interface pointer.");
    // The director is held through two interfaces: the local IQZDiagnostics pointer serves the
    // reader lookup below, while director_ is the one Execute dispatches to.
    hr = director->QueryInterface(&director_);
    if (FAILED(hr)) {
      ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get executive director's IQZAutomationDispatch interface pointer.")
          .Param(u"IID", IID_IQZAutomationDispatch)
          .Throw();
    }
    // The reader is fetched last, so when this fails on a first Create, director_ is already set
    // and reader_ is still null. That is why Execute tests both pointers.
    qz::ChainIfFailed(director->GetObject(u"ScreenPlay Reader", QZ_IID_PPV_ARGS(&reader_)),
                      director, ctx, u"Get screenplay reader's IQZAutomationDispatch interface pointer.");
  });
}

HRESULT CoQZAutomationScreenplayCommands::Execute(LPCWSTR pwsMethod, VARIANT varArgs) {
  return Method(u"Execute", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, reader_ && director_, u"Create");
    const std::u16string_view method = pwsMethod ? pwsMethod : u"";
    if (SameName(method, u"Start")) {
      qz::ChainedStep(ctx, u"Execute Start command", [&] {
        WarnIfArguments(ctx, &varArgs, u"Starting screenplay.", u"Screenplay.Start");
        ErrorItem(ctx, kMsgStartingScreenplay, S_OK, u"Starting the screenplay.", qz::kCategoryStatus).Log();
        Dispatch(ctx, reader_.Get(), u"Start", nullptr, u"Start screenplay");
      });
    } else if (SameName(method, u"Stop")) {
      qz::ChainedStep(ctx, u"Execute Stop command", [&] {
        WarnIfArguments(ctx, &varArgs, u"Stopping screenplay.", u"Screenplay.Stop");
        ErrorItem(ctx, kMsgStoppingScreenplay, S_OK, u"Stopping the screenplay.", qz::kCategoryStatus).Log();
        Dispatch(ctx, reader_.Get(), u"Stop", nullptr, u"Stop screenplay");
        // Stop is the one command with two dispatches. The reader is stopped before the tracks are
        // flushed, and an exception from the first dispatch skips the flush.
        Dispatch(ctx, director_.Get(), u"FlushAllTracks", nullptr, u"Flush all tracks");
      });
    } else if (SameName(method, u"Pause")) {
      qz::ChainedStep(ctx, u"Execute Pause command", [&] {
        WarnIfArguments(ctx, &varArgs, u"Pausing screenplay.", u"Screenplay.Pause");
        ErrorItem(ctx, kMsgPausingScreenplay, S_OK, u"Pausing the screenplay.", qz::kCategoryStatus).Log();
        Dispatch(ctx, reader_.Get(), u"Pause", nullptr, u"Pause screenplay");
      });
    } else {
      MethodNotFound(ctx, pwsMethod);
    }
  });
}
