// Every page as a person sees it: rendered in headless chromium at a desktop's and a phone's
// size over a line that real host runs on the simulator filled, saved as PNG for a person to
// look at, and held to what makes a layout usable at that size.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "dashboard/testing/dashboard_server.h"
#include "dashboard/testing/host_folder.h"
#include "dashboard/testing/line_counts.h"
#include "dashboard/testing/webdriver.h"
#include "platform/fs/temp_dir.h"

namespace kv::browser {
namespace {

using std::chrono::milliseconds;
namespace stdfs = std::filesystem;

constexpr int kSmallestTextPx = 12;    // CSS px: below it text is hard to read on any screen
constexpr int kSmallestTargetPx = 24;  // CSS px: the least height a finger can hit on a phone
constexpr milliseconds kContentBound{15000};

struct Screen {
  const char* name;  // in the screenshot's file name
  int width, height;
  bool phone;    // laid out as a phone's browser does, its viewport tag obeyed
  double scale;  // device pixels per CSS pixel
};
const Screen kScreens[] = {
    {"1366x768", 1366, 768, false, 1},
    {"390x844", 390, 844, true, 1},
};

// The screens show one product's line: packs that pass, fail, pass on a retest, a rework and a
// tester fault; an operation that fails on its own; a long name that must wrap.
const char* const kProduct = "PK-4S2P";
const char* const kTrueReferences = "reference=voltage=3800,temperature=25,current=-2000";
const char* const kWrongReference = "reference=voltage=4200,temperature=25,current=-2000";
const char* const kReworked =
    "reference=voltage=3800,temperature=25,current=-2000 rework=cell-replaced";
const char* const kLongStation = "Station 3 (east end, beside the loading door)";
// The pack a screenshot shows: a failed run, then a pass on its retest, with references and
// calibration constants.
const char* const kShownPack = "PK-5005";

using Lines = std::vector<std::string>;

Lines cat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Lines atStation(const std::string& name, Lines then) {
  Lines out = {"ini write kvValmo.ini Records Station " + scriptWord(name), "operator ana"};
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

// `pack SERIAL` and the product's procedure on it.
Lines runs(std::initializer_list<std::pair<const char*, const char*>> packs) {
  Lines out;
  for (const auto& [serial, references] : packs) {
    out.push_back(std::string("pack ") + serial);
    out.push_back(std::string("procedure run ") + kProduct + " " + references);
  }
  return out;
}

std::vector<HostRun> theLine() {
  return {
      {atStation("Station 1", runs({{"PK-5001", kTrueReferences},
                                    {"PK-5002", kTrueReferences},
                                    {"PK-5003", kTrueReferences},
                                    {kShownPack, kWrongReference}})),
       3},
      {atStation("Station 1", runs({{kShownPack, kTrueReferences},
                                    {"PK-5006", kTrueReferences},
                                    {"PK-5001", kReworked}})),
       0},
      {atStation("Station 2",
                 cat(runs({{"PK-6001", kTrueReferences}}),
                     {"sim fault nack all", "pack PK-6002",
                      std::string("procedure run ") + kProduct + " " + kTrueReferences})),
       4},
      {atStation("Station 2", runs({{"PK-6003", kWrongReference}})), 3},
      // A sealed gauge refuses a chemistry update: a failed operation outside any run.
      {atStation(kLongStation, {"device sim devtype=0550 fw=0110 sealed=1", "plugin chem", "show",
                                "click cmdChemistry(1)", "chemistry select 0315", "pack PK-7001",
                                "click cmdChemistry(2)"}),
       3},
  };
}

// The SHA-256 of "test": the sign-in page asks for a token; none is given here.
const char* const kTokenSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

HostRun accessSettings() {
  return {{std::string("ini write kvValmo.ini Dashboard AccessTokenSha256 ") + kTokenSha256,
           "ini write kvValmo.ini Dashboard AllowPlainHttp 1"},
          0};
}

// The sign-in page is the one a browser elsewhere sees: the server listens on every address,
// so beyond loopback, and the browser reaches it through loopback, which every machine has.
constexpr const char* kEveryAddress = "0.0.0.0";

std::string throughLoopback(std::string url) {
  const size_t at = url.find(kEveryAddress);
  if (at != std::string::npos) url.replace(at, std::string_view(kEveryAddress).size(), "127.0.0.1");
  return url;
}

// Where the screenshots go: beside the build's other outputs of this folder.
stdfs::path screensFolder() {
  return stdfs::path(KV_STAGE_DIR).parent_path() / "dashboard" / "testing" / "screens";
}

// A PNG's width and height from its header; nothing when it is no PNG.
std::optional<std::pair<int, int>> pngSize(const std::string& png) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 24 || png.compare(0, signature.size(), signature) != 0) return std::nullopt;
  const auto word = [&](size_t at) {
    int v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return std::pair{word(16), word(20)};
}

// What is wrong with the layout as the browser shows it; an empty array when nothing is.
// arguments: the screen's width, the smallest text, the smallest target height (0: none).
const char* const kLayoutFaults = R"(
  const [width, smallestText, smallestTarget] = arguments;
  const faults = [];
  const name = e => {
    const text = (e.textContent || e.getAttribute('aria-label') || e.value || '').trim();
    return '<' + e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
      (e.getAttribute('class') ? '.' + e.getAttribute('class').split(' ').join('.') : '') +
      '> "' + text.slice(0, 40) + '"';
  };
  const root = document.documentElement;
  if (root.scrollWidth > width) {
    // The outermost elements that reach beyond the screen, not inside a box that scrolls:
    // what to wrap or let wrap.
    const beyond = e => e.getBoundingClientRect().right > width + 0.5;
    const boxed = e => {
      for (let a = e.parentElement; a; a = a.parentElement)
        if (getComputedStyle(a).overflowX !== 'visible') return true;
      return false;
    };
    const wide = [...document.body.querySelectorAll('*')].filter(
      e => beyond(e) && !beyond(e.parentElement) && !boxed(e));
    faults.push('the page is ' + root.scrollWidth + ' px wide on a screen of ' + width + ': ' +
                wide.slice(0, 5).map(name).join(', '));
  }
  const heading = document.querySelector('h1, h2, h3');
  if (!heading) faults.push('the page has no heading');
  else {
    const r = heading.getBoundingClientRect();
    if (r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth)
      faults.push('its first heading ' + name(heading) + ' lies outside the first viewport of ' +
                  innerWidth + ' x ' + innerHeight + ': from (' + Math.round(r.left) + ', ' +
                  Math.round(r.top) + ') to (' + Math.round(r.right) + ', ' + Math.round(r.bottom) +
                  ')');
  }
  const small = new Map();
  const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (texts.nextNode()) {
    const e = texts.currentNode.parentElement;
    if (!texts.currentNode.textContent.trim() || !e || e.closest('title, script, style')) continue;
    if (!e.checkVisibility()) continue;
    let px = parseFloat(getComputedStyle(e).fontSize);
    // An SVG's text is drawn at its font size times the drawing's scale.
    if (e instanceof SVGElement && e.getScreenCTM()) {
      const m = e.getScreenCTM();
      px *= Math.hypot(m.a, m.b);
    }
    if (px < smallestText - 0.01 && !small.has(e)) small.set(e, px);
  }
  for (const [e, px] of small)
    faults.push('text of ' + px.toFixed(1) + ' px: ' + name(e));
  if (smallestTarget > 0)
    for (const e of document.querySelectorAll('a[href], button, input, select, summary')) {
      if (!e.checkVisibility()) continue;
      const h = e.getBoundingClientRect().height;
      if (h < smallestTarget - 0.01)
        faults.push('a target ' + h.toFixed(1) + ' px high: ' + name(e));
    }
  return faults;)";

// The check above, on pages of its own made to have one fault each: a check that finds
// nothing would pass every page.
TEST(LayoutFaults, EachIsFoundInAPageMadeToHaveIt) {
  const std::string head =
      "<!DOCTYPE html><html><head><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\"><style>body { margin: 0; font-size: 16px; } a, button { display: "
      "inline-block; min-height: 30px; }</style></head><body>";
  struct {
    const char* what;
    std::string body;
    const char* found;  // in the faults; nullptr: none
  } cases[] = {
      {"a wide table in a box that scrolls, hidden small text",
       "<h1>Fine</h1><p>Text and <a href=\"#\">a link</a></p><div style=\"overflow-x: "
       "auto\"><table><tr><td style=\"white-space: nowrap\">" +
           std::string(300, 'w') +
           "</td></tr></table></div><p style=\"display: none; font-size: 8px\">hidden</p>",
       nullptr},
      {"a block wider than the screen",
       "<h1>Wide</h1><div id=\"wide\" style=\"width: 600px\">x</div>",
       "px wide on a screen of 390: <div#wide>"},
      {"small text", "<h1>Small</h1><p id=\"tiny\" style=\"font-size: 11px\">tiny</p>",
       "text of 11.0 px: <p#tiny>"},
      {"an SVG's text drawn small by its scale",
       "<h1>Chart</h1><svg viewBox=\"0 0 800 100\" width=\"200\"><text id=\"label\" x=\"0\" "
       "y=\"50\" font-size=\"20\">hours</text></svg>",
       "text of 5.0 px: <text#label>"},
      {"a heading below the first viewport", "<div style=\"height: 2000px\"></div><h1>Late</h1>",
       "lies outside the first viewport of 390 x 844: from (0, 2021)"},
      {"no heading", "<p>none</p>", "the page has no heading"},
      {"a link too short to hit",
       "<h1>Targets</h1><a id=\"short\" href=\"#\" style=\"min-height: 0; height: 16px\">tap</a>",
       "a target 16.0 px high: <a#short>"},
  };
  fs::TempDir dir;
  std::string error;
  auto browser = WebDriver::start({}, error);
  ASSERT_TRUE(browser) << error;
  ASSERT_EQ(browser->emulatePhone(390, 844, 1), "");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("page-" + std::to_string(i) + ".html");
    std::ofstream(file) << head << c.body << "</body></html>";
    ASSERT_EQ(browser->navigate("file://" + file), "");
    const auto v =
        browser->execute(kLayoutFaults, error, {390, kSmallestTextPx, kSmallestTargetPx});
    ASSERT_TRUE(v) << error;
    const std::string faults = describe(*v);
    if (c.found)
      EXPECT_NE(faults.find(c.found), std::string::npos) << faults;
    else
      EXPECT_EQ(faults, "[]");
  }
  EXPECT_EQ(browser->close(), "");
}

struct Page {
  const char* name;      // in the screenshot's file name
  std::string path;      // without its leading slash
  const char* shows;     // a script that is true once the page's content is there
  bool outward = false;  // served beyond loopback, where a browser must sign in
};

const Page kPages[] = {
    {"line", "",
     "return document.querySelector('#stations tr.station') !== null && "
     "(document.getElementById('updated') || {}).textContent.trim() !== '';"},
    {"failures", "failures", "return document.querySelector('#by-reason tr.failure') !== null;"},
    {"records", "records", "return document.querySelector('#records tr.record') !== null;"},
    {"pack", std::string("packs/") + kShownPack,
     "return document.getElementById('pack-serial') !== null;"},
    {"runs-failed", "runs?count=failed", "return document.querySelector('#runs tr.run') !== null;"},
    {"sign-in", "login", "return document.getElementById('login') !== null;", true},
};

class Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clearOfMidnight();
    std::string error;
    folder = HostFolder::copy(KV_STAGE_DIR, error);
    if (!folder) {
      setUpError = error;
      return;
    }
    auto all = theLine();
    all.push_back(accessSettings());
    for (const auto& run : all)
      if (std::string why = folder->run(KV_HOST_BINARY, run); !why.empty()) {
        setUpError = why;
        return;
      }
  }
  static void TearDownTestSuite() { folder.reset(); }
  void SetUp() override {
    ASSERT_EQ(setUpError, "");
    std::string error;
    for (const char* scratch : {"/local", "/beyond"})
      stdfs::create_directories(folder->scratch() + scratch);
    local =
        DashboardServer::start(KV_HOST_BINARY, folder->path(), folder->scratch() + "/local", error);
    ASSERT_TRUE(local) << error;
    beyond = DashboardServer::start(KV_HOST_BINARY, folder->path(), folder->scratch() + "/beyond",
                                    error, std::string(kEveryAddress) + ":0");
    ASSERT_TRUE(beyond) << error;
    browser = WebDriver::start({}, error);
    ASSERT_TRUE(browser) << error;
    std::error_code ec;
    stdfs::create_directories(screensFolder(), ec);
    ASSERT_FALSE(ec) << screensFolder() << ": " << ec.message();
  }
  void TearDown() override {
    if (browser) {
      EXPECT_EQ(browser->close(), "");
    }
    for (auto* server : {&local, &beyond})
      if (*server) {
        EXPECT_EQ((*server)->stop(), "");
      }
  }

  std::string show(const Screen& screen) {
    if (screen.phone) return browser->emulatePhone(screen.width, screen.height, screen.scale);
    if (std::string why = browser->clearDevice(); !why.empty()) return why;
    return browser->setViewportSize(screen.width, screen.height);
  }
  std::string open(const Page& page) {
    const std::string url =
        (page.outward ? throughLoopback(beyond->url()) : local->url()) + page.path;
    if (std::string why = browser->navigate(url); !why.empty()) return why;
    return browser->waitUntil(
        std::string("if (document.readyState !== 'complete') return false;") + page.shows,
        kContentBound);
  }
  QJsonValue js(const std::string& script, const QJsonArray& args = {}) {
    std::string error;
    auto v = browser->execute(script, error, args);
    EXPECT_TRUE(v) << script.substr(0, 80) << ": " << error;
    return v ? *v : QJsonValue();
  }
  // Saves what the browser shows as NAME-SIZE.png, the whole page as NAME-SIZE-whole.png, and
  // says whether the first is the viewport at the screen's device pixels.
  void save(const std::string& name, const Screen& screen) {
    for (bool whole : {false, true}) {
      std::string error;
      const auto png = browser->screenshot(error, whole);
      ASSERT_TRUE(png) << error;
      const stdfs::path file =
          screensFolder() / (name + "-" + screen.name + (whole ? "-whole" : "") + ".png");
      std::ofstream(file, std::ios::binary) << *png;
      std::cout << "screenshot: " << file.string() << "\n";
      const auto size = pngSize(*png);
      ASSERT_TRUE(size) << file << " is no PNG";
      if (!whole) {
        EXPECT_EQ(*size, std::pair(static_cast<int>(screen.width * screen.scale),
                                   static_cast<int>(screen.height * screen.scale)))
            << file;
      }
    }
  }

  static inline std::unique_ptr<HostFolder> folder;
  static inline std::string setUpError;
  std::unique_ptr<DashboardServer> local, beyond;
  std::unique_ptr<WebDriver> browser;
};

TEST_F(Screens, EveryPageHoldsItsLayoutOnADesktopAndOnAPhone) {
  for (const Screen& screen : kScreens) {
    ASSERT_EQ(show(screen), "") << screen.name;
    for (const Page& page : kPages) {
      SCOPED_TRACE(std::string(page.name) + " at " + screen.name);
      std::string error;
      ASSERT_TRUE(browser->consoleLog(error)) << error;  // the last page's are not this one's
      EXPECT_EQ(open(page), "");
      EXPECT_EQ(describe(js("return [innerWidth, innerHeight];")),
                describe(QJsonArray{screen.width, screen.height}))
          << "the page is not laid out at the screen's size: a phone zooms out when something "
             "is wider than its screen";
      save(page.name, screen);
      const QJsonArray faults =
          js(kLayoutFaults, {screen.width, kSmallestTextPx, screen.phone ? kSmallestTargetPx : 0})
              .toArray();
      for (const auto& f : faults) ADD_FAILURE() << f.toString().toStdString();
      const auto log = browser->consoleLog(error);
      ASSERT_TRUE(log) << error;
      for (const auto& e : *log)
        EXPECT_TRUE(e.level != "SEVERE" &&
                    e.message.find("Content Security Policy") == std::string::npos)
            << e.level << " " << e.source << ": " << e.message;
    }
  }
}

}  // namespace
}  // namespace kv::browser
