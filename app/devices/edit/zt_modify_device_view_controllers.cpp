/*
 * Builds the two device edit pages, one for a recorder reached by address and port or by a
 * domain/server pair and one for a cloud device, on a shared base that lays out titled rows, cuts
 * names to length and picks stream types through action sheets. Each page fills its fields in
 * load_data, checks them on save, writes name and stream types to the device, its store and the
 * channel manager, posts kEventModifyDevice and pops itself. A local save that changes address,
 * port, user or password logs the device out and in again on a background thread and reports both
 * outcomes in one toast. A cloud rename goes to the service first, by serial number for an own
 * device and by cloud name for a shared one, and a refusal leaves everything unchanged. The
 * manager, channel and store pointers fall back to the shared instances when left null, which lets
 * tests inject their own.
 */
#include "app/devices/edit/zt_modify_device_view_controllers.h"

#include <utility>

#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/helpers/klor_title_column.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/threading/thread_hops.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/zt_verify_input_util.h"
#include "app/live/model/zt_live_model.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// Every row is this tall; the forms' heights are multiples of it, seven rows for a local device
// and four for a cloud one.
constexpr double kRowHeight = 44;
constexpr double kTitleWidth = 90;  // the least: the Chinese titles' room

// The first `n` characters (code points) of UTF-8 text; nullopt when it is
// not longer than that.
std::optional<std::string> cutToCharacters(const std::string& text, size_t n) {
  // count is the number of code points begun before byte i, since continuation bytes (10xxxxxx)
  // begin none. For "aé" with n = 1 the lead byte of é is reached at count 1 and "a" is returned;
  // with n = 2 the loop ends and nullopt says nothing needs cutting.
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) return text.substr(0, i);
    ++count;
  }
  return std::nullopt;
}

// Letters, digits, '-' and '.' only; an empty replacement, as a deletion sends, passes.
bool isAddressText(const std::string& s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  return true;
}

void postModifyEvent() { platform::NotificationCenter::default_center().post(kEventModifyDevice); }

}  // namespace

// ---- shared -------------------------------------------------------------------------

ZTDeviceInfoManager& ZTModifyDevicePage::deviceManager() const {
  // A null manager means the app-wide one; tests set their own before the page loads.
  return manager ? *manager : ZTDeviceInfoManager::sharedInstance();
}
ZTChannelInfoManger& ZTModifyDevicePage::channelManager() const {
  return channels ? *channels : ZTChannelInfoManger::sharedInstance();
}

void ZTModifyDevicePage::init_data() {
  ZTBaseViewController::init_data();
  // Both types start at 3 until load_data reads the device's own.
  liveStreamType = 3;
  recordingStreamType = 3;
}

void ZTModifyDevicePage::init_views() {
  ZTBaseViewController::init_views();
  view()->set_background_color(theme::pageColor());
  std::vector<std::string> titles;
  for (const char* key : {"设备名称", "地址", "端口", "用户名", "密码", "实时预览", "远程回放", "服务器", "域名", "序列号"})
    titles.push_back(ui::localized(key));
  // The titles keep the labels' default font.
  titleWidth_ = titleColumnWidth(ui::Font(), titles, kTitleWidth, view()->bounds().width() * 0.45);
  // Top right of the view; tests find it through kModifySaveButtonTag.
  saveButton = std::make_shared<ui::Button>(ui::Rect{view()->bounds().width() - 70, 20, 60, 32});
  saveButton->set_title(ui::localized("保存"));
  saveButton->set_title_color(theme::pageControlColor());
  saveButton->set_tag(kModifySaveButtonTag);
  saveButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSaveButtonClick(); });
  view()->add_subview(saveButton);
}

// Adds a title label and a field on one row at y and moves y down one row; the field runs from the
// title column to 10 points short of the right edge.
std::shared_ptr<ui::TextField> ZTModifyDevicePage::addField(const std::string& title, double& y, ui::View& parent) {
  const double w = parent.bounds().width();
  auto label = std::make_shared<ui::Label>(ui::Rect{10, y, titleWidth_, kRowHeight});
  label->set_text(ui::localized(title));
  label->set_number_of_lines(2);
  parent.add_subview(label);
  auto field = std::make_shared<ui::TextField>(ui::Rect{titleWidth_ + 10, y, w - titleWidth_ - 20, kRowHeight});
  parent.add_subview(field);
  y += kRowHeight;
  return field;
}

// Like addField, but the row is a box view of its own so it can be hidden as a whole; returns the
// value label and hands back the box and the ">" button through the optional out-pointers.
std::shared_ptr<ui::Label> ZTModifyDevicePage::addChoice(const std::string& title, double& y, ui::View& parent,
                                                         int tag, std::function<void()> action,
                                                         std::shared_ptr<ui::View>* row,
                                                         std::shared_ptr<ui::Button>* button) {
  const double w = parent.bounds().width();
  auto box = std::make_shared<ui::View>(ui::Rect{0, y, w, kRowHeight});
  parent.add_subview(box);
  auto label = std::make_shared<ui::Label>(ui::Rect{10, 0, titleWidth_, kRowHeight});
  label->set_text(ui::localized(title));
  label->set_number_of_lines(2);
  box->add_subview(label);
  auto content = std::make_shared<ui::Label>(ui::Rect{titleWidth_ + 10, 0, w - titleWidth_ - 60, kRowHeight});
  box->add_subview(content);
  auto b = std::make_shared<ui::Button>(ui::Rect{w - 50, 0, 40, kRowHeight});
  b->set_title(">");
  b->set_title_color(theme::pageControlColor());
  b->set_tag(tag);
  // The action is moved into the target, so the button keeps it alive as long as the row.
  b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  box->add_subview(b);
  if (row) *row = box;
  if (button) *button = b;
  y += kRowHeight;
  return content;
}

// Each field sends should_change to this page as its delegate and each edit to textFieldDidChange.
void ZTModifyDevicePage::listenToFields(std::initializer_list<ui::TextField*> fields) {
  for (ui::TextField* f : fields) {
    f->set_delegate(this);
    f->add_target(ui::ControlEvent::EditingChanged,
                  [this](ui::Control& c) { textFieldDidChange(static_cast<ui::TextField&>(c)); });
  }
}

void ZTModifyDevicePage::textFieldDidChange(ui::TextField& field) {
  // Only name fields are cut: a paste can put in more than should_change checks, so after each
  // change the text is cut to kDeviceNameEditLimit code points.
  if (!isNameField(field)) return;
  if (auto cut = cutToCharacters(field.text(), kDeviceNameEditLimit)) field.set_text(*cut);
}

void ZTModifyDevicePage::onLiveButtonClick() { showStreamSheet(true); }
void ZTModifyDevicePage::onPlaybackButtonClick() { showStreamSheet(false); }

void ZTModifyDevicePage::showStreamSheet(bool live) {
  // The sheet's handler holds the page weakly, so a page popped while the sheet is open is not
  // kept and the choice is dropped.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto sheet = std::make_shared<ui::ActionSheet>(
      ui::localized("请选择码流"), ui::localized("取消"), "",
      std::vector<std::string>{ui::localized("清晰"), ui::localized("均衡"), ui::localized("流畅")},
      [weak, live](ui::AlertView&, int index) {
        auto self = std::dynamic_pointer_cast<ZTModifyDevicePage>(weak.lock());
        // Buttons 0..2 map to stream types 1..3; cancel or any other index changes nothing.
        if (!self || index < 0 || index > 2) return;
        (live ? self->liveStreamType : self->recordingStreamType) = index + 1;
        self->updateStreamType();
      });
  (live ? liveSheet : playbackSheet) = sheet;
  sheet->show();
}

void ZTModifyDevicePage::closePage() {
  if (auto* nav = navigation_controller()) nav->pop(true);
}

// ---- local device -------------------------------------------------------------------

ZTLocalDeviceInfoDao& ZTModifyLocalDeviceViewController::localDeviceDao() const {
  return localDevices ? *localDevices : ZTLocalDeviceInfoDao::sharedInstance();
}

void ZTModifyLocalDeviceViewController::init_views() {
  ZTModifyDevicePage::init_views();
  set_title(ui::localized("设备编辑"));
  const double w = view()->bounds().width();
  // Both forms start below a 64-point top bar at the same place; load_data shows exactly one of
  // them.
  const double top = 64;
  localDeviceView = std::make_shared<ui::View>(ui::Rect{0, top, w, kRowHeight * 7});
  view()->add_subview(localDeviceView);
  double y = 0;
  deviceNameTextField = addField("设备名称", y, *localDeviceView);
  deviceAddressTextField = addField("地址", y, *localDeviceView);
  devicePortTextField = addField("端口", y, *localDeviceView);
  devicePortTextField->set_keyboard(ui::KeyboardKind::NumberPad);
  deviceUserNameTextField = addField("用户名", y, *localDeviceView);
  passwordTextField = addField("密码", y, *localDeviceView);
  passwordTextField->set_secure(true);
  liveLabel = addChoice("实时预览", y, *localDeviceView, kModifyLiveButtonTag, [this] { onLiveButtonClick(); },
                        nullptr, &liveButton);
  playbackLabel = addChoice("远程回放", y, *localDeviceView, kModifyPlaybackButtonTag,
                            [this] { onPlaybackButtonClick(); }, &playBackView, &playbackButton);

  // Second form, for a device stored as "domain/server" rather than address and port; hidden until
  // load_data picks it.
  reRIDODeviceView = std::make_shared<ui::View>(ui::Rect{0, top, w, kRowHeight * 7});
  view()->add_subview(reRIDODeviceView);
  y = 0;
  reRIDODeviceNameTextField = addField("设备名称", y, *reRIDODeviceView);
  reRIDOServerAddressTextField =
      addChoice("服务器", y, *reRIDODeviceView, kModifyServerButtonTag, [this] { onSwitchServerButtonClick(); },
                nullptr, &reRIDOServiceButton);
  reRIDODeviceDomainTextField = addField("域名", y, *reRIDODeviceView);
  reRIDODeviceUserNameTextField = addField("用户名", y, *reRIDODeviceView);
  reRIDOPasswordTextField = addField("密码", y, *reRIDODeviceView);
  reRIDOPasswordTextField->set_secure(true);
  // Tags offset by 100 keep them apart from the first form's buttons of the same kind.
  reRIDOLiveLabel = addChoice("实时预览", y, *reRIDODeviceView, kModifyLiveButtonTag + 100,
                              [this] { onLiveButtonClick(); });
  reRIDOPlaybackLabel = addChoice("远程回放", y, *reRIDODeviceView, kModifyPlaybackButtonTag + 100,
                                  [this] { onPlaybackButtonClick(); }, &playBackView_RERIDO);
  reRIDODeviceView->set_hidden(true);
}

void ZTModifyLocalDeviceViewController::init_listener() {
  ZTModifyDevicePage::init_listener();
  listenToFields({deviceNameTextField.get(), deviceAddressTextField.get(), devicePortTextField.get(),
                  deviceUserNameTextField.get(), passwordTextField.get(), reRIDODeviceNameTextField.get(),
                  reRIDODeviceDomainTextField.get(), reRIDODeviceUserNameTextField.get(),
                  reRIDOPasswordTextField.get()});
}

void ZTModifyLocalDeviceViewController::load_data() {
  ZTModifyDevicePage::load_data();
  const auto local = deviceInfo ? deviceInfo->localDeviceInfo() : nullptr;
  if (!local) return;
  const std::string ip = local->ip.value_or("");
  // A slash in the stored ip marks the domain/server form: "abc/xyz" shows domain "abc" and server
  // "xyz", the reverse of how localCheck joins them.
  isRERIDO = ip.find('/') != std::string::npos;
  localDeviceView->set_hidden(isRERIDO);
  reRIDODeviceView->set_hidden(!isRERIDO);
  if (isRERIDO) {
    const size_t slash = ip.find('/');
    reRIDODeviceNameTextField->set_text(local->deviceName.value_or(""));
    reRIDOServerAddressTextField->set_text(ip.substr(slash + 1));
    reRIDODeviceDomainTextField->set_text(ip.substr(0, slash));
    reRIDODeviceUserNameTextField->set_text(local->deviceUserName.value_or(""));
    reRIDOPasswordTextField->set_text(local->password.value_or(""));
  } else {
    deviceNameTextField->set_text(local->deviceName.value_or(""));
    deviceAddressTextField->set_text(ip);
    devicePortTextField->set_text(std::to_string(local->port));
    deviceUserNameTextField->set_text(local->deviceUserName.value_or(""));
    passwordTextField->set_text(local->password.value_or(""));
  }
  // For DVR type 2 the playback row of whichever form is shown is hidden.
  if (deviceInfo->DVRType() == 2) (isRERIDO ? playBackView_RERIDO : playBackView)->set_hidden(true);
  liveStreamType = deviceInfo->liveStreamType();
  recordingStreamType = deviceInfo->recordingStreamType();
  updateStreamType();
  if (local->isDemo) {
    // The port shown is the one the demo device is reached at (it follows
    // the demo recorder's port at each launch); its password stays hidden.
    passwordTextField->set_text(kDemoPasswordText);
    // The fields and both choice buttons are disabled, and onSaveButtonClick also returns at once
    // for a demo device.
    for (auto* c : {static_cast<ui::Control*>(deviceNameTextField.get()), static_cast<ui::Control*>(deviceAddressTextField.get()),
                    static_cast<ui::Control*>(devicePortTextField.get()), static_cast<ui::Control*>(deviceUserNameTextField.get()),
                    static_cast<ui::Control*>(passwordTextField.get()), static_cast<ui::Control*>(liveButton.get()),
                    static_cast<ui::Control*>(playbackButton.get())})
      c->set_enabled(false);
    liveLabel->set_user_interaction_enabled(false);
    playbackLabel->set_user_interaction_enabled(false);
  }
}

bool ZTModifyLocalDeviceViewController::isNameField(const ui::TextField& field) const {
  return &field == deviceNameTextField.get() || &field == reRIDODeviceNameTextField.get();
}

bool ZTModifyLocalDeviceViewController::should_change(ui::TextField& field, ui::TextRange range,
                                                      const std::string& replacement) {
  // Typing is refused once the insertion point reaches a field's limit; fields not listed take
  // anything.
  if (isNameField(field)) return range.location < kDeviceNameEditLimit;
  if (&field == deviceAddressTextField.get())
    return range.location < kAddressEditLimit && isAddressText(replacement);
  if (&field == devicePortTextField.get()) return range.location < kPortEditLimit;
  if (&field == deviceUserNameTextField.get() || &field == passwordTextField.get() ||
      &field == reRIDODeviceUserNameTextField.get() || &field == reRIDOPasswordTextField.get())
    return range.location < kAccountFieldEditLimit;
  return true;
}

void ZTModifyLocalDeviceViewController::updateStreamType() {
  // Both forms' labels are set, so the hidden form holds the same text.
  const std::string live = ZTCodeManager::streamTypeStringByCode(liveStreamType);
  const std::string playback = ZTCodeManager::streamTypeStringByCode(recordingStreamType);
  liveLabel->set_text(live);
  reRIDOLiveLabel->set_text(live);
  playbackLabel->set_text(playback);
  reRIDOPlaybackLabel->set_text(playback);
}

void ZTModifyLocalDeviceViewController::onSwitchServerButtonClick() {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  switchServerAddressSheet = std::make_shared<ui::ActionSheet>(
      ui::localized("请选择服务器"), ui::localized("取消"), "",
      // The DDNS servers are the cloud sites' hosts (settings), as on the add page.
      std::vector<std::string>{ZTPublicUtil::hostNameForAppModel(kAppModelChina),
                               ZTPublicUtil::hostNameForAppModel(kAppModelInternational)},
      [weak](ui::AlertView& sheet, int index) {
        auto self = std::dynamic_pointer_cast<ZTModifyLocalDeviceViewController>(weak.lock());
        if (!self || index < 0 || index > 1) return;
        // The chosen button's title becomes the server text; cancel or an index above 1 leaves it
        // as it was.
        self->reRIDOServerAddressTextField->set_text(sheet.button_title(index));
      });
  switchServerAddressSheet->show();
}

// Builds the record a save would apply from the shown form; nullptr as soon as any check fails.
std::shared_ptr<ZTLocalDeviceInfoBean> ZTModifyLocalDeviceViewController::localCheck() {
  auto info = std::make_shared<ZTLocalDeviceInfoBean>();
  if (!isRERIDO) {
    const std::string name = deviceNameTextField->text(), address = deviceAddressTextField->text(),
                      port = devicePortTextField->text(), user = deviceUserNameTextField->text();
    if (!ZTVerifyInputUtil::verifyDeviceName(name) || !ZTVerifyInputUtil::verifyIpAddress(address) ||
        !ZTVerifyInputUtil::verifyPort(port) || !ZTVerifyInputUtil::verifyDeviceUserName(user))
      return nullptr;
    info->deviceName = name;
    info->ip = address;
    info->port = std::stoi(port);  // checked as a valid port above
    info->deviceUserName = user;
    info->password = passwordTextField->text();
    return info;
  }
  const std::string name = reRIDODeviceNameTextField->text(), user = reRIDODeviceUserNameTextField->text(),
                    domain = reRIDODeviceDomainTextField->text();
  if (!ZTVerifyInputUtil::verifyDeviceName(name) || !ZTVerifyInputUtil::verifyDeviceUserName(user) ||
      !ZTVerifyInputUtil::verifyIpAddress(domain))
    return nullptr;
  // The domain passes the address check above and must also be a legal domain name.
  if (!ZTPublicUtil::isLegalDomainName(domain)) {
    KLORToast::showWarnWithText(ui::localized("域名不存在"));
    return nullptr;
  }
  info->deviceName = name;
  // Joined as domain, "/", server with port 0, the shape load_data splits.
  info->ip = domain + "/" + reRIDOServerAddressTextField->text();
  info->port = 0;
  info->deviceUserName = user;
  info->password = reRIDOPasswordTextField->text();
  return info;
}

// Compares only ip, port, password and user, so a rename alone needs no new login; absent values
// compare as empty text.
bool ZTModifyLocalDeviceViewController::isNeedReloadWithLocalDeviceInfo(const ZTLocalDeviceInfoBean& info) const {
  const auto local = deviceInfo->localDeviceInfo();
  return !(info.ip.value_or("") == local->ip.value_or("") && info.port == local->port &&
           info.password.value_or("") == local->password.value_or("") &&
           info.deviceUserName.value_or("") == local->deviceUserName.value_or(""));
}

// True when another listed device's local record isSame as `info`; the edited device is skipped,
// so saving unchanged details passes.
bool ZTModifyLocalDeviceViewController::isOtherListedDevice(const ZTLocalDeviceInfoBean& info) const {
  for (const auto& d : deviceManager().deviceInfoList()) {
    if (d == deviceInfo) continue;
    const auto local = d->localDeviceInfo();
    if (local && local->isSame(info)) return true;
  }
  return false;
}

void ZTModifyLocalDeviceViewController::onSaveButtonClick() {
  const auto current = deviceInfo ? deviceInfo->localDeviceInfo() : nullptr;
  // Pages without a local record and demo devices save nothing.
  if (!current || current->isDemo) return;
  const auto info = localCheck();
  if (!info) return;
  // Refused before anything is stored, whatever the credentials: a second
  // entry for one address would log the same device in twice.
  if (isOtherListedDevice(*info)) {
    KLORToast::showErrorWithText(ui::localized("设备已存在"));
    return;
  }
  const std::string deviceId = deviceInfo->deviceId().value_or("");
  // History and favourite entries of this device id take the new live type too.
  ZTLiveModel::updateHistoryCellListLiveStreamType2AutoFavorites(liveStreamType, deviceId);
  // The new name goes on a copy of the current record that keeps the old connection fields; new
  // ones reach the device only through reloadDevice.
  auto renamed = std::make_shared<ZTLocalDeviceInfoBean>(*current);
  renamed->deviceName = info->deviceName;
  deviceInfo->setLocalDeviceInfo(renamed);
  deviceInfo->setLiveStreamType(liveStreamType);
  deviceInfo->setRecordingStreamType(recordingStreamType);
  // Store and channel manager get the name and stream types before any reconnect, so these hold
  // even if the login later fails.
  localDeviceDao().updateLocalDeviceInfo(*deviceInfo->localDeviceInfo());
  channelManager().updateChannelWithDevice(*deviceInfo);
  // No connection field changed, as when only the name was edited: done without a login.
  if (!isNeedReloadWithLocalDeviceInfo(*info)) {
    postModifyEvent();
    closePage();
    return;
  }
  // A throwaway device carries the new connection fields to reloadDevice.
  auto temp = std::make_shared<ZTDeviceInfoBean>();
  temp->setLocalDeviceInfo(info);
  reloadDevice(temp);
}

// The store's and the login's outcome told in one sentence: two texts run
// together ("Saved!:Sign-in failed") read as neither.
const char* ZTModifyLocalDeviceViewController::reloginOutcomeText(bool stored, bool signedIn) {
  if (stored) return signedIn ? "已保存，设备已登录" : "已保存，但设备登录失败";
  return signedIn ? "设备信息未能保存，设备已登录" : "设备信息未能保存，设备也未能登录";
}

void ZTModifyLocalDeviceViewController::reloadDevice(const ZTDeviceInfoRef& temp) {
  // The HUD stays up until the main-thread step below dismisses it.
  KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTDeviceInfoManager* mgr = &deviceManager();
  ZTLocalDeviceInfoDao* dao = &localDeviceDao();
  const ZTDeviceInfoRef device = deviceInfo;
  const auto fresh = temp->localDeviceInfo();
  // Logout, store and login block, so they run on a background thread with the page's own manager
  // and store, read before the hop.
  postBackgroundThread([weak, mgr, dao, device, fresh] {
    mgr->logoutDevice(device, nullptr);
    // Copies the device's current record, which already has the new name, and overlays only the
    // four connection fields.
    auto changed = std::make_shared<ZTLocalDeviceInfoBean>(*device->localDeviceInfo());
    changed->ip = fresh->ip;
    changed->port = fresh->port;
    changed->password = fresh->password;
    changed->deviceUserName = fresh->deviceUserName;
    device->setLocalDeviceInfo(changed);
    const bool stored = dao->updateLocalDeviceInfo(*changed);
    ZTError error;
    mgr->loginDevice(device, &error);
    // A zero error code counts as signed in.
    const char* outcome = reloginOutcomeText(stored, error.code == 0);
    // Back on the main thread the toast, HUD and event run even if the page is gone; only the pop
    // needs the page.
    postMainThread([weak, outcome] {
      KLORToast::showWithText(ui::localized(outcome));
      KLORProgressHUD::dismiss();
      postModifyEvent();
      if (auto self = std::dynamic_pointer_cast<ZTModifyDevicePage>(weak.lock())) self->closePage();
    });
  });
}

// ---- cloud device -------------------------------------------------------------------

void ZTModifyCloudDeviceViewController::init_views() {
  ZTModifyDevicePage::init_views();
  set_title(ui::localized("设备编辑"));
  auto box = std::make_shared<ui::View>(ui::Rect{0, 64, view()->bounds().width(), kRowHeight * 4});
  view()->add_subview(box);
  double y = 0;
  deviceNameTextField = addField("设备名称", y, *box);
  QrCodeTextField = addField("序列号", y, *box);
  // The serial number is shown but cannot be edited.
  QrCodeTextField->set_enabled(false);
  liveLabel = addChoice("实时预览", y, *box, kModifyLiveButtonTag, [this] { onLiveButtonClick(); });
  playbackLabel = addChoice("远程回放", y, *box, kModifyPlaybackButtonTag, [this] { onPlaybackButtonClick(); },
                            &playBackView);
}

void ZTModifyCloudDeviceViewController::init_listener() {
  ZTModifyDevicePage::init_listener();
  listenToFields({deviceNameTextField.get(), QrCodeTextField.get()});
}

void ZTModifyCloudDeviceViewController::load_data() {
  ZTModifyDevicePage::load_data();
  const auto cloud = deviceInfo ? deviceInfo->cloudDeviceInfo() : nullptr;
  if (!cloud) return;
  deviceNameTextField->set_text(deviceInfo->getDeviceName().value_or(""));
  QrCodeTextField->set_text(cloud->serialNumber);
  liveStreamType = deviceInfo->liveStreamType();
  recordingStreamType = deviceInfo->recordingStreamType();
  // For DVR type 2 the playback row is hidden.
  if (deviceInfo->DVRType() == 2) playBackView->set_hidden(true);
  updateStreamType();
}

bool ZTModifyCloudDeviceViewController::isNameField(const ui::TextField& field) const {
  return &field == deviceNameTextField.get();
}

bool ZTModifyCloudDeviceViewController::should_change(ui::TextField& field, ui::TextRange range,
                                                      const std::string&) {
  if (&field == deviceNameTextField.get()) return range.location < kDeviceNameEditLimit;
  if (&field == QrCodeTextField.get()) return range.location < kSerialEditLimit;
  return true;
}

void ZTModifyCloudDeviceViewController::updateStreamType() {
  liveLabel->set_text(ZTCodeManager::streamTypeStringByCode(liveStreamType));
  playbackLabel->set_text(ZTCodeManager::streamTypeStringByCode(recordingStreamType));
}

void ZTModifyCloudDeviceViewController::onSaveButtonClick() {
  const auto cloud = deviceInfo ? deviceInfo->cloudDeviceInfo() : nullptr;
  if (!cloud) return;
  const std::string name = deviceNameTextField->text();
  if (!ZTVerifyInputUtil::verifyDeviceName(name)) return;
  // An unchanged name sends nothing to the service: only the stream types are applied locally, and
  // the page closes at once.
  if (name == cloud->deviceName) {
    updateDeviceInfo(deviceInfo, name);
    postModifyEvent();
    closePage();
  } else if (cloud->shareDeviceFlag == "true") {
    modifyShareDeviceWithDeviceInfo(deviceInfo, name);
  } else {
    modifyMyDeviceWithDeviceInfo(deviceInfo, name);
  }
}

// On failure progressHudErrorHandler takes the reply and the page stays open with nothing changed.
void ZTModifyCloudDeviceViewController::modifyMyDeviceWithDeviceInfo(const ZTDeviceInfoRef& device,
                                                                     const std::string& deviceName) {
  const auto cloud = device->cloudDeviceInfo();
  KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTHttpApi::modifyDeviceInfoWithSerialNumber(
      cloud->serialNumber, cloud->deviceWqName, deviceName, progressHudErrorHandler,
      [weak, device](const KLORHttpResponse& response) {
        KLORProgressHUD::dismiss();
        auto self = std::dynamic_pointer_cast<ZTModifyCloudDeviceViewController>(weak.lock());
        if (!self) return;
        // The name the service answered is preferred, so the device shows what was stored (a
        // trimmed name, for one); without a record in the reply the field's text is used.
        const auto* reply = response.record<ZTCloudDeviceBean>();
        self->updateDeviceInfo(device, reply ? reply->deviceName : self->deviceNameTextField->text());
        postModifyEvent();
        self->closePage();
      });
}

void ZTModifyCloudDeviceViewController::modifyShareDeviceWithDeviceInfo(const ZTDeviceInfoRef& device,
                                                                        const std::string& deviceName) {
  const auto cloud = device->cloudDeviceInfo();
  KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTHttpApi::modifyShareDeviceInfoWithOldDeviceName(
      cloud->deviceWqName, deviceName, progressHudErrorHandler,
      [weak, device, deviceName](const KLORHttpResponse&) {
        KLORProgressHUD::dismiss();
        auto self = std::dynamic_pointer_cast<ZTModifyCloudDeviceViewController>(weak.lock());
        if (!self) return;
        self->updateDeviceInfo(device, deviceName);
        postModifyEvent();
        self->closePage();
      });
}

// Applies the name and both stream types to a copy of the cloud record, the history entries, the
// types stored by serial number and the channel manager.
void ZTModifyCloudDeviceViewController::updateDeviceInfo(const ZTDeviceInfoRef& device,
                                                         const std::string& deviceName) {
  const auto cloud = device->cloudDeviceInfo();
  if (!cloud) return;
  auto renamed = std::make_shared<ZTCloudDeviceInfoBean>(*cloud);
  renamed->deviceName = deviceName;
  device->setCloudDeviceInfo(renamed);
  device->setLiveStreamType(liveStreamType);
  device->setRecordingStreamType(recordingStreamType);
  ZTLiveModel::updateHistoryCellListLiveStreamType2AutoFavorites(liveStreamType, device->deviceId().value_or(""));
  auto& storage = ZTAppStorage::sharedInstance();
  storage.writeCloudDeviceLiveStreamType(liveStreamType, cloud->serialNumber);
  storage.writeCloudDeviceRecordStreamType(recordingStreamType, cloud->serialNumber);
  channelManager().updateChannelWithDevice(*device);
}

// ---- scenes -------------------------------------------------------------------------

void registerModifyDeviceScenes() {
  // Registers both pages under their class names; the factory compares the captured name to pick
  // which page to build.
  for (const char* id : {"ZTModifyLocalDeviceViewController", "ZTModifyCloudDeviceViewController"}) {
    const std::string scene = id;
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(scene), scene,
                           [scene]() -> std::shared_ptr<ui::ViewController> {
                             if (scene == "ZTModifyLocalDeviceViewController")
                               return std::make_shared<ZTModifyLocalDeviceViewController>();
                             return std::make_shared<ZTModifyCloudDeviceViewController>();
                           });
  }
}

}  // namespace pelora::app
