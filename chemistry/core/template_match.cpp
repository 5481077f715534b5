#include "chemistry/core/template_match.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "chemistry/core/description.h"
#include "chemistry/core/df_value.h"

namespace kv::chem {
namespace {

namespace stdfs = std::filesystem;

struct Entry {
  std::string cls, sub, item;
};

Entry split(const std::string& entry) {
  size_t a = entry.find(','), b = entry.find(',', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return {entry, "", ""};
  return {entry.substr(0, a), entry.substr(a + 1, b - a - 1), entry.substr(b + 1)};
}

std::string templateFolder(const ChemModule& m, const std::string& kind) {
  return m.pluginFolder + "/Chemistry/" + (kind == "NB" ? "NBTemplate" : "HHTemplate") + "/";
}

// Template files in name order, so that a run is the same on every file system.
std::vector<std::string> templates(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : stdfs::directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == ".encr")
      names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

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
          std::string entry = GetClassName(m, c) + "," + name + "," + GetDataName(m, c, s, i);
          if (joined.find(entry) == std::string::npos) return false;
        }
      }
  }
  return true;
}

// The indices of the last item of those names, in class, subclass, item order.
bool lastIndices(ChemModule& m, const Entry& e, int32_t& cls, int32_t& sub, int32_t& item) {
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
    if (loadCfgQuietly(m, m.hostFolder + encrPath) != 0) {
      tellUser(m, "Error at Match_Template : Cannot find the Device encr file");
      break;
    }
    if (allFound(m, list)) {
      matches.push_back(name);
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
  if (total <= 1) return 100;
  return static_cast<int16_t>(std::nearbyint(double(done) / double(total - 1) * 100));
}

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
  if (m.progress)
    m.progress->DoProgress("Chemistry Selection", "Reading Chemical Information - Please Wait");
  auto stop = [&m](int32_t st) {
    if (m.progress) m.progress->StopProgress();
    unloadCfg(m);
    return st;
  };
  std::string text;
  for (size_t k = 0; k < list.size(); ++k) {
    const Entry e = split(list[k]);
    DataItem f;
    FindDataItem(m, e.cls, e.sub, e.item, f, true);
    // A value that could not be read is not stored: the file would claim it was.
    if (int32_t st = ReadWriteDFValue(m, static_cast<int16_t>(f.subclassId),
                                      static_cast<int16_t>(f.offset), text, f.type, 0))
      return stop(st);
    int32_t c = 0, s = 0, i = 0;
    if (lastIndices(m, e, c, s, i)) m.reader->SetValue(c, s, i, text);
    if (m.progress) m.progress->SetProgress(readProgress(k, list.size()));
    // Rewritten after every parameter: an interrupted read leaves what was read so far.
    if (int32_t st = m.reader->WriteXcfgFileE(outPath)) {
      tellUser(m, "Cannot find the Device encr file to write to");
      return stop(st);
    }
  }
  return stop(0);
}

}  // namespace kv::chem
