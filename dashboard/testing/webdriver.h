// A WebDriver client for tests: Debian's chromedriver started on a free port, one headless
// chromium session on a profile of its own, and the few commands the dashboard's tests use.
// Every call blocks within a bound of real time (a browser does not run on our virtual clock)
// and says why it failed; none throws.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/testing/child_process.h"

namespace kv::browser {

struct BrowserOptions {
  std::string driver = "/usr/bin/chromedriver";
  std::string browser = "/usr/bin/chromium";
  // How long chromedriver may take to answer, and the browser to open its session.
  std::chrono::milliseconds startBound{30000};
  // How long one command may take, a page load included.
  std::chrono::milliseconds commandBound{30000};
};

struct LogEntry {
  std::string level;  // SEVERE, WARNING, INFO, ...
  std::string source;
  std::string message;
};

class WebDriver {
 public:
  // Nothing, with `error` set, when either program is missing (and which package to install)
  // or the session cannot be opened (with chromedriver's own words).
  static std::unique_ptr<WebDriver> start(const BrowserOptions& options, std::string& error);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Each returns an empty string once done, else why not.
  std::string navigate(const std::string& url);
  // `script` is a function body: `return document.title;`. Its value as JSON; nothing, with
  // `error` set, when it threw or the browser did not answer.
  std::optional<QJsonValue> execute(const std::string& script, std::string& error,
                                    const QJsonArray& args = {});
  // Runs `script` until it returns true, or fails once `bound` has passed, naming what it
  // returned last.
  std::string waitUntil(const std::string& script, std::chrono::milliseconds bound,
                        const QJsonArray& args = {});
  std::optional<std::string> currentUrl(std::string& error);
  std::optional<std::string> pageSource(std::string& error);
  // The element the CSS selector finds first, as the reference the commands below take.
  std::optional<QJsonValue> find(const std::string& css, std::string& error);
  // What a user's keyboard and mouse do to the element.
  std::string type(const QJsonValue& element, const std::string& text);
  std::string click(const QJsonValue& element);
  // The window's outer size in CSS pixels, the page laid out as a desktop's browser does.
  std::string setWindowSize(int width, int height);
  // The window sized so that the page's viewport is `width` x `height`, whatever the
  // browser's own bars take.
  std::string setViewportSize(int width, int height);
  // The page laid out as a phone's browser does: a viewport of `width` x `height` CSS pixels at
  // `scale` device pixels each, its <meta name="viewport"> obeyed. Until clearDevice(), which
  // returns to the window's own size.
  std::string emulatePhone(int width, int height, double scale);
  std::string clearDevice();
  // What the viewport shows now, as PNG bytes; the whole page, beyond the viewport, when
  // `wholePage`.
  std::optional<std::string> screenshot(std::string& error, bool wholePage = false);
  // The browser's console and network messages since the last call.
  std::optional<std::vector<LogEntry>> consoleLog(std::string& error);
  // Ends the session and the driver, and removes the profile. Empty when all went.
  std::string close();

 private:
  WebDriver() = default;
  std::optional<QJsonValue> command(const char* method, const std::string& path,
                                    const QJsonValue& body, std::string& error);
  // A command of the browser's own DevTools protocol, through chromedriver.
  std::optional<QJsonValue> devTools(const std::string& cmd, const QJsonObject& params,
                                     std::string& error);
  std::string elementPath(const QJsonValue& element, const std::string& tail, std::string& error);
  std::string driverLog() const;

  BrowserOptions options_;
  std::string scratch_;  // the profile and chromedriver's log
  std::string base_;     // http://127.0.0.1:PORT
  std::string session_;
  std::unique_ptr<ChildProcess> driver_;
};

// How a value the browser returned reads in a message.
std::string describe(const QJsonValue& v);

}  // namespace kv::browser
