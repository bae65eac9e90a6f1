/*
 * Puts a COM face on the sending engine tx_: property methods check their arguments and then read
 * or write its fields directly. SetData fills the same properties from a table of option rows, and
 * LoadData replaces the engine's state from a stream. Once Run has set up the socket, the caller
 * sends fragments one by one with SendFragment. Engine failures become error items that name the
 * step that failed.
 */
#include "coqzfiletransmitter.h"
#include "qzbeamclassparts.h"

#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "transvyn/qzcommandsupport.h"

#include <string>
#include <vector>

// Stops the engine at the last release, while the object around tx_ is still whole.
void CoQZFileTransmitter::FinalRelease() { tx_.Stop(); }

HRESULT CoQZFileTransmitter::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(tx_.Run(), ctx, u"Setting up socket parameters");
  });
}

HRESULT CoQZFileTransmitter::Stop() {
  return MethodOf<IQZCommand>(u"Stop", [&](const CQZMethodContext&) { tx_.Stop(); });
}

HRESULT CoQZFileTransmitter::put_SourcePath(BSTR bstrSourcePath) {
  // A null BSTR is stored as an empty path, not refused.
  return Method(u"put_SourcePath", [&](const CQZMethodContext&) { tx_.source_path = qz::beam::BstrText(bstrSourcePath); });
}
HRESULT CoQZFileTransmitter::get_SourcePath(BSTR* pbstrSourcePath) {
  return Method(u"get_SourcePath", [&](const CQZMethodContext& ctx) {
    // Detach in the next statement hands the string to the caller, who must free it with
    // SysFreeString.
    qz::CheckPointer(ctx, pbstrSourcePath, u"pbstrSourcePath");
    *pbstrSourcePath = qz::Bstr(tx_.source_path).Detach();
  });
}
HRESULT CoQZFileTransmitter::put_FragmentSize(DWORD dwFragmentSize) {
  return Method(u"put_FragmentSize", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, dwFragmentSize != 0, u"dwFragmentSize");
    tx_.fragment_size = dwFragmentSize;
  });
}
HRESULT CoQZFileTransmitter::get_FragmentSize(DWORD* pwFragmentSize) {
  return Method(u"get_FragmentSize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pwFragmentSize, u"pwFragmentSize");
    *pwFragmentSize = tx_.fragment_size;
  });
}
HRESULT CoQZFileTransmitter::get_FragmentCount(DWORD* pwFragmentCount) {
  return Method(u"get_FragmentCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pwFragmentCount, u"pwFragmentCount");
    *pwFragmentCount = 0;
    // put_FragmentSize refuses zero, but LoadData fills tx_ without passing through it, so the
    // value is tested again before the count is taken.
    qz::CheckPrecondition(ctx, tx_.fragment_size != 0, u"Fragment size is zero");
    // The count goes to a local first, so the caller's value stays 0 if the call below fails.
    uint32_t count = 0;
    qz::ChainIfFailed(tx_.GetFragmentCount(&count), ctx, u"Opening file for read");
    *pwFragmentCount = count;
  });
}
// The 64-bit size is split over two getters: 5368709120 bytes (5 GiB) gives 1073741824 here and 1
// from get_FileSizeHigh. Each getter asks the engine for the size anew.
HRESULT CoQZFileTransmitter::get_FileSizeLow(DWORD* pdwSize) {
  return Method(u"get_FileSizeLow", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwSize, u"pdwSize");
    *pdwSize = static_cast<DWORD>(tx_.FileSize());
  });
}
HRESULT CoQZFileTransmitter::get_FileSizeHigh(DWORD* pdwSize) {
  return Method(u"get_FileSizeHigh", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwSize, u"pdwSize");
    *pdwSize = static_cast<DWORD>(tx_.FileSize() >> 32);
  });
}
HRESULT CoQZFileTransmitter::put_TransmissionID(LONG nTxID) {
  return Method(u"put_TransmissionID", [&](const CQZMethodContext&) { tx_.transmission_id = nTxID; });
}
HRESULT CoQZFileTransmitter::get_TransmissionID(LONG* pnTxID) {
  return Method(u"get_TransmissionID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTxID, u"pnTxID");
    *pnTxID = tx_.transmission_id;
  });
}
HRESULT CoQZFileTransmitter::SendFragment(DWORD dwFragmentNumber) {
  return Method(u"SendFragment", [&](const CQZMethodContext& ctx) {
    // The result is held back rather than chained at once, because two kinds of failure get a more
    // precise error first: an empty buffer pool, then a recorded file read failure.
    const HRESULT hr = tx_.SendFragment(dwFragmentNumber);
    if (hr == qz::beam::kPoolEmpty)
      qz::ErrorItem(ctx, qz::beam::kPoolExhausted, hr, u"Getting buffer from transmission pool", 3).Throw();
    // Meaningful only after the SendFragment call above. A nonzero code means the engine left its
    // own report, which is thrown as the inner error of the read step.
    const qz::beam::LogReport& failure = tx_.ReadFailure();
    if (failure.code != 0) {
      qz::ChainedStep(ctx, u"Reading data from file", [&] { qz::beam::ThrowReportItem(ctx, failure); });
    }
    // Covers the remaining failures, those with no report; a success passes through.
    qz::ChainIfFailed(hr, ctx, u"Reading data from file");
  });
}

HRESULT CoQZFileTransmitter::SetData(IQZTelePrompter* pTelePrompter) {
  return MethodOf<IQZTelePrompterAccess>(u"SetData", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pTelePrompter, u"pTelePrompter");
    // Passing *this sends each option through the public property methods, so their checks apply:
    // a FragmentSize row of "0" is refused just as a direct call would be.
    const std::u16string missing = qz::beam::ApplyTransferOptions(ctx, pTelePrompter, *this);
    if (missing.empty()) return S_OK;
    qz::ErrorItem(ctx, qz::beam::kMissingParamsWarning, S_OK, u"Missing Command Params")
        .Param(u"Param Names", missing)
        .Log();
    // Missing options are logged, not thrown, and the options that were found stay applied. With
    // rows for SourcePath and DataPort only, the log names DataAddress and the caller gets
    // S_FALSE.
    return S_FALSE;
  });
}

HRESULT CoQZFileTransmitter::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileTransmitter, IID_IPersistStream, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    // Socket part (44 bytes), file part (version, two texts, size, reserved, fragment size), TransmissionID;
    // the stream is left just past the form.
    qz::beam::LoadForm(pStm, ctx, [&](qz::beam::ByteReader& in) { return tx_.Load(in); });
  });
}

HRESULT CoQZFileTransmitter::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileTransmitter, IID_IPersistStream, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    // A transmitter carries no command object, so the form is all that is written.
    qz::beam::SaveFormAndCommand(pStm, ctx, tx_.Save(), nullptr);
  });
}
