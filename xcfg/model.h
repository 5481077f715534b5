// Parameter files (device descriptions, chemistry files, templates): a tree of classes,
// subclasses (name and data-flash subclass ID) and data items (name, offset, type code,
// value, default value), and its stored form, a line-oriented text (docs/parameter-files.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kv::xcfg {

struct Item {
  std::string name;
  int32_t offset = 0;
  std::string type;
  std::string value;
  std::string defValue;
  bool operator==(const Item&) const = default;
};

struct SubClass {
  std::string name;
  int32_t id = 0;
  std::vector<Item> items;
  bool operator==(const SubClass&) const = default;
};

struct Class {
  std::string name;
  std::vector<SubClass> subclasses;
  bool operator==(const Class&) const = default;
};

struct Model {
  std::vector<Class> classes;
  bool operator==(const Model&) const = default;
};

constexpr int32_t kMaxSubClassId = 255;
constexpr int32_t kDataFlashSize = 1024;

// Bytes a value of the type takes in data flash; 0 for a type code that is not known.
int32_t typeSize(std::string_view type);

// Whether a text can be stored as a value: no comma, no line break, no control character.
bool storableValue(std::string_view value);

struct ParseResult {
  bool ok = false;
  Model model;
  int line = 0;       // where it failed
  std::string error;  // "<name>:<line>: <reason>"
};

// A parameter file is a few KiB; anything this large is not one.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

// `name` is what error messages call the text (normally its path).
ParseResult parse(std::string_view text, const std::string& name);
// Reads only a regular file of at most kMaxFileSize bytes: a device or a FIFO is refused
// without reading or waiting.
ParseResult loadFile(const std::string& path);

// The stored form; parse(format(m)) gives m back.
std::string format(const Model& model);
// Written to a temporary file beside `path` and renamed over it.
std::error_code saveFile(const std::string& path, const Model& model);

}  // namespace kv::xcfg
