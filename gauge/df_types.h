// The data-flash value types and the one conversion between a value's text and its bytes
// (most significant byte first), for writing, reading, summing and checking alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::gauge {

enum class DFType { U1, U2, U4, I1, I2, I4, H1, H2, H4, F4 };

// The type of a code ("U1" ... "F4", upper case, compared exactly); nothing for another text.
std::optional<DFType> parseDFType(std::string_view code);
const char* codeOf(DFType type);
int sizeOf(DFType type);
bool isIntegerType(DFType type);  // U and I
bool isHexType(DFType type);      // H

// The leading decimal number of a text: blanks and a '+' before it allowed, a fraction and an
// exponent in it. Only a finite number counts: "inf", "nan" and the like are none.
std::optional<double> leadingNumber(std::string_view text);

// What an integer type stores for a text: its leading number taken to the nearest whole
// number (halves to the even neighbour) and clamped to the type's range; 0 when the text is
// no number. Hex and F4 types: the same, over the range of their bytes taken as unsigned.
int64_t integerFor(DFType type, std::string_view text);
// The range of an integer type.
int64_t minOf(DFType type);
int64_t maxOf(DFType type);
// Whether the type stores the text as it is, the check before a write: for integer and F4
// types a number in the type's range (a fraction is rounded), for hex types hex digits that
// fill no more than its bytes.
bool holdsText(DFType type, std::string_view text);

// The bytes a type stores for a text. Integer types: integerFor. Hex types: two hex digits a
// byte from the left, missing digits "00" (H1 takes the whole text, at most two digits).
// F4: the leading number in the gauge's float format. Nothing for a bad hex entry or an F4
// value the format cannot hold.
std::optional<std::vector<uint8_t>> encodeText(DFType type, std::string_view text);
// The text form of stored bytes: decimal for integer types ("-" for negatives), upper-case hex
// digits for hex types, the shortest decimal for F4.
std::string formatBytes(DFType type, std::span<const uint8_t> bytes);

// Bytes as an integer of the type: signed types sign-extended.
int64_t bytesToInteger(DFType type, std::span<const uint8_t> bytes);
// An integer, clamped to the type's range, as its bytes.
std::vector<uint8_t> integerToBytes(DFType type, int64_t value);

// The value of a hex text of at most two digits (the empty text is 0); -1 when it is none.
int16_t HexByteValue(std::string_view text);
// The byte in two upper-case hex digits.
std::string ByteToHex2(uint8_t byte);

}  // namespace kv::gauge
