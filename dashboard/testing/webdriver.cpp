/*
 * Runs a browser for tests by starting chromedriver as a child process and sending it one HTTP
 * request for each command. start() makes a scratch folder, picks a port, launches the driver,
 * waits until it is ready and opens a session; the other methods need that session's id. Requests
 * go through command(), which turns an answer into its JSON value or an error text. Methods that
 * return a string return an empty one on success. close() undoes the setup in reverse, and the
 * destructor calls it too.
 */
#include "dashboard/testing/webdriver.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <thread>

#include "dashboard/testing/http_client.h"

namespace kv::browser {
namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// W3C's key for an element reference.
const char* const kElementKey = "element-6066-11e4-a52e-4f735466cecf";

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// A port nobody listens on now; chromedriver takes it a moment later.
int freePort(std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0 in the zeroed address, which asks the kernel to choose a free one;
  // getsockname then tells which. The function returns 0 when any step fails.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  else
    error = "no free port on 127.0.0.1";
  // The port must be released before chromedriver is told to listen on it.
  if (fd >= 0) ::close(fd);
  return port;
}

// Empty when the program can be executed, else a message that says how to get it.
std::string missing(const std::string& path, const char* package) {
  if (::access(path.c_str(), X_OK) == 0) return "";
  return path + " cannot be run: install Debian's " + package + " (apt-get install " + package +
         "; ./kv installs it)";
}

std::string scratchFolder(std::string& error) {
  // mkdtemp writes the folder's real name over the X's, so it needs this string's own writable
  // buffer.
  std::string name = (stdfs::temp_directory_path() / "kv-browser-XXXXXX").string();
  if (::mkdtemp(name.data())) return name;
  error = "cannot make a scratch folder for the browser's profile";
  return "";
}

QJsonObject capabilities(const BrowserOptions& o, const std::string& profile) {
  QJsonArray args{"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  q("--user-data-dir=" + profile)};
  QJsonObject chrome{{"binary", q(o.browser)}, {"args", args}};
  // The same bound limits page loads and scripts inside the browser and the HTTP request that
  // waits for them in command().
  const auto ms = static_cast<qint64>(o.commandBound.count());
  QJsonObject always{{"goog:chromeOptions", chrome},
                     {"goog:loggingPrefs", QJsonObject{{"browser", "ALL"}}},
                     {"timeouts", QJsonObject{{"pageLoad", ms}, {"script", ms}}}};
  return QJsonObject{{"capabilities", QJsonObject{{"alwaysMatch", always}}}};
}

// The first line of a long message: chromedriver appends its session info and a stack.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

// QJsonDocument holds only an array or an object at its top, so the value is wrapped in an array
// and the outer brackets are cut off again: 5 becomes [5], then 5. Undefined is handled before
// that, since an array would turn it into null.
std::string describe(const QJsonValue& v) {
  if (v.isString()) return "\"" + s(v.toString()) + "\"";
  if (v.isUndefined()) return "undefined";
  QJsonArray wrapped{v};
  const std::string text =
      s(QString::fromUtf8(QJsonDocument(wrapped).toJson(QJsonDocument::Compact)));
  return text.substr(1, text.size() - 2);
}

std::unique_ptr<WebDriver> WebDriver::start(const BrowserOptions& options, std::string& error) {
  error = missing(options.driver, "chromium-driver");
  if (error.empty()) error = missing(options.browser, "chromium");
  if (!error.empty()) return nullptr;
  // The object exists before anything is acquired, so an early return destroys it and close()
  // clears away whatever was set up by then. Error texts that quote the driver's log are therefore
  // built before the return, while the file still exists.
  std::unique_ptr<WebDriver> d(new WebDriver);
  d->options_ = options;
  d->scratch_ = scratchFolder(error);
  // Without a scratch folder no port is sought, which leaves the folder's error in place for the
  // caller.
  const int port = d->scratch_.empty() ? 0 : freePort(error);
  if (!port) return nullptr;
  d->base_ = "http://127.0.0.1:" + std::to_string(port);
  ChildOptions run;
  run.argv = {options.driver, "--port=" + std::to_string(port)};
  run.stdoutFile = run.stderrFile = d->scratch_ + "/chromedriver.log";
  run.ownGroup = true;
  // The browser keeps crash reports and caches under the home folder, whatever its profile.
  run.env = {"HOME=" + d->scratch_, "XDG_CONFIG_HOME=" + d->scratch_ + "/config",
             "XDG_CACHE_HOME=" + d->scratch_ + "/cache"};
  d->driver_ = ChildProcess::start(run, error);
  if (!d->driver_) return nullptr;
  const auto deadline = Clock::now() + options.startBound;
  // Requests fail while chromedriver is still starting, so a failure only leads to another try.
  // The loop gives up at the deadline, or sooner if the process has ended, and reports the reason
  // from the last try.
  for (;;) {
    std::string why;
    auto status = d->command("GET", "/status", QJsonValue(), why);
    if (status && status->toObject().value("ready").toBool()) break;
    if (!d->driver_->running() || Clock::now() >= deadline) {
      error = "chromedriver did not become ready at " + d->base_ + " (" + why +
              "); its output: " + d->driverLog();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto opened =
      d->command("POST", "/session", capabilities(options, d->scratch_ + "/profile"), error);
  // An answer without a session id counts as a failure too, since the later paths are built from
  // it.
  d->session_ = opened ? s(opened->toObject().value("sessionId").toString()) : "";
  if (d->session_.empty()) {
    error = "chromium did not open a session (" + (opened ? "no session id" : error) +
            "); chromedriver's output: " + d->driverLog();
    return nullptr;
  }
  return d;
}

// After an explicit close() nothing is left to do here. A caller who wants to know whether the
// session ended must call close(), as the text it returns is dropped.
WebDriver::~WebDriver() { close(); }

std::string WebDriver::driverLog() const {
  const std::string text = readFile(scratch_ + "/chromedriver.log");
  return text.empty() ? "(none)" : text;
}

// Only an object is sent as a body; the null value that GET and DELETE callers pass leaves the
// payload empty. A command may succeed with a null value, so callers test whether the optional is
// set and not what it holds.
std::optional<QJsonValue> WebDriver::command(const char* method, const std::string& path,
                                             const QJsonValue& body, std::string& error) {
  std::string payload;
  if (body.isObject())
    payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact).toStdString();
  auto response = httpRequest(method, base_ + path, payload, options_.commandBound, error);
  if (!response) return std::nullopt;
  QJsonParseError parse;
  const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(response->body), &parse);
  // Also catches valid JSON that is not an object, such as a bare array.
  if (!doc.isObject()) {
    error = std::string(method) + " " + path + ": not a JSON answer (" + s(parse.errorString()) +
            "): " + response->body.substr(0, 200);
    return std::nullopt;
  }
  const QJsonValue value = doc.object().value("value");
  // On an error status, "value" holds an object with the error's code and message instead of the
  // result.
  if (response->status != 200) {
    const QJsonObject e = value.toObject();
    error = std::string(method) + " " + path + ": " + s(e.value("error").toString()) + ": " +
            firstLine(s(e.value("message").toString()));
    return std::nullopt;
  }
  return value;
}

// The command's value is of no interest; success shows as `error` left empty.
std::string WebDriver::navigate(const std::string& url) {
  std::string error;
  command("POST", "/session/" + session_ + "/url", QJsonObject{{"url", q(url)}}, error);
  return error;
}

// The script is the body of a function: it needs a `return` to give a value and reads `args` as
// `arguments`.
std::optional<QJsonValue> WebDriver::execute(const std::string& script, std::string& error,
                                             const QJsonArray& args) {
  return command("POST", "/session/" + session_ + "/execute/sync",
                 QJsonObject{{"script", q(script)}, {"args", args}}, error);
}

// Only the boolean true ends the wait; a non-empty string or a number does not. A script that
// fails is tried again, as the page may still be loading, and only the last result is reported.
// The deadline is checked after a try, so a bound of 0 still runs the script once.
std::string WebDriver::waitUntil(const std::string& script, std::chrono::milliseconds bound,
                                 const QJsonArray& args) {
  const auto deadline = Clock::now() + bound;
  std::string last;
  for (;;) {
    std::string error;
    const auto v = execute(script, error, args);
    if (v && v->isBool() && v->toBool()) return "";
    last = v ? describe(*v) : error;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "after " + std::to_string(bound.count()) + " ms `" + script + "` still gives " + last;
}

std::optional<std::string> WebDriver::currentUrl(std::string& error) {
  auto v = command("GET", "/session/" + session_ + "/url", QJsonValue(), error);
  if (!v) return std::nullopt;
  return s(v->toString());
}

std::optional<std::string> WebDriver::pageSource(std::string& error) {
  auto v = command("GET", "/session/" + session_ + "/source", QJsonValue(), error);
  if (!v) return std::nullopt;
  return s(v->toString());
}

// The value is an element reference to hand to type() or click(). When nothing matches, the driver
// answers with an error, so the result is empty.
std::optional<QJsonValue> WebDriver::find(const std::string& css, std::string& error) {
  return command("POST", "/session/" + session_ + "/element",
                 QJsonObject{{"using", "css selector"}, {"value", q(css)}}, error);
}

// A path comes back even when the id is empty, so callers must look at `error` before they send
// it.
std::string WebDriver::elementPath(const QJsonValue& element, const std::string& tail,
                                   std::string& error) {
  const std::string id = s(element.toObject().value(kElementKey).toString());
  if (id.empty()) error = "not an element: " + describe(element);
  return "/session/" + session_ + "/element/" + id + tail;
}

std::string WebDriver::type(const QJsonValue& element, const std::string& text) {
  std::string error;
  const std::string path = elementPath(element, "/value", error);
  if (error.empty()) command("POST", path, QJsonObject{{"text", q(text)}}, error);
  return error;
}

std::string WebDriver::click(const QJsonValue& element) {
  std::string error;
  const std::string path = elementPath(element, "/click", error);
  // An empty object, not a null value, so that command() sends "{}" as the body of the POST.
  if (error.empty()) command("POST", path, QJsonObject{}, error);
  return error;
}

std::string WebDriver::setWindowSize(int width, int height) {
  std::string error;
  command("POST", "/session/" + session_ + "/window/rect",
          QJsonObject{{"width", width}, {"height", height}}, error);
  return error;
}

// Window sizes include the browser's own frame, so the first call sets a size to measure the frame
// at and the second adds it. If the frame took 16 by 88 px, a viewport of 1366 x 768 would need a
// window of 1382 x 856.
std::string WebDriver::setViewportSize(int width, int height) {
  if (std::string why = setWindowSize(width, height); !why.empty()) return why;
  std::string error;
  const auto bars = execute("return [outerWidth - innerWidth, outerHeight - innerHeight];", error);
  if (!bars) return error;
  const QJsonArray b = bars->toArray();
  return setWindowSize(width + b.at(0).toInt(), height + b.at(1).toInt());
}

std::optional<QJsonValue> WebDriver::devTools(const std::string& cmd, const QJsonObject& params,
                                              std::string& error) {
  // chromedriver's own command: W3C WebDriver has no device emulation.
  return command("POST", "/session/" + session_ + "/goog/cdp/execute",
                 QJsonObject{{"cmd", q(cmd)}, {"params", params}}, error);
}

std::string WebDriver::emulatePhone(int width, int height, double scale) {
  std::string error;
  const QJsonObject metrics{
      {"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", true}};
  // Touch is switched on only once the metrics are accepted, so the error returned is that of the
  // first step that failed.
  if (devTools("Emulation.setDeviceMetricsOverride", metrics, error))
    devTools("Emulation.setTouchEmulationEnabled", QJsonObject{{"enabled", true}}, error);
  return error;
}

// Undoes both halves of emulatePhone(). Metrics left in force would fix the viewport whatever the
// window's size, so this comes before setViewportSize() when going back to a desktop.
std::string WebDriver::clearDevice() {
  std::string error;
  if (devTools("Emulation.clearDeviceMetricsOverride", QJsonObject{}, error))
    devTools("Emulation.setTouchEmulationEnabled", QJsonObject{{"enabled", false}}, error);
  return error;
}

std::optional<std::string> WebDriver::screenshot(std::string& error, bool wholePage) {
  const auto v =
      wholePage ? devTools("Page.captureScreenshot",
                           QJsonObject{{"format", "png"}, {"captureBeyondViewport", true}}, error)
                : command("GET", "/session/" + session_ + "/screenshot", QJsonValue(), error);
  if (!v) return std::nullopt;
  // The DevTools command wraps the base64 text in an object under "data"; the WebDriver command
  // gives the text itself.
  const QString text = wholePage ? v->toObject().value("data").toString() : v->toString();
  auto png =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // The strict option makes a stray character a failure instead of skipping it. Empty text decodes
  // without an error, so it is checked for separately; a missing "data" ends up there as well.
  if (!png || png.decoded.isEmpty()) {
    error = "the screenshot is no base64 PNG: " + describe(*v).substr(0, 100);
    return std::nullopt;
  }
  return png.decoded.toStdString();
}

// Reading takes the entries out of the driver's log, so a call before a page is opened drops those
// of earlier pages.
std::optional<std::vector<LogEntry>> WebDriver::consoleLog(std::string& error) {
  // chromedriver's own command: W3C WebDriver has no console log.
  auto v =
      command("POST", "/session/" + session_ + "/se/log", QJsonObject{{"type", "browser"}}, error);
  if (!v) return std::nullopt;
  std::vector<LogEntry> entries;
  for (const auto& e : v->toArray()) {
    const QJsonObject o = e.toObject();
    entries.push_back({s(o.value("level").toString()), s(o.value("source").toString()),
                       s(o.value("message").toString())});
  }
  return entries;
}

// The order matters: the session can end only while the driver runs, and the folder goes last
// because both processes write to it. Each step clears its own state, so a second call skips it,
// even after a DELETE that failed.
std::string WebDriver::close() {
  std::string why;
  if (!session_.empty()) {
    std::string error;
    command("DELETE", "/session/" + session_, QJsonValue(), error);
    if (!error.empty()) why = "the session did not end: " + error;
    session_.clear();
  }
  if (driver_) {
    driver_->stop(std::chrono::milliseconds(5000));
    driver_.reset();  // takes a browser that outlived its session with it
  }
  if (!scratch_.empty()) {
    std::error_code ec;
    // The error code overload does not throw on a failed removal, which matters because the
    // destructor runs this.
    stdfs::remove_all(scratch_, ec);
    scratch_.clear();
  }
  return why;
}

}  // namespace kv::browser
