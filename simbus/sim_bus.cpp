#include "simbus/sim_bus.h"

namespace kv::app {
namespace {

uint8_t busAddress(uint8_t address7) { return static_cast<uint8_t>(address7 << 1); }

// A one-byte write to an address, with a read of the same address after it.
bool commandThenRead(const std::vector<wire::Message>& m, size_t at) {
  return at + 1 < m.size() && !m[at].read && m[at].length == 1 && m[at + 1].read &&
         m[at + 1].address == m[at].address && m[at + 1].length > 0;
}

}  // namespace

wire::Reply SimBus::transfer(const std::vector<wire::Message>& messages) {
  wire::Reply reply;
  for (size_t at = 0; at < messages.size();) {
    size_t used = 1;
    std::vector<uint8_t> delivered;
    const wire::Outcome o = step(messages, at, used, delivered);
    if (o != wire::Outcome::Ok) {
      // A failed command byte fails its write message; a failed read after it, the read.
      reply.outcome = o;
      reply.done = static_cast<uint8_t>(at + (used == 2 && o == wire::Outcome::Fault));
      reply.bytes.clear();
      return reply;
    }
    reply.bytes.insert(reply.bytes.end(), delivered.begin(), delivered.end());
    at += used;
  }
  reply.done = static_cast<uint8_t>(messages.size());
  return reply;
}

wire::Outcome SimBus::step(const std::vector<wire::Message>& m, size_t at, size_t& used,
                           std::vector<uint8_t>& delivered) {
  const wire::Message& msg = m[at];
  const uint8_t address = busAddress(msg.address);
  if (commandThenRead(m, at)) {
    used = 2;
    return read(address, msg.data[0], m[at + 1].length, delivered);
  }
  used = 1;
  if (msg.length == 0) return outcome(gauge_.probe(address, msg.read));
  if (msg.read) return read(address, pointer_, msg.length, delivered);
  return write(address, msg.data);
}

wire::Outcome SimBus::read(uint8_t address, uint8_t command, uint16_t length,
                           std::vector<uint8_t>& delivered) {
  std::vector<uint8_t> bytes(length);
  int16_t count = static_cast<int16_t>(length);
  const int32_t st = gauge_.I2CReadBlock_(command, host::byRef(count), bytes, address);
  const wire::Outcome o = outcome(st);
  if (o != wire::Outcome::Ok) return o;
  pointer_ = static_cast<uint8_t>(command + length);
  // The master clocks every byte it asked for: a gauge that gives fewer is a broken bus.
  if (count != static_cast<int16_t>(length)) return wire::Outcome::Fault;
  delivered = std::move(bytes);
  return o;
}

wire::Outcome SimBus::write(uint8_t address, const std::vector<uint8_t>& bytes) {
  const auto data = std::span<const uint8_t>(bytes).subspan(1);
  const int32_t st =
      gauge_.I2CWriteBlock(bytes[0], static_cast<int16_t>(data.size()), data, address);
  const wire::Outcome o = outcome(st);
  if (o == wire::Outcome::Ok) pointer_ = static_cast<uint8_t>(bytes[0] + data.size());
  return o;
}

wire::Outcome SimBus::outcome(int32_t status) {
  // A host error the simulator was told to raise strikes the transfer it follows.
  const bool raised = gauge_.CheckForError() != 0;
  if (status == host::status::kNoAcknowledge)
    return gauge_.lastNackAtAddress() ? wire::Outcome::AddressNack : wire::Outcome::DataNack;
  if (status != host::status::kOk || raised) return wire::Outcome::Fault;
  return wire::Outcome::Ok;
}

}  // namespace kv::app
