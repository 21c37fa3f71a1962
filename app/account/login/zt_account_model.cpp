/*
 * Keeps the remembered accounts as a property-list array on disk, read afresh and rewritten whole
 * on every change. readEntries turns the file into Entry records. findEntry matches an account by
 * its exact key. writeEntries seals plain values before the atomic write. Saving removes any
 * earlier entry for the account and then appends, so the array's end is the latest login;
 * readAccounts walks it backwards. The constructor merges the older dictionary file through
 * saveAccount and then deletes that file.
 */
#include "app/account/login/zt_account_model.h"

#include <cctype>
#include <filesystem>
#include <utility>

#include "app/foundation/helpers/klor_helpers.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/secrets/secret_box.h"

namespace pelora::app {

using platform::Value;

namespace {

// One element of the array: an account and its stored (sealed) value, or
// an element of another shape, kept as it was.
struct Entry {
  // When `account` is true, only `key` and `value` are used; otherwise only `other` is, so a
  // rewrite carries foreign elements through unchanged.
  bool account = false;
  std::string key, value;
  Value other;
};
using Entries = std::vector<Entry>;

std::optional<Entries> readEntries() {
  auto v = platform::plist_read_file(ZTAccountModel::getPlistPath());
  // A missing file, an unparsable one, or one whose top is not an array all read as nullopt.
  // Callers treat this as no store.
  if (!v || !v->array()) return std::nullopt;
  Entries out;
  for (const Value& element : *v->array()) {
    Entry e;
    const Value::Dict* d = element.dict();
    // Only a dictionary with exactly one key counts as an account; an empty dictionary, a larger
    // one, or any non-dictionary is kept as it is.
    if (d && d->size() == 1) {
      e.account = true;
      e.key = d->begin()->first;
      e.value = d->begin()->second.to_string();
    } else {
      e.other = element;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Only the first match is returned. Keys compare case-sensitively, so "Bob@x" and "bob@x" are
// separate accounts.
Entries::iterator findEntry(Entries& entries, const std::string& account) {
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->account && it->key == account) return it;
  return entries.end();
}

// Every value goes out sealed: a plain digest left by an older version is
// sealed now. A value that cannot be sealed (no key) is not written in the
// clear but emptied: the account stays, its password must be typed again.
void writeEntries(const Entries& entries) {
  const platform::SecretBox& box = platform::SecretBox::standard();
  Value::Array out;
  for (const Entry& e : entries) {
    if (!e.account) {
      out.push_back(e.other);
      continue;
    }
    std::string value = e.value;
    // An empty value (a cleared password) stays empty, and a value that is already sealed is not
    // sealed twice.
    if (!value.empty() && !platform::SecretBox::is_sealed(value)) {
      value = box.seal(value);
      if (value.empty()) PELORA_LOG_ERROR("[account] no key to seal a remembered password with: not kept");
    }
    out.push_back(Value(Value::Dict{{e.key, Value(std::move(value))}}));
  }
  // A failed write is only logged; callers are told nothing.
  if (!platform::atomic_write_file(ZTAccountModel::getPlistPath(), platform::plist_xml(Value(std::move(out))), true))
    PELORA_LOG_ERROR("[account] the account list could not be written");
}

std::string openValue(const std::string& text) {
  // A value not in sealed form, such as an empty one or a plain digest left in the clear, is
  // returned as it is.
  if (!platform::SecretBox::is_sealed(text)) return text;
  platform::Unsealed u = platform::SecretBox::standard().unseal(text);
  // A value that cannot be unsealed reads as empty, the same as a cleared password, so the user
  // has to type it again.
  if (!u.ok) {
    PELORA_LOG_ERROR("[account] a remembered password cannot be opened: %s", u.message.c_str());
    return "";
  }
  return std::move(u.value);
}

bool isDigest(const std::string& text) {
  // Exactly 32 characters of digits and lowercase a-f, the shape of an MD5 hex digest. Uppercase
  // hex does not count and would be digested again.
  if (text.size() != 32) return false;
  for (unsigned char c : text)
    if (!std::isdigit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

}  // namespace

ZTAccountModel::ZTAccountModel() { readAccountInfoFromOldPlist(); }

std::string ZTAccountModel::getPlistPath() { return platform::documents_path() + "/" + kAccountListFileName; }

void ZTAccountModel::saveAccount(const std::string& account, const std::string& password) {
  // The new entry always goes last, after its old position (if any) is removed. Saving an account
  // again therefore makes it the most recent.
  Entry entry{true, account, password, {}};
  auto entries = readEntries();
  if (!entries) {
    // With no readable store, the file is rewritten holding only this entry, which replaces any
    // foreign content.
    writeEntries(Entries{std::move(entry)});
    return;
  }
  if (auto it = findEntry(*entries, account); it != entries->end()) entries->erase(it);
  entries->push_back(std::move(entry));
  writeEntries(*entries);
}

void ZTAccountModel::deleteAccount(const std::string& account) {
  auto entries = readEntries();
  // With no store, nothing is written, so deleting never creates a file.
  if (!entries) return;
  // An unknown account still rewrites the file, which also seals any plain values left in it.
  if (auto it = findEntry(*entries, account); it != entries->end()) entries->erase(it);
  writeEntries(*entries);
}

void ZTAccountModel::deletePasswordWithAccount(const std::string& account) {
  if (!existAccount(account)) return;
  auto entries = readEntries();
  if (!entries) return;
  auto it = findEntry(*entries, account);
  if (it == entries->end()) return;
  // The entry keeps its position; only its value is emptied, and writeEntries stores it as an
  // empty string.
  it->value.clear();
  writeEntries(*entries);
}

std::optional<std::vector<std::string>> ZTAccountModel::readAccounts() const {
  auto entries = readEntries();
  if (!entries) return std::nullopt;
  std::vector<std::string> out;
  // Walking backwards puts the last one saved first; elements that are not accounts are skipped.
  for (auto it = entries->rbegin(); it != entries->rend(); ++it)
    if (it->account) out.push_back(it->key);
  return out;
}

std::optional<std::string> ZTAccountModel::readPasswordWithAccount(const std::string& account) const {
  auto entries = readEntries();
  if (!entries) return std::nullopt;
  auto it = findEntry(*entries, account);
  if (it == entries->end()) return std::nullopt;
  return openValue(it->value);
}

bool ZTAccountModel::existAccount(const std::string& account) const {
  auto entries = readEntries();
  return entries && findEntry(*entries, account) != entries->end();
}

void ZTAccountModel::readAccountInfoFromOldPlist() {
  const std::string path = platform::documents_path() + "/" + kOldAccountListFileName;
  auto old = platform::plist_read_file(path);
  if (!old || !old->dict()) return;
  // Accounts are saved in the dictionary's iteration order, each appended at the end, so the last
  // old key becomes the most recent. An account already in the current store takes the old file's
  // value.
  for (const auto& [account, value] : *old->dict()) {
    const std::string* text = value.string();
    // A value that is not a string is taken as an empty password.
    const std::string password = text ? *text : std::string();
    // The old store may hold a password as typed; the login sends only
    // digests, so anything else becomes its digest.
    saveAccount(account, password.empty() || isDigest(password) ? password : NSStringCoding::md5String32(password));
  }
  std::error_code ec;
  // The old file is removed even if a save failed, since saveAccount reports nothing. If the
  // removal fails it is only logged, and the next model merges the file again.
  if (!std::filesystem::remove(path, ec)) PELORA_LOG_ERROR("delete fail");
}

}  // namespace pelora::app
