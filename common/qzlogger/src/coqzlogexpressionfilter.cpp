// CoQZLogExpressionFilter: the filter driven by a compiled filter expression; see coqzlogexpressionfilter.h.
#include "coqzlogexpressionfilter.h"

#include "fecompiler.h"
#include "feexception.h"
#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"
#include "framework/qzregistryreaders.h"
#include "framework/qztracestream.h"
#include "framework/qzlogiffailed.h"

#include <string>

namespace {

const std::u16string kRule(63, u'-');

using qz::LogIfFailed;

}  // namespace

HRESULT CoQZLogExpressionFilter::OnServiceCreate(IQZServiceManager*, LPCWSTR pwszRegKey) {
  CQZMethodContext ctx(CLSID_QZLogExpressionFilter, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    key.OpenForRead(HKEY_LOCAL_MACHINE, pwszRegKey);  // a key that cannot be opened fails the read below
    std::u16string expression;
    qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZLogExpressionFilter, key.Get(), pwszRegKey,
                                              u"FilterExpression", &expression),
                      ctx, u"FilterExpression");

    // The expression is traced before it is compiled, so the input is in the trace even when
    // compilation fails.
    QZTraceStreams() << u"*** QZLogExpressionFilter: Compiling Filter Expression ***" << QZTraceEndl;
    QZTraceStreams() << u"Input" << QZTraceEndl;
    QZTraceStreams() << kRule << QZTraceEndl;
    QZTraceStreams() << expression << QZTraceEndl;
    QZTraceStreams() << u"" << QZTraceEndl;
    // Compilation fills a local, so a failure leaves the processor with the program it had.
    std::unique_ptr<FeProgram> program;
    try {
      program = FeCompiler().Compile(expression);
    } catch (const FeException& e) {
      QZTraceStreams() << e.GetDescription() << QZTraceEndl;
      // The compiler's exception is converted here, where the key and the expression are still at
      // hand to go into the error item.
      qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, u"Compile Filter Expression")
          .Param(u"REGKEY", pwszRegKey)
          .Param(u"EXPRESSION", expression)
          .Param(u"ERROR", e.GetDescription())
          .Throw();
    }
    QZTraceStreams() << u"Output" << QZTraceEndl;
    QZTraceStreams() << kRule << QZTraceEndl;
    // The listing has to be taken before the move below, which leaves program null.
    QZTraceStreams() << program->Listing() << QZTraceEndl;

    // Only the exchange is locked; reading the registry and compiling do not hold up a FilterItem
    // that is running.
    std::lock_guard guard(lock_);
    processor_.SetProgram(std::move(program));
  });
}

HRESULT CoQZLogExpressionFilter::OnServiceStart() {
  CQZMethodContext ctx(CLSID_QZLogExpressionFilter, u"OnServiceStart");
  // The outcome of the notification goes to the log only, so a manager that refuses it does not
  // keep the filter from starting.
  LogIfFailed(UpdateServiceStatus(SSC_Starting_e), ctx, u"Starting Service Notification");
  return S_OK;
}

HRESULT CoQZLogExpressionFilter::OnServiceStop() {
  CQZMethodContext ctx(CLSID_QZLogExpressionFilter, u"OnServiceStop");
  LogIfFailed(UpdateServiceStatus(SSC_Stopped_e), ctx, u"Stopping Service Notification");
  return S_OK;
}

HRESULT CoQZLogExpressionFilter::FilterItem(IQZLogItem* pIQZLogItem, LONG) {
  return Method(u"FilterItem", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    // Held for the whole evaluation, so items pass through one at a time and the program cannot be
    // replaced halfway through one.
    std::lock_guard guard(lock_);
    try {
      // True means suppress: a match gives S_FALSE, which tells the caller to drop the item.
      return processor_.Evaluate(pIQZLogItem) ? S_FALSE : S_OK;
    } catch (const FeException& e) {
      QZTraceStreams() << u"*** QZLogExpressionFilter: Evaluating Filter Expression ***" << QZTraceEndl;
      QZTraceStreams() << e.GetDescription() << QZTraceEndl;
      // Only FeException ends here, and it passes the item, so a faulty expression does not lose
      // log entries. Anything else that is thrown leaves this lambda for Method to deal with.
      return S_OK;
    }
  });
}
