// CMessageMaker and the CRC; see irdmessagemaker.h.
#include "irdmessagemaker.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

#include <array>
#include <cstdio>
#include <string>

namespace qz::ird {
namespace {

constexpr std::array<uint16_t, 256> MakeKermitTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kTable = MakeKermitTable();
static_assert(kTable[1] == 0x1189);

constexpr std::array<std::array<uint16_t, 256>, 8> MakeKermitSlices() {
  std::array<std::array<uint16_t, 256>, 8> rows{};
  rows[0] = kTable;
  for (size_t k = 1; k < rows.size(); ++k)
    for (size_t i = 0; i < 256; ++i)
      rows[k][i] = static_cast<uint16_t>((rows[k - 1][i] >> 8) ^ kTable[rows[k - 1][i] & 0xFF]);
  return rows;
}

}  // namespace

#define QZ_KERMIT_ROW(i) kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], \
                         kTable[i + 6], kTable[i + 7]
#define QZ_KERMIT_ROWS(i) QZ_KERMIT_ROW(i), QZ_KERMIT_ROW(i + 8), QZ_KERMIT_ROW(i + 16), QZ_KERMIT_ROW(i + 24)
const uint16_t kKermitTable[256] = {QZ_KERMIT_ROWS(0),   QZ_KERMIT_ROWS(32),  QZ_KERMIT_ROWS(64),
                                    QZ_KERMIT_ROWS(96),  QZ_KERMIT_ROWS(128), QZ_KERMIT_ROWS(160),
                                    QZ_KERMIT_ROWS(192), QZ_KERMIT_ROWS(224)};
#undef QZ_KERMIT_ROWS
#undef QZ_KERMIT_ROW
constinit const std::array<std::array<uint16_t, 256>, 8> kKermitSlices = MakeKermitSlices();

uint16_t Crc16Kermit(const BYTE* data, size_t count, uint16_t crc) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) crc = Crc16KermitWord(crc, Load8(data + i), 8);
  uint64_t rest = 0;
  for (size_t k = i; k < count; ++k) rest |= uint64_t{data[k]} << (8 * (k - i));
  return Crc16KermitTail(crc, rest, static_cast<unsigned>(count - i));
}

}  // namespace qz::ird

CMessageMaker::CMessageMaker(IQZSerialPort* port, CIRDProtocolHost* device)
    : m_pCoQZIRD(device), m_mpTrailer{0, 0, 0, 0}, m_pSerialPort(port),
      name_(device ? device->IRDTraceName() : std::u16string()) {}

HRESULT CMessageMaker::FormatMessage(BYTE type, CMessagePhrase& body, const CMessagePhrase& link_control,
                                     const CMessagePhrase& routing) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CMessageMaker::FormatMessage", name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    CMessagePhrase payload(link_control);
    payload.Append(routing);
    payload.Append(body);
    CMessagePhrase length;
    qz::ChainIfFailed(GetBytesFromLongValue(2, payload.Length(), length), ctx, u"GetBytesFromLongValue");
    CMessagePhrase framed(type);
    framed.Append(length);
    framed.Append(payload);
    qz::ChainIfFailed(CalcCRC(framed), ctx, u"AddCRCAndDLE");
    body.Assign(framed);
  });
}

HRESULT CMessageMaker::CalcCRC(CMessagePhrase& phrase) {
  const CPhraseBytes& payload = phrase.Bytes();
  std::vector<BYTE> out;
  out.reserve(payload.size() * 2 + 5);
  out.push_back(qz::ird::kDLE);
  for (BYTE b : payload) {
    if (b == qz::ird::kDLE) out.push_back(qz::ird::kDLE);
    out.push_back(b);
  }
  const uint16_t crc = qz::ird::Crc16Kermit(payload.data(), payload.size());
  out.push_back(static_cast<BYTE>(crc >> 8));
  out.push_back(static_cast<BYTE>(crc & 0xFF));
  out.push_back(qz::ird::kDLE);
  out.push_back(qz::ird::kETX);
  phrase.Assign(CMessagePhrase(out.data(), out.size()));
  return S_OK;
}

HRESULT CMessageMaker::Send(CMessagePhrase& frame) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CMessageMaker::Send", name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    BYTE* data = nullptr;
    const HRESULT got = frame.GetDataPointer(&data);
    if (FAILED(got)) qz::ErrorItem(ctx, qz::kMsgCheckingPointer, got, u"GetDataPointer from a MessagePhrase").Throw();
    LONG length = frame.Length();
    const HRESULT sent = m_pSerialPort ? m_pSerialPort->SendData(data, &length) : E_POINTER;
    if (sent != S_OK) qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Send from CMessageMaker").Throw();
  });
}

HRESULT CMessageMaker::GetBytesFromLongValue(int n, LONG value, CMessagePhrase& out) {
  if (n <= 0 || n > 4) return E_INVALIDARG;
  char text[16] = {};
  std::snprintf(text, sizeof text, "%0*x", 2 * n, static_cast<unsigned>(value));
  CMessagePhrase bytes;
  for (int j = 0; j < n; ++j)
    bytes.Append(static_cast<BYTE>((GetDecimalValue(text[2 * j]) << 4) + GetDecimalValue(text[2 * j + 1])));
  out.Assign(bytes);
  return S_OK;
}

BYTE CMessageMaker::GetDecimalValue(char c) {
  return static_cast<BYTE>(c >= '0' && c <= '9' ? c - '0' : c - 87);
}
