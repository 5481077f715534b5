// The gauge's data flash: 1024 bytes from address 0x4000, laid out from a device description.
// Subclasses take whole 32-byte blocks in ascending subclass-ID order, each as many blocks as
// its items need (at least one); values are stored most significant byte first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "xcfg/model.h"

namespace kv::sim {

constexpr int kFlashSize = 1024;
constexpr int kBlockSize = 32;
constexpr uint16_t kFlashBase = 0x4000;

struct ItemPlace {
  int subclass = -1;
  int offset = 0;
  std::string type;
};

class DataFlash {
 public:
  // Fails (nothing) with a reason when the subclasses do not fit the flash.
  static std::optional<DataFlash> fromDescription(const xcfg::Model& description,
                                                  std::string* error);

  bool hasSubclass(int id) const { return layout_.count(id) != 0; }
  int subclassSize(int id) const;       // bytes, whole blocks; 0 when absent
  int subclassAddress(int id) const;    // offset in the image; -1 when absent
  std::vector<int> subclasses() const;  // ascending IDs

  // A block of a subclass; zeros (and false) outside the subclass.
  bool readBlock(int id, int block, uint8_t* out32) const;
  bool writeBlock(int id, int block, const uint8_t* in32);
  // A whole 32-byte row of the image, whichever subclass holds it (ROM mode programs rows);
  // false for a row outside the flash.
  bool writeRow(int row, const uint8_t* in32);

  // Bytes at an offset of a subclass; false when they do not lie inside it.
  bool read(int id, int offset, uint8_t* out, int n) const;
  bool write(int id, int offset, const uint8_t* in, int n);

  const std::array<uint8_t, kFlashSize>& image() const { return image_; }

  // Encodes a value text of the type into bytes (most significant first); nothing when the
  // text is no value of that type.
  static std::optional<std::vector<uint8_t>> encode(const std::string& type,
                                                    const std::string& text);

 private:
  struct Extent {
    int address = 0;
    int size = 0;
  };
  std::map<int, Extent> layout_;
  std::array<uint8_t, kFlashSize> image_{};
};

// Where a named item lives, first match in class, subclass, item order.
std::optional<ItemPlace> findItem(const xcfg::Model& m, const std::string& cls,
                                  const std::string& sub, const std::string& item);

}  // namespace kv::sim
