// The WebDriver client against a page of its own in a real headless chromium: scripts and
// their values, waits that end or fail with what was seen, typing and clicking as a user, and
// the console's errors.
#include <gtest/gtest.h>

#include <fstream>

#include "dashboard/testing/webdriver.h"
#include "platform/fs/temp_dir.h"

namespace kv::browser {
namespace {

using std::chrono::milliseconds;

TEST(WebDriverStart, AMissingProgramFailsNamingWhatToInstall) {
  struct {
    const char* driver;
    const char* browser;
    const char* says;
  } cases[] = {
      {"/nonexistent/chromedriver", "/usr/bin/chromium", "install Debian's chromium-driver"},
      {"/usr/bin/chromedriver", "/nonexistent/chromium", "install Debian's chromium "},
  };
  for (const auto& c : cases) {
    BrowserOptions options;
    options.driver = c.driver;
    options.browser = c.browser;
    std::string error;
    EXPECT_FALSE(WebDriver::start(options, error)) << c.driver;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

const char* const kPage = R"(<!DOCTYPE html>
<html><head><title>own page</title></head><body>
<form id="f"><input name="serial"><button id="go" type="button">Go</button></form>
<div id="echo"></div>
<script>
  document.getElementById('go').addEventListener('click', () => {
    const v = document.querySelector('input[name=serial]').value;
    document.getElementById('echo').textContent = v;
    console.error('clicked with ' + v);
  });
  setTimeout(() => { window.kvLate = true; }, 300);
</script></body></html>)";

class WebDriverOwnPage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.file("page.html")) << kPage;
    std::string error;
    driver = WebDriver::start({}, error);
    ASSERT_TRUE(driver) << error;
    ASSERT_EQ(driver->navigate(url), "");
  }
  QJsonValue js(const std::string& script) {
    std::string error;
    auto v = driver->execute(script, error);
    EXPECT_TRUE(v) << script << ": " << error;
    return v ? *v : QJsonValue(QJsonValue::Undefined);
  }

  fs::TempDir dir;
  std::string url = "file://" + dir.file("page.html");
  std::unique_ptr<WebDriver> driver;
};

TEST_F(WebDriverOwnPage, ScriptsGiveTheirValuesAsJson) {
  struct {
    const char* script;
    const char* value;  // as describe() writes it
  } cases[] = {
      {"return 6 * 7;", "42"},
      {"return document.title;", "\"own page\""},
      {"return '<b id=\"x\">&\\'' + '\\u00e9';", "\"<b id=\"x\">&'\xC3\xA9\""},
      {"return [1, 'two', null, true];", "[1,\"two\",null,true]"},
      {"return {a: {b: [0.5]}};", "{\"a\":{\"b\":[0.5]}}"},
      {"return undefined;", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(js(c.script)), c.value) << c.script;
  std::string error;
  const auto sum = driver->execute("return arguments[0] + arguments[1];", error, {2, 3});
  EXPECT_EQ(sum ? describe(*sum) : error, "5");
  EXPECT_FALSE(driver->execute("return notDefinedAnywhere();", error));
  EXPECT_NE(error.find("javascript error"), std::string::npos) << error;
}

TEST_F(WebDriverOwnPage, WaitsEndWhenTrueAndFailWithWhatTheySaw) {
  EXPECT_EQ(driver->waitUntil("return window.kvLate === true;", milliseconds(5000)), "");
  const std::string why = driver->waitUntil("return document.title.length;", milliseconds(200));
  EXPECT_NE(why.find("after 200 ms `return document.title.length;` still gives 8"),
            std::string::npos)
      << why;
}

TEST_F(WebDriverOwnPage, WhereItIsAndWhatItHolds) {
  std::string error;
  EXPECT_EQ(driver->currentUrl(error), url) << error;
  const auto source = driver->pageSource(error);
  ASSERT_TRUE(source) << error;
  EXPECT_NE(source->find("<div id=\"echo\"></div>"), std::string::npos) << *source;
}

TEST_F(WebDriverOwnPage, TypingAndClickingAsAUser) {
  std::string error;
  const auto input = driver->find("#f input[name=serial]", error);
  ASSERT_TRUE(input) << error;
  const std::string serial = "<b id=\"inj\">PK-<i>7</i></b>&\"'";
  EXPECT_EQ(driver->type(*input, serial), "");
  const auto button = driver->find("#go", error);
  ASSERT_TRUE(button) << error;
  EXPECT_EQ(driver->click(*button), "");
  EXPECT_EQ(js("return document.getElementById('echo').textContent;"),
            QJsonValue(QString::fromStdString(serial)));
  EXPECT_FALSE(driver->find("#nothing-like-it", error));
  EXPECT_NE(error.find("no such element"), std::string::npos) << error;
  EXPECT_NE(driver->click(QJsonValue("not an element")), "");
}

TEST_F(WebDriverOwnPage, TheConsoleErrorsOfThePage) {
  std::string error;
  auto button = driver->find("#go", error);
  ASSERT_TRUE(button) << error;
  ASSERT_EQ(driver->click(*button), "");
  const auto log = driver->consoleLog(error);
  ASSERT_TRUE(log) << error;
  bool seen = false;
  for (const auto& e : *log)
    seen = seen || (e.level == "SEVERE" && e.message.find("clicked with") != std::string::npos);
  EXPECT_TRUE(seen) << "the page's console.error";
  const auto again = driver->consoleLog(error);
  ASSERT_TRUE(again) << error;
  EXPECT_TRUE(again->empty()) << "each message is read once";
}

}  // namespace
}  // namespace kv::browser
