/*
 * Keeps process-wide path, bundle and language settings behind one mutex, resolves app folders and
 * bundle resources from them, and serves a localisation table loaded lazily. The table is read on
 * the first localized call after any change. It holds the keys-language table plus the table of
 * the first preferred language, trying shorter dash prefixes, that has a Localizable.strings in
 * the bundle. Setting the bundle or the languages, or calling reload_localization, resets the
 * table so the next lookup reloads it. Languages come from the test override when set, else from
 * the desktop locale variables turned into BCP 47 codes with ICU likely subtags.
 */
#include "platform/runtime/paths/paths.h"

#include <unicode/locid.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/paths/qt_translations.h"

#ifndef PELORA_VERSION
// Used by info_value when the bundle's Info.plist lacks the version keys.
#define PELORA_VERSION "0.1"
#endif

namespace pelora::platform {

namespace {

// Guards g_root, g_bundle, g_languages and g_table; functions ending in _locked expect it already
// held.
std::mutex g_mu;
std::string g_root;
std::string g_bundle;
std::vector<std::string> g_languages;

// loaded false means the next localized call rebuilds both maps from the bundle.
struct Table {
  bool loaded = false;
  std::map<std::string, std::string> entries;
  // The table of the language the keys are written in: most keys are their
  // own Chinese text, but a few are names ("登录账号国外提示信息") whose text
  // only a table holds; a language without a table, or a table without the
  // entry, falls back to it so that no name ever shows.
  std::map<std::string, std::string> keys_language;
};
constexpr const char* kKeysLanguage = "zh-Hans";
Table g_table;

// Creates the folder and any missing parents, then returns the path as given.
std::string made(const QString& path) {
  QDir().mkpath(path);
  return path.toStdString();
}

std::string root_or_empty() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_root;
}

// Follows the /proc/self/exe link to the running program's file and returns the folder holding it.
std::string program_dir() {
  // Works with or without an application object.
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath().toStdString();
}

// "zh_CN.UTF-8@calendar=buddhist" -> "zh-Hans-CN": the locale with its likely script.
std::string bcp47_with_script(const std::string& posix) {
  std::string name = posix;
  const size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name = name.substr(0, cut);
  // C and POSIX carry no language, so they yield "", which callers drop.
  if (name.empty() || name == "C" || name == "POSIX") return {};
  icu::Locale loc(name.c_str());
  UErrorCode st = U_ZERO_ERROR;
  loc.addLikelySubtags(st);
  if (U_FAILURE(st) || loc.isBogus()) return {};
  std::string out = loc.getLanguage();
  // Only Chinese keeps its script, which tells zh-Hans from zh-Hant; "fr" expands to fr-Latn-FR
  // and comes out as "fr-FR".
  if (*loc.getScript() && out == "zh") out += std::string("-") + loc.getScript();
  if (*loc.getCountry()) out += std::string("-") + loc.getCountry();
  return out;
}

std::vector<std::string> desktop_languages() {
  std::vector<std::string> out;
  // add drops empty codes and duplicates, so each language keeps its first, highest-priority
  // position.
  auto add = [&](const std::string& code) {
    if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  };
  // LANGUAGE is a colon-separated priority list; it is honoured only with a real locale set.
  const char* lc_all = std::getenv("LC_ALL");
  const char* lc_messages = std::getenv("LC_MESSAGES");
  const char* lang = std::getenv("LANG");
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, each only when non-empty.
  const char* main_locale = lc_all && *lc_all ? lc_all : lc_messages && *lc_messages ? lc_messages : lang;
  const char* language = std::getenv("LANGUAGE");
  if (language && *language && main_locale && *main_locale) {
    std::string list = language;
    size_t from = 0;
    // Example: "fr:en_GB" gives "fr" and then "en_GB", that is fr-FR and en-GB; an empty item
    // between two colons converts to "" and is dropped.
    while (from <= list.size()) {
      const size_t colon = list.find(':', from);
      add(bcp47_with_script(list.substr(from, colon == std::string::npos ? std::string::npos : colon - from)));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
  }
  if (main_locale) add(bcp47_with_script(main_locale));
  // With nothing usable, for example LANG=C and no LANGUAGE, the list is en-US alone.
  if (out.empty()) out.push_back("en-US");
  return out;
}

// The body of a "Localizable.strings" file: either a property-list dictionary
// or the text form of lines "key" = "value"; with /* */ and // comments.
std::map<std::string, std::string> parse_strings(const std::string& bytes) {
  std::map<std::string, std::string> out;
  // An XML plist contains "<plist" and a binary one starts with "bplist"; only entries whose value
  // is a string are kept.
  if (bytes.find("<plist") != std::string::npos || bytes.rfind("bplist", 0) == 0) {
    if (auto v = plist_parse(bytes); v && v->dict()) {
      for (const auto& [k, item] : *v->dict()) {
        if (item.string()) out[k] = *item.string();
      }
    }
    return out;
  }
  size_t i = 0;
  const size_t n = bytes.size();
  // Skips a leading UTF-8 byte-order mark.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) i = 3;
  // Skips whitespace and comments again and again until other text; an unclosed block comment runs
  // to the end of the input.
  auto skip = [&] {
    for (;;) {
      while (i < n && isspace(static_cast<unsigned char>(bytes[i]))) ++i;
      if (bytes.compare(i, 2, "/*") == 0) {
        const size_t end = bytes.find("*/", i + 2);
        i = end == std::string::npos ? n : end + 2;
      } else if (bytes.compare(i, 2, "//") == 0) {
        const size_t end = bytes.find('\n', i);
        i = end == std::string::npos ? n : end + 1;
      } else {
        return;
      }
    }
  };
  // Reads a quoted string at i into s; it fails when there is no opening quote or the input ends
  // before the closing one. Example: \" yields a quote and \n a newline.
  auto quoted = [&](std::string* s) {
    if (i >= n || bytes[i] != '"') return false;
    ++i;
    s->clear();
    while (i < n && bytes[i] != '"') {
      char c = bytes[i++];
      if (c == '\\' && i < n) {
        c = bytes[i++];
        switch (c) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          default: break;  // \" \\ and anything else stand for themselves
        }
      }
      s->push_back(c);
    }
    if (i >= n) return false;
    ++i;
    return true;
  };
  std::string key, value;
  // Parsing stops at the first malformed pair but keeps the pairs before it; the semicolon is
  // optional, and a later duplicate key overwrites the earlier one.
  for (;;) {
    skip();
    if (i >= n || !quoted(&key)) break;
    skip();
    if (i >= n || bytes[i] != '=') break;
    ++i;
    skip();
    if (!quoted(&value)) break;
    skip();
    if (i < n && bytes[i] == ';') ++i;
    out[key] = value;
  }
  return out;
}

void load_table_locked() {
  // Marked loaded first, so a bundle without tables is not read again on every lookup.
  g_table.loaded = true;
  g_table.entries.clear();
  g_table.keys_language.clear();
  // Reads g_bundle directly because g_mu is held; localized fills it through bundle_path before
  // taking the lock.
  const std::string bundle = g_bundle;
  if (std::string bytes; read_whole_file(bundle + "/" + kKeysLanguage + ".lproj/Localizable.strings", &bytes))
    g_table.keys_language = parse_strings(bytes);
  // Calls desktop_languages directly because preferred_languages would lock g_mu, which this
  // thread already holds.
  std::vector<std::string> langs = g_languages.empty() ? desktop_languages() : g_languages;
  for (const std::string& lang : langs) {
    // "zh-Hans-CN" tries "zh-Hans-CN", "zh-Hans", "zh"; "en-US" tries "en-US", "en".
    std::string candidate = lang;
    for (;;) {
      std::string bytes;
      if (read_whole_file(bundle + "/" + candidate + ".lproj/Localizable.strings", &bytes)) {
        // The first table found wins; later languages are not read even when it lacks a key, and
        // the lookup then falls back to keys_language.
        g_table.entries = parse_strings(bytes);
        return;
      }
      const size_t dash = candidate.rfind('-');
      if (dash == std::string::npos) break;
      candidate.resize(dash);
    }
  }
}

// Views without texts are left alone, so set_texts is never called on them.
void localize_one(LocalizableView& view) {
  std::vector<std::string> texts = view.texts();
  if (texts.empty()) return;
  for (std::string& t : texts) t = localized(t);
  view.set_texts(texts);
}

// Recurses only into subviews that have subviews of their own, localising each one's descendants
// before it; null entries are skipped.
void localize_subviews(LocalizableView& view) {
  for (LocalizableView* sub : view.subviews()) {
    if (!sub) continue;
    if (!sub->subviews().empty()) localize_subviews(*sub);
    localize_one(*sub);
  }
}

}  // namespace

std::string documents_path() {
  const std::string root = root_or_empty();
  // Without a root, Documents sits inside app_data_path's folder, and that call creates the folder
  // too.
  if (!root.empty()) return made(QString::fromStdString(root + "/Documents"));
  return made(QString::fromStdString(app_data_path()) + "/Documents");
}

std::string caches_path() {
  const std::string root = root_or_empty();
  if (!root.empty()) return made(QString::fromStdString(root + "/Caches"));
  return made(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/pelora");
}

std::string app_data_path() {
  const std::string root = root_or_empty();
  if (!root.empty()) return made(QString::fromStdString(root + "/Library"));
  return made(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/pelora");
}

void set_paths_root(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_root = root;
}

std::string paths_root() { return root_or_empty(); }

// The cached path is read under the lock, the default is worked out unlocked, and it is stored
// only if still empty, so concurrent first callers all return the first value stored.
std::string bundle_path() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_bundle.empty()) return g_bundle;
  }
  const char* env = std::getenv("PELORA_BUNDLE_DIR");
  std::string path = env && *env ? env : program_dir() + "/../share/pelora";
  path = QDir::cleanPath(QString::fromStdString(path)).toStdString();
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_bundle.empty()) g_bundle = path;
  return g_bundle;
}

void set_bundle_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_bundle = path;
  // Resetting the table makes the next localized call read the new bundle.
  g_table = Table{};
}

std::optional<std::string> path_for_resource(const std::string& name, const std::string& type,
                                             const std::string& folder) {
  // Rejects ".." in the name or folder and '/' in the type; "../outside" gives nullopt.
  if (name.empty() || name.find("..") != std::string::npos || type.find('/') != std::string::npos ||
      folder.find("..") != std::string::npos) {
    return std::nullopt;  // resources never lie outside the bundle
  }
  const std::string dir = bundle_path() + (folder.empty() ? "" : "/" + folder);
  const std::string file = type.empty() ? name : name + "." + type;
  auto exists = [](const std::string& p) { return QFileInfo(QString::fromStdString(p)).isFile(); };
  // A file directly in the folder wins over any localised copy.
  if (exists(dir + "/" + file)) return dir + "/" + file;
  // Example: with zh-Hans-CN preferred, the lookup tries zh-Hans-CN.lproj, then zh-Hans.lproj,
  // then zh.lproj before moving to the next language.
  for (const std::string& lang : preferred_languages()) {
    std::string candidate = lang;
    for (;;) {
      const std::string p = dir + "/" + candidate + ".lproj/" + file;
      if (exists(p)) return p;
      const size_t dash = candidate.rfind('-');
      if (dash == std::string::npos) break;
      candidate.resize(dash);
    }
  }
  return std::nullopt;
}

Value info_value(const std::string& key) {
  if (auto info = plist_read_file(bundle_path() + "/Info.plist"); info && info->dict()) {
    const Value& v = (*info)[key];
    if (!v.is_null()) return v;
  }
  // Reached when the file, or the key in it, is absent; a key present in the file always wins over
  // these defaults.
  if (key == "CFBundleName" || key == "CFBundleDisplayName") return Value("Pelora");
  if (key == "CFBundleShortVersionString" || key == "CFBundleVersion") return Value(PELORA_VERSION);
  return Value();
}

std::vector<std::string> preferred_languages() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // A list set by the tests takes priority over the desktop locale.
    if (!g_languages.empty()) return g_languages;
  }
  return desktop_languages();
}

void set_preferred_languages(std::vector<std::string> languages) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_languages = std::move(languages);
    g_table = Table{};
  }
  // Qt's own texts change language with the app's.
  install_qt_translations();
}

std::string localized(const std::string& key) {
  // Calling bundle_path before locking also fills g_bundle, which load_table_locked reads while
  // the lock is held.
  if (bundle_path().empty()) return key;
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_table.loaded) load_table_locked();
  auto it = g_table.entries.find(key);
  // Empty entries count as missing: "空" = "" shows the key.
  if (it != g_table.entries.end() && !it->second.empty()) return it->second;
  it = g_table.keys_language.find(key);
  // The keys-language table is the last resort, so a key that is a name still shows its text when
  // the chosen table lacks it.
  if (it != g_table.keys_language.end() && !it->second.empty()) return it->second;
  return key;
}

void reload_localization() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_table = Table{};
}

void localize_view_tree(LocalizableView& root) {
  localize_one(root);
  // The root is localised before any subview.
  localize_subviews(root);
}

}  // namespace pelora::platform
