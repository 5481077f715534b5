/*
 * Turns each request into an answer in stages: handle adds the headers and catches what is thrown,
 * route refuses malformed or unadmitted requests and serves the assets and the sign-in, and page
 * picks the function that reads the records. The map of stores, keyed by thread id, is shared by
 * the answering threads under a mutex. A page's 503 or an exception drops the current thread's
 * store, so that its next need opens a new one.
 */
#include "dashboard/router.h"

#include <exception>

#include "dashboard/html.h"
#include "dashboard/page_params.h"
#include "dashboard/pages.h"
#include "dashboard/responses.h"
#include "dashboard/static_assets.h"

namespace kv::dashboard {
namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Why a decoded path is refused, empty when it is not.
std::string pathFault(const std::string& decoded) {
  if (decoded.empty() || decoded[0] != '/') return "a path starts with /";
  for (char c : decoded) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and compare below 0x20; as
    // unsigned it is 195 and passes.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "a path holds no control characters";
  }
  // Compares whole segments: "/packs/../x" gives "packs", then "..", and is refused, while
  // "/packs/a..b" passes.
  size_t at = 0;
  while (at != std::string::npos) {
    const size_t next = decoded.find('/', at + 1);
    const std::string segment =
        decoded.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (segment == "..") return "a path holds no .. segment";
    at = next;
  }
  return {};
}

Response withSecurityHeaders(Response r) {
  r.headers.emplace_back("Content-Security-Policy", "default-src 'self'");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Response asset(std::string_view body, const char* type) {
  return {200, {{"Content-Type", type}}, std::string(body)};
}

Response loginPage(int status, const std::string& note) {
  return htmlAnswer(
      status, pageHtml("Sign in",
                       "<h1>Sign in</h1>\n" +
                           (note.empty() ? "" : "<p id=\"error\">" + escapeHtml(note) + "</p>\n") +
                           "<form id=\"login\" action=\"/login\" method=\"post\">"
                           "<label>Access token <input type=\"password\" name=\"token\" "
                           "autocomplete=\"current-password\" required></label> "
                           "<button type=\"submit\">Sign in</button></form>\n"));
}

Response methodNotAllowed(bool api) {
  Response r = failure(api ? Form::Json : Form::Html, 405, "only GET and HEAD are answered here");
  r.headers.emplace_back("Allow", "GET, HEAD");
  return r;
}

}  // namespace

Router::Router(StoreOpener open, Access& access, std::function<std::time_t()> now,
               ServerNames names, PageSettings settings)
    : open_(std::move(open)),
      access_(access),
      now_(std::move(now)),
      names_(std::move(names)),
      settings_(settings) {}

Response Router::handle(const Request& request) {
  try {
    return withSecurityHeaders(route(request));
  } catch (const std::exception& e) {
    // A store that may have been in use when something threw is not kept for the next request.
    dropStore();
    return withSecurityHeaders(
        failure(Form::Html, 500, std::string("the page failed: ") + e.what()));
  } catch (...) {
    dropStore();
    return withSecurityHeaders(failure(Form::Html, 500, "the page failed"));
  }
}

Response Router::route(const Request& request) {
  if (auto refused = misdirected(request, names_)) return *refused;
  const bool api = startsWith(request.path, "/api/");
  const Form errorForm = api ? Form::Json : Form::Html;
  // Checked before any decoding, so that work stays bounded. The 1 stands for the "?" and is
  // counted even without a query, so a bare path may have 4095 characters at most.
  if (request.query.size() > kMostQuery ||
      request.path.size() + 1 + request.query.size() > kMostTarget)
    return failure(errorForm, 414, "the address is too long");
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (!get && request.method != "POST") return methodNotAllowed(api);
  const auto decoded = percentDecode(request.path, false);
  if (!decoded) return failure(errorForm, 400, "the path has a broken % escape");
  // The decoded path is checked here, but the routes below compare the raw one, so a %2F inside a
  // serial plays no part in choosing the page.
  if (auto fault = pathFault(*decoded); !fault.empty()) return failure(errorForm, 400, fault);
  const auto params = parseParams(request.query);
  if (!params) return failure(errorForm, 400, "the query has a broken % escape");

  if (request.path == "/app.js" && get) return asset(appJs(), "text/javascript; charset=utf-8");
  if (request.path == "/app.css" && get) return asset(appCss(), "text/css; charset=utf-8");
  // A browser asks for an icon of its own accord: there is none, which is no error.
  if (request.path == "/favicon.ico" && get) return {204, {}, ""};
  // Ahead of the access check, since a browser without a session has to reach the form that gives
  // it one. This is also the one path that takes POST.
  if (request.path == "/login") return login(request);
  if (!get) return methodNotAllowed(api);
  if (!access_.admits(request)) {
    if (api) {
      Response r = failure(Form::Json, 401, "an access token is needed");
      r.headers.emplace_back("WWW-Authenticate", "Bearer");
      return r;
    }
    return loginPage(401, "");
  }
  return page(request.path, *params);
}

Response Router::login(const Request& request) {
  if (request.method == "POST") {
    // Comes before the token is compared, so a client told to wait learns nothing about the token
    // it sent.
    if (const int64_t waitS = access_.loginRetryAfterS(request.client); waitS > 0) {
      Response r = loginPage(429, "Too many sign-in attempts from this address: try again in " +
                                      std::to_string(waitS) + " s.");
      r.headers.emplace_back("Retry-After", std::to_string(waitS));
      return r;
    }
  }
  if (request.loopback) return redirectTo("/");
  if (request.method == "GET" || request.method == "HEAD") return loginPage(200, "");
  if (request.method != "POST") return methodNotAllowed(false);
  if (request.body.size() > kMostBody) return loginPage(413, "That is no access token.");
  const auto form = parseParams(request.body);
  const std::string* token = form ? param(*form, "token") : nullptr;
  if (!token || !access_.tokenMatches(*token)) return loginPage(401, "That token is not right.");
  Response r = redirectTo("/");
  // Script cannot read the cookie, and requests from other sites do not carry it. Secure is added
  // only for a secure request, as a browser would not send such a cookie back over plain HTTP.
  r.headers.emplace_back("Set-Cookie", "kvsession=" + access_.openSession() +
                                           "; HttpOnly; SameSite=Strict; Path=/" +
                                           (request.secure ? "; Secure" : ""));
  return r;
}

Response Router::page(const std::string& path, const Params& params) {
  const bool api = startsWith(path, "/api/");
  Form form = api ? Form::Json : Form::Html;
  if (!api) {
    std::string error;
    const auto csv = wantsCsv(params, error);
    if (!csv) return failure(Form::Html, 400, error);
    if (*csv) form = Form::Csv;
  }
  // "/api/records" becomes "/records", so one chain below serves both. "/" and "/stations" also
  // check api, because each exists on one side only.
  const std::string name = api ? path.substr(4) : path;
  if (name == "/packs" && !api) {
    const std::string* serial = param(params, "serial");
    if (!serial || !validSerial(*serial))
      return failure(form, 400, "serial is printable text of up to 128 characters");
    return redirectTo("/packs/" + percentEncode(*serial));
  }
  using PageFn = Response (*)(const PageInput&);
  PageFn fn = nullptr;
  // Filled only for a path under "/packs/", which leaves fn null. route has already decoded the
  // whole path, so decoding its tail there cannot fail.
  std::string serial;
  if (name == "/" && !api)
    fn = linePage;
  else if (name == "/stations" && api)
    fn = linePage;
  else if (name == "/failures")
    fn = failuresPage;
  else if (name == "/records")
    fn = recordsPage;
  else if (name == "/runs")
    fn = runsPage;
  else if (startsWith(name, "/packs/"))
    serial = *percentDecode(name.substr(7), false);
  else
    return failure(form, 404, "there is no such page");
  std::string error;
  records::RecordStore* s = store(error);
  if (!s) return storeUnavailable(form, error);
  const PageInput in{*s, params, now_(), form, settings_};
  Response r = fn ? fn(in) : packPage(in, serial);
  if (r.status == 503) dropStore();
  return r;
}

records::RecordStore* Router::store(std::string& error) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(storesMutex_);
    // The pointer stays good after unlocking: other threads change only their own entries, and a
    // std::map does not move its elements.
    if (auto it = stores_.find(self); it != stores_.end() && it->second) return it->second.get();
  }
  // Opened unlocked: a store slow to open holds up no other thread.
  auto opened = open_(error);
  // Nothing is stored on failure, so the thread's next request tries again.
  if (!opened) return nullptr;
  std::lock_guard lock(storesMutex_);
  auto& slot = stores_[self];
  slot = std::move(opened);
  return slot.get();
}

void Router::dropStore() {
  // Declared before the lock and so destroyed after it is released: closing a store holds up no
  // other thread.
  std::unique_ptr<records::RecordStore> gone;
  std::lock_guard lock(storesMutex_);
  if (auto it = stores_.find(std::this_thread::get_id()); it != stores_.end())
    gone = std::move(it->second);
  stores_.erase(std::this_thread::get_id());
}

}  // namespace kv::dashboard
