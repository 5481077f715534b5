/*
 * Runs libsigrok for one meter at a time: look up the driver, scan, pick a channel, then run a
 * session whose packets reach onPacket and, through it, Feed::take, which decides when to stop.
 * acquire and identify hold the SigrokContext lock from start to end and copy what they need into
 * Acquired before sr_dev_clear frees the devices. cutConnection takes no lock, because the thread
 * it is meant to wake holds that lock while it waits inside libsigrok.
 */
#include "meter/acquire.h"

#include <libsigrok/libsigrok.h>

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "meter/settle.h"
#include "meter/sigrok_context.h"

namespace kv::meter {

namespace {

// libsigrok returns null for an identity field that a device lacks, and a std::string must not be
// built from null.
std::string text(const char* s) { return s ? s : ""; }

host::Instrument identity(const sr_dev_inst* sdi, const MeterName& meter) {
  return {.vendor = text(sr_dev_inst_vendor_get(sdi)),
          .model = text(sr_dev_inst_model_get(sdi)),
          .serial = text(sr_dev_inst_sernum_get(sdi)),
          .firmware = text(sr_dev_inst_version_get(sdi)),
          .device = meter.text};
}

std::vector<std::string> channelNames(const sr_dev_inst* sdi) {
  std::vector<std::string> names;
  // The list belongs to the device and is not freed here.
  for (GSList* l = sr_dev_inst_channels_get(sdi); l; l = l->next)
    names.push_back(text(static_cast<sr_channel*>(l->data)->name));
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const auto& n : names) all += (all.empty() ? "" : ", ") + n;
  return all.empty() ? "none" : all;
}

// The channel read: the one named, else the first; the others are switched off.
sr_channel* selectChannel(const sr_dev_inst* sdi, const std::string& name) {
  sr_channel* chosen = nullptr;
  for (GSList* l = sr_dev_inst_channels_get(sdi); l; l = l->next) {
    auto* ch = static_cast<sr_channel*>(l->data);
    // The first match wins, and an empty name matches the first channel.
    if (!chosen && (name.empty() || name == text(ch->name))) chosen = ch;
  }
  // Returns before any channel is switched, so an unknown name leaves the device as it was.
  if (!chosen) return nullptr;
  for (GSList* l = sr_dev_inst_channels_get(sdi); l; l = l->next) {
    auto* ch = static_cast<sr_channel*>(l->data);
    sr_dev_channel_enable(ch, ch == chosen);
  }
  return chosen;
}

// What the datafeed callback works on.
struct Feed {
  host::Quantity quantity;
  // Held by reference, like `abandoned`: both must outlive the session, which they do because
  // readInto does not return before the session is destroyed.
  const ReadSettings& settings;
  sr_channel* channel;
  sr_session* session;
  const std::atomic<bool>& abandoned;
  // Every reading taken, including one in a wrong mode that ends the run; `values` lacks that last
  // one.
  std::vector<Sample> samples;
  std::vector<double> values;  // in the host's unit
  bool stopped = false;

  void take(const Sample& s) {
    // One packet can hold more readings after the one that ended the run; they are dropped.
    if (stopped) return;
    samples.push_back(s);
    std::string reports;
    const auto v = inHostUnit(quantity, s, reports);
    if (v) values.push_back(*v);
    // Three ways to end: a reading that does not convert to the host's unit, readings that have
    // settled, or the maximum count. With maxReadings 20 the twentieth reading stops the run even
    // if unsettled.
    if (!v || settledTail(values, settings.settleReadings, settings.spread) ||
        static_cast<int>(samples.size()) >= settings.maxReadings)
      stop();
  }
  void stop() {
    if (stopped) return;
    stopped = true;
    // Only asks for the end: sr_session_run returns later, and packets may still arrive until
    // then.
    sr_session_stop(session);
  }
};

void onPacket(const sr_dev_inst*, const sr_datafeed_packet* packet, void* data) {
  auto& feed = *static_cast<Feed*>(data);
  // Tested before the packet type, so that any packet, not just one with readings, can end an
  // abandoned run. Readings in the same packet are then ignored by take().
  if (feed.abandoned) feed.stop();
  if (packet->type != SR_DF_ANALOG) return;
  const auto* analog = static_cast<const sr_datafeed_analog*>(packet->payload);
  GSList* channels = analog->meaning->channels;
  // Position of the chosen channel among those in this packet, or -1 when the packet carries only
  // others.
  const int position = g_slist_index(channels, feed.channel);
  if (position < 0) return;
  const std::size_t width = g_slist_length(channels);
  // Readings are interleaved by channel, so the buffer needs one slot for each reading of each
  // channel. With two channels and position 1, the loop below takes indices 1, 3, 5 and so on.
  std::vector<float> values(analog->num_samples * width);
  if (values.empty() || sr_analog_to_float(analog, values.data()) != SR_OK) return;
  for (std::size_t i = 0; i < analog->num_samples; ++i)
    feed.take({.value = values[i * width + static_cast<std::size_t>(position)],
               .mq = static_cast<uint32_t>(analog->meaning->mq),
               .mqflags = static_cast<uint32_t>(analog->meaning->mqflags),
               .unit = static_cast<uint32_t>(analog->meaning->unit)});
}

// Asks for the quantity's mode. A driver that cannot set one says so ("not applicable") and
// one that can may still be left elsewhere; either way every reading's mode is checked.
void askForMode(const sr_dev_inst* sdi, host::Quantity q) {
  const auto want = modeRequest(q);
  // The format "(ut)" reads a 32-bit and a 64-bit unsigned number from variable arguments, so the
  // flags must be cast to exactly 64 bits.
  sr_config_set(sdi, nullptr, SR_CONF_MEASURED_QUANTITY,
                g_variant_new("(ut)", want.mq, static_cast<guint64>(want.mqflags)));
}

void readInto(Acquired& out, sr_dev_inst* sdi, sr_channel* channel, host::Quantity q,
              const ReadSettings& settings, const std::atomic<bool>& abandoned,
              sr_context* context) {
  askForMode(sdi, q);
  // The result is ignored because not every driver knows this limit; Feed::take counts the
  // readings itself.
  sr_config_set(sdi, nullptr, SR_CONF_LIMIT_SAMPLES,
                g_variant_new_uint64(static_cast<guint64>(settings.maxReadings)));
  sr_session* session = nullptr;
  if (sr_session_new(context, &session) != SR_OK) {
    out.failure = "cannot be read: libsigrok made no session";
    return;
  }
  // The callback keeps a pointer to this local, so it must stay in place until sr_session_destroy.
  Feed feed{.quantity = q,
            .settings = settings,
            .channel = channel,
            .session = session,
            .abandoned = abandoned,
            .samples = {},
            .values = {}};
  sr_session_dev_add(session, sdi);
  sr_session_datafeed_callback_add(session, onPacket, &feed);
  if (sr_session_start(session) == SR_OK)
    sr_session_run(session);
  else
    out.failure = "cannot be read: it did not start taking readings";
  // Destroyed before the samples are moved out, so no callback can still append to them.
  sr_session_destroy(session);
  out.samples = std::move(feed.samples);
}

}  // namespace

Acquired acquire(host::Quantity q, const MeterName& meter, const ReadSettings& settings,
                 const std::atomic<bool>& abandoned) {
  Acquired out;
  auto& sigrok = SigrokContext::instance();
  const auto guard = sigrok.lock();
  // Checked once the lock is held, since waiting for another acquisition may have taken long. The
  // result is then empty, without a failure text.
  if (abandoned) return out;
  std::string why;
  sr_context* context = sigrok.context(why);
  sr_dev_driver* driver = context ? sigrok.driver(meter.driver, why) : nullptr;
  if (!driver) {
    out.failure = "cannot be read: " + why;
    return out;
  }
  const auto devices = scanDriver(driver, meter.options);
  if (devices.empty()) {
    out.failure = "was not found (nothing there answers as a meter of libsigrok's " + meter.driver +
                  " driver)";
    return out;
  }
  // If several devices answer, the first is used.
  sr_dev_inst* sdi = devices.front();
  // Filled in before the channel choice and the opening, so a failure in either still tells which
  // meter was found.
  out.instrument = identity(sdi, meter);
  out.channels = channelNames(sdi);
  sr_channel* channel = selectChannel(sdi, settings.channel);
  if (!channel) {
    out.failure = settings.channel.empty() ? "has no channels"
                                           : "has no channel " + settings.channel + " (it has " +
                                                 joined(out.channels) + ")";
  } else if (sr_dev_open(sdi) != SR_OK) {
    out.failure = "cannot be opened (busy: another program may hold it)";
  } else {
    readInto(out, sdi, channel, q, settings, abandoned, context);
    sr_dev_close(sdi);
  }
  // Frees the device and its channels; `sdi` and `channel` are dangling from here on.
  sr_dev_clear(driver);
  return out;
}

namespace {

// The addresses a "tcp-raw/HOST/PORT" connection goes to; none for another transport.
std::vector<sockaddr_storage> networkAddresses(const MeterName& meter) {
  std::vector<sockaddr_storage> all;
  const auto conn = std::find_if(meter.options.begin(), meter.options.end(),
                                 [](const auto& o) { return o.first == "conn"; });
  constexpr std::string_view kRaw = "tcp-raw/";
  if (conn == meter.options.end() || conn->second.rfind(kRaw, 0) != 0) return all;
  const std::string rest = conn->second.substr(kRaw.size());
  // Splits at the last slash: "tcp-raw/meter/5025" gives host "meter" and port "5025".
  const auto slash = rest.rfind('/');
  if (slash == std::string::npos) return all;
  // The address family stays unspecified, so a name can yield both IPv4 and IPv6 addresses, and a
  // connection over either is found.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(rest.substr(0, slash).c_str(), rest.substr(slash + 1).c_str(), &hints,
                    &found) != 0)
    return all;
  for (addrinfo* a = found; a; a = a->ai_next) {
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof s));
    all.push_back(s);
  }
  ::freeaddrinfo(found);
  return all;
}

bool samePeer(const sockaddr_storage& a, const sockaddr_storage& b) {
  // Only family, port and address count. Comparing the whole structures would also compare fields
  // that may differ for the same peer.
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

}  // namespace

void cutConnection(const MeterName& meter) {
  const auto peers = networkAddresses(meter);
  if (peers.empty()) return;
  // Goes through the process's own open descriptors and compares where each is connected.
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  while (const dirent* e = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this very listing uses.
    if (end == e->d_name || *end || fd == ::dirfd(fds)) continue;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // Fails for files, pipes and unconnected sockets, which leaves only connected sockets to
    // compare.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
      continue;
    // Shut down, not closed: the descriptor still belongs to libsigrok, and closing it here would
    // free its number for reuse while libsigrok goes on using it.
    if (std::any_of(peers.begin(), peers.end(),
                    [&](const sockaddr_storage& p) { return samePeer(p, peer); }))
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  ::closedir(fds);
}

// Scans without opening the device or starting a session. The failure text lacks the "cannot be
// read: " that acquire puts in front.
Acquired identify(const MeterName& meter) {
  Acquired out;
  auto& sigrok = SigrokContext::instance();
  const auto guard = sigrok.lock();
  std::string why;
  sr_dev_driver* driver = sigrok.context(why) ? sigrok.driver(meter.driver, why) : nullptr;
  if (!driver) {
    out.failure = why;
    return out;
  }
  const auto devices = scanDriver(driver, meter.options);
  if (devices.empty())
    out.failure = "nothing there answers as a meter of libsigrok's " + meter.driver + " driver";
  else {
    out.instrument = identity(devices.front(), meter);
    out.channels = channelNames(devices.front());
  }
  sr_dev_clear(driver);
  return out;
}

}  // namespace kv::meter
