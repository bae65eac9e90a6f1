// The file receivers' database calls at a site, with every value bound as a parameter:
//   - the local data-collection database (LocalGlowpinDSN, LocalGlowpinUID, LocalGlowpinPWD):
//     usp_delete_pending_request when a file has arrived, usp_add_packet_data with the list of missing
//     fragments when a transfer ended incomplete;
//   - the process database (ProcessDSN, ProcessUID, ProcessPWD): the arrival command, already parsed into a
//     procedure name and values.
// The settings are read from HKLM\SOFTWARE\Ventry Networks\Transvyn\Catchbay\Database at each call; a
// missing DSN fails the call. Passwords are never logged.
#pragma once

#include "ado/execcall.h"
#include "base/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qz::beam {

class SiteDatabase {
 public:
  static constexpr const char16_t* kKey = u"SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay\\Database";

  HRESULT DeletePendingRequest(const std::u16string& file_name);
  HRESULT AddPacketData(const std::u16string& file_name, int32_t version, const std::u16string& system_id,
                        int32_t transmission_id, const std::vector<uint8_t>& bitmask);
  HRESULT RunArrivalCall(const qz::ado::ExecCall& call);
};

// Parses an arrival command ("[EXEC] usp_name 'text', 12, ...") before any symbol is expanded, then
// expands the symbols inside each text value (%file% gives file_value). False when the text is not one call
// of a plain procedure name, or a symbol does not expand (*code says which: 2 syntax, 3 unresolved).
bool PrepareArrivalCall(const std::u16string& command, const std::u16string& registry_key,
                        const std::u16string& file_value, qz::ado::ExecCall* call, int* code);

}  // namespace qz::beam
