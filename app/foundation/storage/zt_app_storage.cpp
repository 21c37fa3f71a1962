/*
 * Maps each app setting to one key in the settings store, with typed readers that fall back to
 * defaults. The cloud user is cached in memory, and its password is sealed through the secret box
 * under a key of its own. The shared instance is built once over the standard store and box and
 * from then on answers the database's user scope through readUserId. User reads and writes go
 * through userMu_ and the navigation class through navMu_; other settings go straight to the
 * store. The validated integers and the app model repair the store on read by writing their
 * default back.
 */
#include "app/foundation/storage/zt_app_storage.h"

#include <initializer_list>
#include <optional>

#include "app/foundation/database/zt_user_scope.h"
#include "app/foundation/storage/zt_user_defaults_save.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {

using platform::Value;

ZTAppStorage& ZTAppStorage::sharedInstance() {
  static ZTAppStorage instance(platform::Settings::standard(), platform::SecretBox::standard());
  // The static bool makes registerUserScope run once, on the first call and after the instance
  // exists; C++ makes that initialisation thread-safe.
  static const bool registered = (instance.registerUserScope(), true);
  (void)registered;
  return instance;
}

ZTAppStorage::ZTAppStorage(platform::Settings& store, platform::SecretBox& secrets)
    : store_(store), secrets_(secrets) {}

void ZTAppStorage::registerUserScope() {
  // The lambda holds `this`, so a store built directly must outlive its registration.
  setUserIdReader([this] { return readUserId(); });
}

void ZTAppStorage::writeJSONObject(const Value& object, const std::string& key) {
  // A null value stores null (the header says this removes the key). Any other value is stored as
  // its JSON text, so a dictionary becomes a string under the key.
  saveObject(store_, key, object.is_null() ? Value() : Value(platform::json_text(object)));
}

Value ZTAppStorage::readJSONObjectForKey(const std::string& key) const {
  const std::string text = store_.string(key);
  if (NSStringVerify::isEmpty(text)) return {};
  auto parsed = platform::json_parse(text);
  // Empty text, text that fails to parse, and JSON that is not a dictionary (an array, say) all
  // read as null.
  if (!parsed || !parsed->dict()) return {};
  return *parsed;
}

void ZTAppStorage::writeLaunchFlag(bool flag) { saveBool(store_, kStorageLaunchFlag, flag); }
bool ZTAppStorage::readLaunchFlag() const { return store_.boolean(kStorageLaunchFlag); }
void ZTAppStorage::writeRotateFlag(bool flag) { saveBool(store_, kStorageRotateFlag, flag); }
bool ZTAppStorage::readRotateFlag() const { return store_.boolean(kStorageRotateFlag); }

// The user record: the JSON object keeps who the user is; the password the
// service accepts is a credential in effect, so it is sealed under the
// install's key and stored apart, never in the clear, and blanked in logs.
void ZTAppStorage::writeUserInfo(std::shared_ptr<ZTUserInfoBean> user) {
  // The cache is replaced first, so readUserInfo returns this user even when the sealing below
  // fails.
  std::lock_guard<std::mutex> lock(userMu_);
  user_ = user;
  if (!user) {
    store_.remove(kStorageUserCredential);
    writeJSONObject(Value(), kStorageUserInfo);
    return;
  }
  // A blank password, as after a logout, drops any stored credential while the record itself is
  // kept.
  if (user->password.empty()) {
    store_.remove(kStorageUserCredential);
  } else {
    platform::log::add_secret(user->password);
    const std::string sealed = secrets_.seal(user->password);
    if (sealed.empty()) {
      // Without a key the login holds for this run only.
      platform::log::write(platform::log::Level::warning,
                           "[storage] no key to seal the cloud credential with: not stored");
      store_.remove(kStorageUserCredential);
    } else {
      store_.set(kStorageUserCredential, sealed);
    }
  }
  writeJSONObject(jsonFromRecord(*user), kStorageUserInfo);
}

std::shared_ptr<ZTUserInfoBean> ZTAppStorage::loadUserLocked() {
  const Value object = readJSONObjectForKey(kStorageUserInfo);
  // A missing or unreadable record means no user, even when a sealed credential is still stored.
  if (object.is_null()) return nullptr;
  auto user = std::make_shared<ZTUserInfoBean>(recordFromJSON<ZTUserInfoBean>(object));
  // A record without a credential loads as a user who is not logged in.
  const std::string sealed = store_.string(kStorageUserCredential);
  if (!sealed.empty()) {
    const platform::Unsealed u = secrets_.unseal(sealed);
    if (u.ok) {
      user->password = u.value;
      platform::log::add_secret(user->password);
    } else {
      // The user stays known; only the login is lost.
      platform::log::logf(platform::log::Level::warning, "[storage] cloud credential unreadable: %s",
                          u.message.c_str());
    }
  }
  if (const std::string* plain = object["password"].string()) {
    // An older build kept the password in the JSON text: take it once and
    // move it under the seal.
    if (user->password.empty()) user->password = *plain;
    if (!user->password.empty()) platform::log::add_secret(user->password);
    // A blank password is never sealed. When sealing fails, nothing is rewritten, so the plain
    // copy stays in the JSON for a later load to try again.
    const std::string sealed_now = user->password.empty() ? "" : secrets_.seal(user->password);
    if (user->password.empty() || !sealed_now.empty()) {
      if (!sealed_now.empty()) store_.set(kStorageUserCredential, sealed_now);
      writeJSONObject(jsonFromRecord(*user), kStorageUserInfo);
    }
  }
  return user;
}

std::shared_ptr<ZTUserInfoBean> ZTAppStorage::readUserInfo() {
  std::lock_guard<std::mutex> lock(userMu_);
  // A null result is not kept in the cache, so while nothing is stored, each call reads the store
  // again.
  if (!user_) user_ = loadUserLocked();
  return user_;
}

bool ZTAppStorage::isLogin() {
  const auto user = readUserInfo();
  return user && !NSStringVerify::isEmpty(user->password);
}

std::string ZTAppStorage::readUserId() {
  const auto user = readUserInfo();
  // This is the same test as isLogin, so a logged-out user who still has a uid reads as the
  // default id.
  if (user && !NSStringVerify::isEmpty(user->password)) return user->uid;
  return kDefaultUID;
}

void ZTAppStorage::saveLastSendSmsCodeTime(Value time) { saveObject(store_, kStorageSmsCodeTime, std::move(time)); }
Value ZTAppStorage::readLastSendSmsCodeTime() const { return store_.object(kStorageSmsCodeTime); }

void ZTAppStorage::writeTabBarImagesWithArray(Value::Array images) {
  store_.set(kStorageLiveTabBarImages, Value(std::move(images)));
}
Value ZTAppStorage::readTabBarImages() const {
  const Value v = store_.object(kStorageLiveTabBarImages);
  return v.array() ? v : Value();
}

void ZTAppStorage::writePlayStyle(int32_t style) {
  // The style is stored as a double and read back through real() with truncation, so 2 is stored
  // as 2.0 and reads as 2.
  store_.set(kStorageLivePtzPlayStyle, Value(static_cast<double>(style)));
}
int32_t ZTAppStorage::readPlayStyle() const { return static_cast<int32_t>(store_.real(kStorageLivePtzPlayStyle)); }

void ZTAppStorage::writeValidated(const char* key, int32_t value) { saveInteger(store_, key, value); }

// The stored integer when it is not 0 and one of the allowed values; else
// the default, written back so the store is repaired.
int32_t ZTAppStorage::readValidated(const char* key, std::initializer_list<int32_t> allowed, int32_t fallback) {
  // For PTZ revolutions, a stored 4 is returned. An absent key reads 0, which fails the non-zero
  // test, so 6 is written back and returned. A stored 12 also gives 6.
  const int64_t stored = store_.integer(key);
  for (int32_t v : allowed)
    if (stored != 0 && v == stored) return v;
  writeValidated(key, fallback);
  return fallback;
}

void ZTAppStorage::writeCaptureNum(int32_t num) { writeValidated(kStorageCaptureNum, num); }
int32_t ZTAppStorage::readCaptureNum() { return readValidated(kStorageCaptureNum, {1}, 1); }

void ZTAppStorage::writeInstantPlaybackTime(int32_t seconds) { writeValidated(kStorageInstantPlaybackTime, seconds); }
int32_t ZTAppStorage::readInstantPlaybackTime() { return readValidated(kStorageInstantPlaybackTime, {15}, 15); }

void ZTAppStorage::writePTZRevolutions(int32_t speed) { writeValidated(kStoragePtzRevolution, speed); }
int32_t ZTAppStorage::readPTZRevolutions() {
  return readValidated(kStoragePtzRevolution, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 6);
}

void ZTAppStorage::writePushDictionary(Value::Dict switches) {
  saveObject(store_, kStoragePushDictionary, Value(std::move(switches)));
}
Value ZTAppStorage::readPushDictionary() const {
  const Value v = store_.object(kStoragePushDictionary);
  return v.dict() ? v : Value();
}
bool ZTAppStorage::readPushStatusByDeviceId(const std::string& deviceId) const {
  return store_.object(kStoragePushDictionary)[deviceId].to_bool();
}

void ZTAppStorage::writePushToken(const std::string& token) {
  saveObject(store_, kStoragePushToken, token.empty() ? Value() : Value(token));
}
std::string ZTAppStorage::readPushToken() const { return store_.string(kStoragePushToken); }

void ZTAppStorage::writeAppModel(int32_t model) { saveInteger(store_, kStorageAppModel, model); }
int32_t ZTAppStorage::readAppModel() {
  const int64_t stored = store_.integer(kStorageAppModel);
  // A stored 0 counts as absent. The language test is a substring match on "zh-Hans".
  if (stored != 0) return static_cast<int32_t>(stored);
  const bool simplified = currentLanguage(store_).find("zh-Hans") != std::string::npos;
  const int32_t model = simplified ? kAppModelChina : kAppModelInternational;
  writeAppModel(model);
  return model;
}

namespace {

// The authority of "http(s)://authority[/]"; nullopt for anything else.
std::optional<std::string> siteURLForm(const std::string& url) {
  std::string u = url;
  if (!u.empty() && u.back() == '/') u.pop_back();
  for (const char* scheme : {"https://", "http://"}) {
    const std::string s = scheme;
    if (u.compare(0, s.size(), s) != 0) continue;
    const std::string authority = u.substr(s.size());
    if (authority.empty() || authority.find_first_of("/?#@ \t\r\n") != std::string::npos) return std::nullopt;
    return u;
  }
  return std::nullopt;
}

// Only models 1 and 3 have a key; null makes the writer fail and the reader return empty.
const char* siteKey(int32_t appModel) {
  if (appModel == kAppModelChina) return kStorageCloudSiteChina;
  if (appModel == kAppModelInternational) return kStorageCloudSiteInternational;
  return nullptr;
}

}  // namespace

bool ZTAppStorage::writeCloudSiteURL(int32_t appModel, const std::string& url) {
  const char* key = siteKey(appModel);
  if (!key) return false;
  // An empty URL stores null, so the reader falls back to the site's default.
  if (url.empty()) {
    saveObject(store_, key, Value());
    return true;
  }
  const auto form = siteURLForm(url);
  if (!form) return false;
  saveObject(store_, key, Value(*form));
  return true;
}

std::string ZTAppStorage::readCloudSiteURL(int32_t appModel) const {
  const char* key = siteKey(appModel);
  if (!key) return {};
  // A stored value that fails the form check, or an absent one read as empty, gives the default
  // URL.
  if (const auto form = siteURLForm(store_.string(key))) return *form;
  return appModel == kAppModelChina ? kDefaultCloudSiteChina : kDefaultCloudSiteInternational;
}

std::string ZTAppStorage::readDefaultDevicePassword() const {
  // contains() tells an absent key from a stored empty string, so an empty stored password is
  // returned as empty rather than as the factory one.
  return store_.contains(kStorageDefaultDevicePassword) ? store_.string(kStorageDefaultDevicePassword)
                                                        : std::string(kDefaultDevicePassword);
}

void ZTAppStorage::writeLiveDeleteGuideFlag(bool flag) { saveBool(store_, kStorageLiveDeleteGuideFlag, flag); }
bool ZTAppStorage::readLiveDeleteGuideFlag() const { return store_.boolean(kStorageLiveDeleteGuideFlag); }
void ZTAppStorage::writeLivePTZGuideFlag(bool flag) { saveBool(store_, kStorageLivePtzGuideFlag, flag); }
bool ZTAppStorage::readLivePTZGuideFlag() const { return store_.boolean(kStorageLivePtzGuideFlag); }
void ZTAppStorage::writeLoginServiceGuideFlag(bool flag) { saveBool(store_, kStorageLoginServiceGuideFlag, flag); }
bool ZTAppStorage::readLoginServiceGuideFlag() const { return store_.boolean(kStorageLoginServiceGuideFlag); }

void ZTAppStorage::writeStreamType(const char* key, int32_t type, const std::string& serialNumber) {
  // The whole map is read, one serial's entry is set, and the map is saved back, so other serials
  // keep their types.
  Value::Dict types = store_.dictionary(key);
  types[serialNumber] = Value(type);
  saveObject(store_, key, Value(std::move(types)));
}

int32_t ZTAppStorage::readStreamType(const char* key, const std::string& serialNumber) const {
  const int64_t stored = store_.object(key)[serialNumber].to_int();
  // A missing serial and a stored 0 both read as 3.
  return stored == 0 ? 3 : static_cast<int32_t>(stored);
}

void ZTAppStorage::writeCloudDeviceLiveStreamType(int32_t type, const std::string& serialNumber) {
  writeStreamType(kStorageCloudLiveStream, type, serialNumber);
}
int32_t ZTAppStorage::readCloudDeviceLiveStreamWithSerialNumber(const std::string& serialNumber) const {
  return readStreamType(kStorageCloudLiveStream, serialNumber);
}
void ZTAppStorage::writeCloudDeviceRecordStreamType(int32_t type, const std::string& serialNumber) {
  writeStreamType(kStorageCloudRecordStream, type, serialNumber);
}
int32_t ZTAppStorage::readCloudDeviceRecordStreamWithSerialNumber(const std::string& serialNumber) const {
  return readStreamType(kStorageCloudRecordStream, serialNumber);
}

std::string ZTAppStorage::currentNavigationClass() const {
  std::lock_guard<std::mutex> lock(navMu_);
  return currentNavigationClass_;
}

void ZTAppStorage::setCurrentNavigationClass(std::string className) {
  std::lock_guard<std::mutex> lock(navMu_);
  currentNavigationClass_ = std::move(className);
}

}  // namespace pelora::app
