// What the site's command objects share with the file receivers and transmitters:
//   - the persisted object header (u16 cookie 0xAA55, u16 version 1) written and checked field by field;
//   - CheckAndGetOption, the lookup of one option in the option rows ("tro_name", "tro_value");
//   - the loader of command objects that arrive from the network: it reads the class identifier and makes,
//     in process only, a class registered in "Transvyn Site Command Objects", nested at most four deep;
//     anything else is refused with "Class not allowed" (0xC00030A4, E_ACCESSDENIED). A receiver that listens
//     (the multicast file receiver, the command receiver) is made only for a multicast group; one for any other
//     address is refused with "Receiver not on a multicast group" (kNotMulticastGroup, E_ACCESSDENIED);
//   - the system's item of a report the socket engine or a transfer hands up (LogReport).
#pragma once

#include "com/bstr.h"
#include "com/stream.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzpersiststream.h"
#include "idl/qzcommon.h"
#include "transvyn/qzbytes.h"

#include <functional>
#include <source_location>
#include <string_view>

namespace qz::beam {

struct LogReport;

inline constexpr int kMaxCommandNesting = 4;
inline constexpr uint32_t kNotMulticastGroup = 0xC00030AB;
// A command that lacks parameters it needs, by how much that matters.
inline constexpr uint32_t kMissingParamsInfo = 0x4000303A;
inline constexpr uint32_t kMissingParamsWarning = 0x8000303B;
inline constexpr uint32_t kMissingParamsError = 0xC0003048;

// Writes the header.
void WriteObjectHeader(QZPersistStream& out);
// Reads and checks the header: a cookie other than 0xAA55 throws "Checking cookie from stream" (0xC000305D,
// E_FAIL, "Expected Cookie" 43605, "Received Cookie"); a version other than 1 throws "Checking version of
// received object" (0xC000305A above 1, 0xC000305C for 0; HRESULT 0xC0040400).
void CheckObjectHeader(const CQZMethodContext& ctx, QZPersistStream& in);

// The refusal of a form read from bytes (the loaders of the classes that carry a socket part or their own
// header), thrown against ctx: a header word `in` refused, as CheckObjectHeader reports it; a nested object
// of a class not allowed (E_ACCESSDENIED) as "Class not allowed"; any other failure (the form ends early, a
// text is malformed) as "Reading object from stream" with the reader's HRESULT.
[[noreturn]] void ThrowLoadRefused(const CQZMethodContext& ctx, HRESULT hr, const ByteReader& in);

// Loads a form held in bytes from a stream: reads what is left of the stream (at most 1 MiB), hands it to
// `load`, refuses a failure through ThrowLoadRefused, and leaves the stream just past the bytes the form took.
void LoadForm(IStream* stream, const CQZMethodContext& ctx, const std::function<HRESULT(ByteReader&)>& load);

// When row_name equals option (ignoring case), reads "tro_value" of that row into *value and sets *found;
// a failed read is chained with `description` and thrown. S_OK either way.
HRESULT CheckAndGetOption(const CQZMethodContext& ctx, IQZTelePrompter* table, std::u16string_view row_name,
                          std::u16string_view option, LONG row, qz::Bstr* value, bool* found,
                          std::u16string_view description);

// True when the class is registered in "Transvyn Site Command Objects" with an in-process server.
bool IsSiteCommandClass(REFCLSID clsid);

// Rebuilds an object saved with OleSaveToStream, through the rules above.
HRESULT LoadSiteCommandObject(IStream* stream, REFIID iid, void** object);

// The item of a report in ctx: its code, HRESULT, text and category, and its parameters in their order; the
// item's source line is the caller's. LogReportItem hands it to the process logger, ThrowReportItem throws it.
void LogReportItem(const CQZMethodContext& ctx, const LogReport& report,
                   std::source_location loc = std::source_location::current());
[[noreturn]] void ThrowReportItem(const CQZMethodContext& ctx, const LogReport& report,
                                  std::source_location loc = std::source_location::current());

}  // namespace qz::beam
