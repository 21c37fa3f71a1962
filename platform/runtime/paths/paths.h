// Where the app keeps its files, its bundle's resources and info values, the
// user's preferred languages and the app's localisation table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/data/value.h"

namespace pelora::platform {

// Folders of the app (created on first use). By default on the desktop's XDG
// folders: the data folder is "pelora" under the XDG data home, Documents a
// folder inside it, Caches "pelora" under the XDG cache home. With a root set
// (tests) they are root/Library, root/Documents and root/Caches.
std::string documents_path();
std::string caches_path();
// Settings, keys and other files the user never handles.
std::string app_data_path();
// "" restores the desktop folders.
void set_paths_root(const std::string& root);
// The root set for tests, or "".
std::string paths_root();

// The bundle: the read-only folder of the app's resources. By default
// $PELORA_BUNDLE_DIR, else "share/pelora" beside the program's folder.
std::string bundle_path();
void set_bundle_path(const std::string& path);
// A resource by name, type (extension, may be empty) and folder (may be
// empty): the file in the folder itself first, then in the folder's
// "<language>.lproj" for each preferred language. nullopt when absent.
std::optional<std::string> path_for_resource(const std::string& name, const std::string& type,
                                             const std::string& folder = "");
// A value of the bundle's "Info.plist" ("CFBundleName",
// "CFBundleShortVersionString", ...); null when absent. Without the file the
// name is "Pelora" and the version the build's.
Value info_value(const std::string& key);

// Preferred languages, first the most preferred, as BCP 47 codes with the
// script ("zh-Hans-CN", "en-US"), from the desktop locale (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG). Tests set their own; an empty list restores the desktop's.
std::vector<std::string> preferred_languages();
void set_preferred_languages(std::vector<std::string> languages);

// The app's localisation table, keyed by the Chinese text: the entry of the
// first preferred language the bundle has a "Localizable.strings" for, or the
// key itself when that table has no (or an empty) entry.
std::string localized(const std::string& key);
// Drops the loaded table (after the language or the bundle changed).
void reload_localization();

// A view tree as the localisation pass sees it; the UI layer adapts its views.
class LocalizableView {
 public:
  virtual ~LocalizableView() = default;
  virtual std::vector<LocalizableView*> subviews() = 0;
  // The view's texts in order (a label's text, a field's placeholder, a
  // button's titles per state, a segmented control's titles); empty for views
  // without texts. set_texts gets the same number of texts back.
  virtual std::vector<std::string> texts() = 0;
  virtual void set_texts(const std::vector<std::string>& texts) = 0;
};

// Replaces every text of the tree by its localisation: the root first, then
// each subview in order, a subview's own subviews before the subview itself.
// The UI layer calls it once a page's views are loaded and set up.
void localize_view_tree(LocalizableView& root);

}  // namespace pelora::platform
