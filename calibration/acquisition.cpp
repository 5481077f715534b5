/*
 * Turns words read from the gauge into the text and raw numbers held in m.tables. Live values are
 * read a word at a time, while raw calibration values come from a single block read; both paths
 * fill a byte buffer and let DecodeModItem set the item. A failed read empties the item's Value
 * and comes back as a nonzero status, which a caller must check before using a raw field.
 */
#include "calibration/acquisition.h"

#include <charconv>
#include <cmath>

#include "calibration/byte_utils.h"
#include "calibration/df_access.h"

namespace kv::cal {
namespace {

constexpr int kRawBlockSize = gauge::cmd::kRawCalibrationSize;

// from_chars leaves v alone when the text does not start with a number, so an empty Offset means
// 0.
int offsetOf(const ModItem& item) {
  int v = 0;
  std::from_chars(item.Offset.data(), item.Offset.data() + item.Offset.size(), v);
  return v;
}

// "00.0": at least two integer digits and one decimal, a leading "-" for negatives.
std::string formatTemperature(double t) {
  // Rounding comes before the sign test so that -0.04 gives "00.0" without a minus sign. -3.2
  // becomes 32 tenths, is padded to "03" and ends as "-03.2".
  double r = std::nearbyint(t * 10) / 10;
  bool negative = r < 0;
  long tenths = std::lround(std::fabs(r) * 10);
  std::string whole = std::to_string(tenths / 10);
  if (whole.size() < 2) whole = "0" + whole;
  return (negative && tenths ? "-" : "") + whole + "." + std::to_string(tenths % 10);
}

}  // namespace

void DecodeModItem(CalModule& m, int block, int index, const uint8_t* buffer) {
  ModItem& it = m.tables.ModBlocks[static_cast<size_t>(block)].Items[static_cast<size_t>(index)];
  const int p = offsetOf(it);
  const uint8_t lo = buffer[p], hi = buffer[p + 1];
  if (it.DataType == "U1") {
    it.Value = std::to_string(lo);
  } else if (it.DataType == "U2") {
    it.UValue = hi * 256 + lo;
    it.Value = std::to_string(it.UValue);
  } else if (it.DataType == "T2") {
    // Low byte 165 and high byte 11 make 2981; less 2732 that is 249 tenths, shown as "24.9".
    int k = hi * 256 + lo;
    it.Value = formatTemperature((k - 2732) / 10.0);
    BytesToWord(hi, lo, it.RawWord);
  } else if (it.DataType == "I2") {
    it.RawLow = lo;
    it.RawHigh = hi;
    BytesToWord(hi, lo, it.RawWord);
    // Signed, unlike U2: low byte 0x9C with high byte 0xFF gives -100 here and 65436 there.
    it.Value = std::to_string(it.RawWord);
  } else {
    if (m.dialogs) m.dialogs->msgBox("Unknown data type", ui::mb::kOkOnly, "kv52r280Cal");
    it.Value.clear();
  }
}

namespace {

// One live block, a word an item; the status of the last read that failed, else 0.
int32_t readLiveBlock(CalModule& m, int b) {
  ModBlock& blk = m.tables.ModBlocks[static_cast<size_t>(b)];
  int32_t result = 0;
  for (int i = 0; i < blk.ItemCount && i < 16; ++i) {
    int16_t word = 0;
    int32_t st = 0;
    if (blk.Name == "Current") {
      st = WriteWordCmd(m, gauge::cmd::kControl, blk.Command);
      Pause(m, 100);
      if (st == 0) st = ReadWordCmd(m, gauge::cmd::kControl, word);
    } else {
      st = ReadWordCmd(m, static_cast<uint8_t>(blk.Command), word);
    }
    if (st != 0) {
      // A stale value must not pass for a reading: the boxes show "Err_Rd".
      blk.Items[static_cast<size_t>(i)].Value.clear();
      // Only Value is cleared. RawWord keeps its earlier number, which is why ReadCurrent returns
      // on a failed status before taking it. The remaining items are still read.
      result = st;
      continue;
    }
    std::array<uint8_t, 256> buffer{};
    // Low byte first, at bytes 0 and 1, which is where DecodeModItem looks for an item with Offset
    // 0.
    WordToBytes(word, buffer[1], buffer[0]);
    DecodeModItem(m, b, i, buffer.data());
  }
  return result;
}

}  // namespace

// The first block with a nonzero BlockId ends the loop, so the live blocks must lead the tables. A
// failed block does not stop the next one, and the last failure is what returns.
int32_t ReadGGModeData(CalModule& m) {
  int32_t result = 0;
  for (int b = 0; b < kModBlockCount && m.tables.ModBlocks[static_cast<size_t>(b)].BlockId == 0;
       ++b)
    if (int32_t st = readLiveBlock(m, b)) result = st;
  return result;
}

int32_t ReadCurrent(CalModule& m, int32_t& milliamps) {
  for (int b = 0; b < kModBlockCount && m.tables.ModBlocks[static_cast<size_t>(b)].BlockId == 0;
       ++b) {
    const ModBlock& blk = m.tables.ModBlocks[static_cast<size_t>(b)];
    if (blk.Name != "Current" || blk.ItemCount < 1) continue;
    if (int32_t st = readLiveBlock(m, b)) return st;
    milliamps = blk.Items[0].RawWord;
    return 0;
  }
  return kNoLiveCurrent;
}

// The buffer needs room for kRawBlockSize bytes. Without a bound host, neither buffer nor count is
// touched.
int32_t ReadCalBlock(CalModule& m, uint8_t* buffer, int16_t& count, int16_t address) {
  if (!m.gHost) return host::status::kNoAcknowledge;
  return m.gHost->I2CReadBlock_(gauge::cmd::kRawCalibration, host::byRef(count),
                                std::span<uint8_t>(buffer, kRawBlockSize), address);
}

int32_t ReadRawCalData(CalModule& m) {
  std::array<uint8_t, 256> buffer{};
  int16_t count = kRawBlockSize;
  const int32_t st = ReadCalBlock(m, buffer.data(), count, m.DeviceAddress);
  // A block not delivered whole is no reading: a calibration never starts from stale bytes.
  const bool whole = st == 0 && count == kRawBlockSize;
  int32_t result = 0;
  // Goes through all the blocks instead of stopping at a nonzero BlockId, so raw blocks may stand
  // anywhere in the tables; the one read above serves them all.
  for (int b = 0; b < kModBlockCount; ++b) {
    ModBlock& blk = m.tables.ModBlocks[static_cast<size_t>(b)];
    if (blk.Name != "Raw Cal" || !blk.BlockRead) continue;
    for (int i = 0; i < blk.ItemCount && i < 16; ++i) {
      if (!whole) {
        blk.Items[static_cast<size_t>(i)].Value.clear();
        result = kRawDataIncomplete;
      } else {
        DecodeModItem(m, b, i, buffer.data());
      }
    }
  }
  return result;
}

}  // namespace kv::cal
