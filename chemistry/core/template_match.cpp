#include "chemistry/core/template_match.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "chemistry/core/description.h"
#include "chemistry/core/df_value.h"
#include "platform/fs/files.h"

namespace kv::chem {
namespace {

namespace stdfs = std::filesystem;

struct Entry {
  std::string cls, sub, item;
};

// Cuts at the first two commas only, so an item name may itself hold commas: "A,B,C,D" gives A, B
// and "C,D". With fewer than two commas the whole text becomes the class and the other two names
// stay empty.
Entry split(const std::string& entry) {
  size_t a = entry.find(','), b = entry.find(',', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return {entry, "", ""};
  return {entry.substr(0, a), entry.substr(a + 1, b - a - 1), entry.substr(b + 1)};
}

// Any kind but "NB" gives the HHTemplate folder, so callers must check the kind themselves.
std::string templateFolder(const ChemModule& m, const std::string& kind) {
  return m.pluginFolder + "/Chemistry/" + (kind == "NB" ? "NBTemplate" : "HHTemplate") + "/";
}

// Template files in name order, so that a run is the same on every file system.
std::vector<std::string> templates(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code passed, a folder that cannot be opened gives an empty range instead of an
  // exception, and Match_Template then reports that there are no templates.
  for (auto& e : stdfs::directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == ".encr")
      names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The list comes from a template, but the lookup goes to whichever description is loaded, so the
// device's must be loaded by now.
bool allFound(ChemModule& m, const std::vector<std::string>& list) {
  for (const std::string& e : list) {
    Entry p = split(e);
    DataItem f;
    if (FindDataItem(m, p.cls, p.sub, p.item, f, true) == kShownFailure) return false;
  }
  return true;
}

// Every subclass of the template (but "OL Cfg") must hold in the device just the template's
// items: a device that extends one is another layout.
bool deviceMatchesTemplate(ChemModule& m, const std::vector<std::string>& list) {
  std::vector<std::string> names;
  for (const std::string& e : list) {
    // A name that is part of one already collected is left out, which also keeps a subclass with
    // many items from being collected more than once.
    std::string sub = split(e).sub;
    bool partOfOne = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return n.find(sub) != std::string::npos;
    });
    if (!partOfOne) names.push_back(sub);
  }
  if (!names.empty()) {
    auto ol = std::find_if(names.rbegin(), names.rend(), [](const std::string& n) {
      return n.find("OL Cfg") != std::string::npos;
    });
    // The base of a reverse iterator lies one past its element, so stepping on with next first
    // makes the erase hit the very name that was found.
    names.erase(ol != names.rend() ? std::next(ol).base() : names.begin());
  }
  std::string joined;
  for (const std::string& e : list) joined += (joined.empty() ? "" : " ") + e;
  for (const std::string& name : names) {
    for (int32_t c = 0; c < m.reader->GetNumClasses(); ++c)
      for (int32_t s = 0; s < m.reader->GetNumSubClasses(c); ++s) {
        int32_t id = 0;
        if (GetSubClassName(m, c, s, id) != name) continue;
        for (int32_t i = 0; i < m.reader->GetNumData(c, s); ++i) {
          // Built in the same "class,subclass,item" form as templateList, because it is searched
          // for as text in the joined list. Change one form and the other must follow, or device
          // items would no longer be found.
          std::string entry = GetClassName(m, c) + "," + name + "," + GetDataName(m, c, s, i);
          if (joined.find(entry) == std::string::npos) return false;
        }
      }
  }
  return true;
}

// The indices of the last item of those names, in class, subclass, item order.
bool lastIndices(ChemModule& m, const Entry& e, int32_t& cls, int32_t& sub, int32_t& item) {
  // The scan does not stop at a hit, so a later item of the same names replaces an earlier one.
  // When none is found the three outputs keep the caller's values.
  bool found = false;
  for (int32_t c = 0; c < m.reader->GetNumClasses(); ++c) {
    if (GetClassName(m, c) != e.cls) continue;
    for (int32_t s = 0; s < m.reader->GetNumSubClasses(c); ++s) {
      int32_t id = 0;
      if (GetSubClassName(m, c, s, id) != e.sub) continue;
      for (int32_t i = 0; i < m.reader->GetNumData(c, s); ++i)
        if (GetDataName(m, c, s, i) == e.item) {
          cls = c;
          sub = s;
          item = i;
          found = true;
        }
    }
  }
  return found;
}

}  // namespace

// Lists whichever description is loaded, template or device. The strings are copies, so the list
// stays usable after unloadCfg. Without a reader it is empty.
std::vector<std::string> templateList(ChemModule& m) {
  std::vector<std::string> list;
  if (!m.reader) return list;
  for (int32_t c = 0; c < m.reader->GetNumClasses(); ++c)
    for (int32_t s = 0; s < m.reader->GetNumSubClasses(c); ++s) {
      int32_t id = 0;
      const std::string sub = GetSubClassName(m, c, s, id);
      for (int32_t i = 0; i < m.reader->GetNumData(c, s); ++i)
        list.push_back(GetClassName(m, c) + "," + sub + "," + GetDataName(m, c, s, i));
    }
  return list;
}

int32_t Match_Template(ChemModule& m, const std::string& encrPath, const std::string& kind,
                       std::string& templateName) {
  // Only notebook templates are matched; another kind is refused before anything is loaded or
  // shown.
  if (kind != "NB") return kShownFailure;
  const std::string folder = templateFolder(m, kind);
  const auto files = templates(folder);
  if (files.empty()) {
    tellUser(
        m, "No Notebook Templates found. Please contact Orvel and obtain Encrypted Template Files");
    return kShownFailure;
  }
  std::vector<std::string> matches;
  std::vector<std::string> matchedList;
  for (const std::string& name : files) {
    if (loadCfgQuietly(m, folder + name) != 0) {
      tellUser(m, "Cannot find the Template .encr file");
      break;
    }
    std::vector<std::string> list = templateList(m);
    unloadCfg(m);
    // Loaded again for each template, since the template took its place in the reader. After the
    // last pass it stays loaded for the reverse check below.
    if (loadCfgQuietly(m, m.hostFolder + encrPath) != 0) {
      tellUser(m, "Error at Match_Template : Cannot find the Device encr file");
      break;
    }
    // The loop goes on after a match, so that a second matching template is noticed and refused
    // instead of the first in name order winning.
    if (allFound(m, list)) {
      matches.push_back(name);
      // Keeping the list of the latest match is enough: with more than one match the function
      // returns before the list is used.
      matchedList = list;
    }
  }
  if (matches.empty()) {
    tellUser(
        m, "Chem File did not match any Template. Please get in touch with Orvel to sort this out");
    unloadCfg(m);
    return kShownFailure;
  }
  if (matches.size() > 1) {
    tellUser(
        m,
        " The Chem File you are trying to program matches more than one Template. Please get in "
        "touch with Orvel to sort this out");
    unloadCfg(m);
    return kShownFailure;
  }
  // The reverse check compares the matched template, whatever came after it in the folder.
  if (!deviceMatchesTemplate(m, matchedList)) {
    tellUser(m, "Device encr and template file do not match ");
    unloadCfg(m);
    return kShownFailure;
  }
  templateName = matches.front();
  unloadCfg(m);
  return 0;
}

int16_t readProgress(size_t done, size_t total) {
  // Also keeps the division below from a zero divisor when there is a single parameter.
  if (total <= 1) return 100;
  // In the default rounding mode halves go to the even number: done 1 of 9 is 12.5 and gives 12,
  // done 3 of 9 is 37.5 and gives 38.
  return static_cast<int16_t>(std::nearbyint(double(done) / double(total - 1) * 100));
}

namespace {

// One template parameter: where the gauge keeps it, and the item of the output it goes to.
struct Parameter {
  Entry entry;
  DataItem place;
  // Indices into the loaded description, so they hold only until it is unloaded.
  int32_t cls = 0, sub = 0, item = 0;
};

std::string named(const Entry& e) { return e.cls + "." + e.sub + "." + e.item; }

// Every parameter found in the loaded description, before anything is read: a template item
// the device lacks would read an unrelated place.
int32_t resolve(ChemModule& m, const std::vector<std::string>& list,
                const std::string& templateName, const std::string& outPath,
                std::vector<Parameter>& out) {
  // Stops at the first missing item. The output then holds only the parameters before it, and
  // Read_From_Device returns without using them.
  for (const std::string& text : list) {
    Parameter p{split(text), {}, 0, 0, 0};
    if (FindDataItem(m, p.entry.cls, p.entry.sub, p.entry.item, p.place, true) == kShownFailure ||
        !lastIndices(m, p.entry, p.cls, p.sub, p.item)) {
      tellUser(m, "The device description has no " + named(p.entry) + ", which the template " +
                      templateName + " reads. Nothing was written to " + outPath + ".");
      return kShownFailure;
    }
    out.push_back(p);
  }
  return 0;
}

// Each output written beside its place and renamed over it only when all were written, so a
// failure leaves every chosen file as it was.
int32_t writeOutputs(ChemModule& m, const std::vector<std::string>& outputs) {
  std::vector<std::string> written;
  auto discard = [&] {
    for (const std::string& f : written) fs::removeFile(f);
  };
  for (const std::string& out : outputs) {
    // Placed in the target's own folder, because a rename does not work across file systems.
    const std::string part = out + ".part";
    if (int32_t st = m.reader->WriteXcfgFileE(part)) {
      discard();
      tellUser(m, "Cannot find the Device encr file to write to. Nothing was written to " +
                      outputs.front() + ".");
      return st;
    }
    written.push_back(part);
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::error_code ec;
    stdfs::rename(written[i], outputs[i], ec);
    if (ec) {
      discard();
      tellUser(m, "Cannot write " + outputs[i] + ": " + ec.message() + ".");
      return kShownFailure;
    }
  }
  return 0;
}

}  // namespace

int32_t Read_From_Device(ChemModule& m, const std::string& encrPath, const std::string& kind,
                         const std::string& templateName, const std::string& outPath) {
  if (kind != "NB" && kind != "HH") return kShownFailure;
  if (int32_t st = loadCfgQuietly(m, templateFolder(m, kind) + templateName)) {
    tellUser(m, "Error at Read_From_Device : Cannot find the Device encr file");
    return st;
  }
  const std::vector<std::string> list = templateList(m);
  unloadCfg(m);
  if (int32_t st = loadCfgQuietly(m, m.hostFolder + encrPath)) {
    tellUser(m, "Error at Read_From_Device : Cannot find the Device encr file");
    return st;
  }
  std::vector<Parameter> parameters;
  if (int32_t st = resolve(m, list, templateName, outPath, parameters)) {
    unloadCfg(m);
    return st;
  }
  if (m.progress)
    m.progress->DoProgress("Chemistry Selection", "Reading Chemical Information - Please Wait");
  auto stop = [&m](int32_t st) {
    if (m.progress) m.progress->StopProgress();
    unloadCfg(m);
    return st;
  };
  for (size_t k = 0; k < parameters.size(); ++k) {
    const Parameter& p = parameters[k];
    std::string text;
    if (ReadWriteDFValue(m, static_cast<int16_t>(p.place.subclassId),
                         static_cast<int16_t>(p.place.offset), text, p.place.type, 0) != 0 ||
        m.reader->SetValue(p.cls, p.sub, p.item, text) != 0) {
      tellUser(m, "Reading the chemistry from the gauge failed at " + named(p.entry) +
                      ". Nothing was written to " + outPath + ".");
      return stop(kShownFailure);
    }
    if (m.progress) m.progress->SetProgress(readProgress(k, parameters.size()));
  }
  return stop(writeOutputs(m, {outPath}));
}

}  // namespace kv::chem
