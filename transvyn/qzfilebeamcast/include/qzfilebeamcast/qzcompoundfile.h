// The fragment list's container: a compound (structured-storage) file, version 3, 512-byte sectors, holding
// one stream at its root. Streams under 4096 bytes live in the mini stream, as every reader expects. The
// reader checks the header and bounds every sector chain (no sector outside the file, no chain longer than
// the file has sectors), so a damaged or hostile file is refused rather than followed.
#pragma once

#include "base/hresult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::beam {

inline constexpr HRESULT kStgFileNotFound = static_cast<HRESULT>(0x80030002);
inline constexpr HRESULT kStgInvalidHeader = static_cast<HRESULT>(0x800300FB);
inline constexpr HRESULT kStgDocfileCorrupt = static_cast<HRESULT>(0x80030109);
inline constexpr HRESULT kStgMediumFull = static_cast<HRESULT>(0x80030070);

// The largest stream the writer makes (its FAT stays within the header's 109 entries).
inline constexpr size_t kMaxCompoundStream = 6u << 20;

// The whole file's bytes with one root stream of that name (at most 31 characters).
HRESULT BuildCompoundFile(std::u16string_view stream_name, const std::vector<uint8_t>& stream,
                          std::vector<uint8_t>* file);
// The named root stream of a compound file's bytes.
HRESULT ParseCompoundFile(const std::vector<uint8_t>& file, std::u16string_view stream_name,
                          std::vector<uint8_t>* stream);

// Writes the file under a temporary name in the same directory (path + ".new", opened as qz::OpenDataFile opens
// a name: a named pipe or link there fails with its error and is left alone), flushes it and renames it into
// place.
HRESULT WriteCompoundFile(const std::string& path, std::u16string_view stream_name,
                          const std::vector<uint8_t>& stream);
// kStgFileNotFound when there is no file; its stream otherwise.
HRESULT ReadCompoundFile(const std::string& path, std::u16string_view stream_name, std::vector<uint8_t>* stream);

}  // namespace qz::beam
