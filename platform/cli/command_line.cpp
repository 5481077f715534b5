#include "platform/cli/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <map>

namespace kv::cli {
namespace {

// Byte for byte, whatever the bytes: an argument that is not UTF-8 reaches the program as it
// was given, to be judged there.
QString qtText(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

std::string bytesOf(const QString& s) {
  const QByteArray bytes = s.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

const Option* find(const std::vector<Option>& table, const std::string& name) {
  for (const auto& option : table)
    for (const auto& n : option.names)
      if (n == name) return &option;
  return nullptr;
}

bool negativeNumber(const std::string& a) {
  return a.size() > 1 && a[0] == '-' && ((a[1] >= '0' && a[1] <= '9') || a[1] == '.');
}

// The parser's reasons are sentences of its own; this says the first word it refused as the
// user wrote it, in the words of the programs' other refusals.
std::string firstFault(const std::vector<Option>& table, const std::vector<std::string>& args,
                       ParseRules rules) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-' || (rules.negativeNumbersAreWords && negativeNumber(a)))
      continue;
    const size_t eq = a.find('=');
    const std::string word = a.substr(0, eq);
    if (a[1] != '-') {
      for (size_t c = 1; c < word.size(); ++c) {
        const Option* option = find(table, word.substr(c, 1));
        if (!option) return "unknown option " + word;
        if (option->takesValue()) {
          if (c + 1 == a.size() && ++i >= args.size()) return word + " needs a value";
          break;
        }
      }
      continue;
    }
    const Option* option = find(table, word.substr(2));
    if (!option) return "unknown option " + word;
    if (!option->takesValue() && eq != std::string::npos) return word + " takes no value";
    if (option->takesValue() && eq == std::string::npos && ++i >= args.size())
      return word + " needs a value";
  }
  return "";
}

}  // namespace

std::string Option::name() const {
  for (const auto& n : names)
    if (n.size() > 1) return n;
  return names.empty() ? std::string() : names.front();
}

bool CommandLine::has(const std::string& name) const {
  for (const auto& g : options)
    if (g.name == name) return true;
  return false;
}

std::optional<CommandLine> parse(const std::vector<Option>& table,
                                 const std::vector<std::string>& args, std::string& error,
                                 ParseRules rules) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  for (const auto& option : table) {
    QStringList names;
    for (const auto& n : option.names) names << qtText(n);
    parser.addOption(QCommandLineOption(names, QString(), qtText(option.valueName)));
  }
  // A negative number goes through as a mark no argument can hold (a NUL) and comes back.
  std::vector<std::string> numbers;
  QStringList list{QStringLiteral("program")};
  for (const auto& a : args) {
    if (rules.negativeNumbersAreWords && negativeNumber(a)) {
      list << QChar(u'\0') + QString::number(numbers.size());
      numbers.push_back(a);
    } else {
      list << qtText(a);
    }
  }
  const auto restored = [&numbers](const QString& s) {
    if (!s.isEmpty() && s[0] == QChar(u'\0')) return numbers.at(s.mid(1).toULongLong());
    return bytesOf(s);
  };
  if (!parser.parse(list)) {
    error = firstFault(table, args, rules);
    if (error.empty()) error = parser.errorText().toStdString();
    return std::nullopt;
  }
  CommandLine line;
  std::map<const Option*, qsizetype> taken;  // the values of each option read so far
  for (const QString& given : parser.optionNames()) {
    const Option* option = find(table, bytesOf(given));
    if (!option) continue;
    std::string value;
    if (option->takesValue()) value = restored(parser.values(given).at(taken[option]++));
    line.options.push_back({option->name(), value});
  }
  for (const QString& word : parser.positionalArguments()) line.words.push_back(restored(word));
  return line;
}

std::string refusal(const std::string& program, const std::string& error) {
  return program + ": " + error + " (" + program + " --help lists the options)";
}

}  // namespace kv::cli
