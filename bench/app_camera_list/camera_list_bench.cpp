// The camera tree page appearing over 200 recorders of 16 channels and a VMS
// server of 2,000 channels in 100 organisations (200 devices of 10 channels,
// two to an organisation): the rebuild alone,
// and the rebuild with the first draw of the window, beside the same rows
// made as items of a plain QTreeWidget and drawn. Runs on Qt's offscreen
// platform; a draw is the window grabbed into a picture.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/cameralist/zt_camera_list_view_controller.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace {
using namespace pelora;
using namespace pelora::app;

// The recorders give 200 × 16 = 3,200 channel rows; the server gives 100 organisations × 2 devices
// × 10 channels = 2,000 channels under 200 devices.
constexpr int kRecorders = 200;
constexpr int kRecorderChannels = 16;
constexpr int kOrganizations = 100;
constexpr int kVmsDevicesPerOrganization = 2;
constexpr int kVmsChannelsPerDevice = 10;

// The server is the row after the last recorder, rowid 201, and every VMS organisation, device and
// channel names it by this decimal string, the same form setDeviceId gets for the recorders'
// channels.
std::string vmsId() { return std::to_string(kRecorders + 1); }

// Owns the database, its DAOs, the four registries and the device manager that reads through them,
// all built and filled once in the constructor; stores() hands the camera page pointers into these
// members, so they must outlive every page.
struct Registries {
  std::string root;
  std::unique_ptr<ZTDatabase> db;
  std::unique_ptr<ZTLocalDeviceInfoDao> localDao;
  std::unique_ptr<ZTAlarmEventDao> alarmDao;
  ZTChannelInfoManger channels;
  ZTInVmsDeviceInfoManager vmsDevices;
  ZTInVmsOrganizationInfoBeanManager vmsOrganizations;
  ZTInVmsChannelInfoManager vmsChannels;
  std::unique_ptr<ZTDeviceInfoManager> manager;
  std::unique_ptr<ZTFavoritesDao> favorites;
  std::unique_ptr<ZTFavoritesChannelDao> favoriteChannels;

  Registries() {
    // mkdtemp replaces the XXXXXX in dir in place; if it fails, the stores are put in /tmp itself.
    char dir[] = "/tmp/pelora_camera_list_bench_XXXXXX";
    root = mkdtemp(dir) ? dir : "/tmp";
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    // The environment variable and the paths root are set before the database opens, so every
    // store made below sees them.
    platform::set_paths_root(root);
    db = std::make_unique<ZTDatabase>(root + "/devices.db");
    localDao = std::make_unique<ZTLocalDeviceInfoDao>(*db);
    alarmDao = std::make_unique<ZTAlarmEventDao>(*db);
    // The manager keeps references to both DAOs, the app storage and the four registries, so it is
    // declared after them and reset first in the destructor.
    manager = std::make_unique<ZTDeviceInfoManager>(ZTDeviceInfoManager::Stores{
        *localDao, *alarmDao, ZTAppStorage::sharedInstance(), channels, vmsDevices, vmsOrganizations, vmsChannels});
    favorites = std::make_unique<ZTFavoritesDao>(*db);
    // The favourites' channel DAO resolves a device id through the manager on each lookup; the
    // lambda captures this, so it reads manager at call time, when it is already set.
    favoriteChannels = std::make_unique<ZTFavoritesChannelDao>(
        *db, [this](const std::string& id) { return manager->deviceInfoByDeviceId(id); });

    std::vector<ZTDeviceInfoRef> devices;
    std::vector<ZTChannelInfoRef> all;
    // Rowids 1 to 200 are recorders of DVRType 1 with 16 channels each; rowid 201 is the server of
    // DVRType 2, which is pushed before the loop breaks, so it gets no recorder channels.
    for (int d = 1; d <= kRecorders + 1; ++d) {
      auto local = std::make_shared<ZTLocalDeviceInfoBean>();
      local->rowid = d;
      local->deviceName = d <= kRecorders ? "Recorder " + std::to_string(d) : "Server";
      local->DVRType = d <= kRecorders ? 1 : 2;
      auto device = std::make_shared<ZTDeviceInfoBean>();
      device->setLocalDeviceInfo(local);
      device->userId = 1;
      device->userId2 = 1;
      devices.push_back(device);
      if (d > kRecorders) break;
      for (int c = 1; c <= kRecorderChannels; ++c) {
        auto channel = std::make_shared<ZTChannelInfoBean>();
        channel->setDeviceId(std::to_string(d));
        channel->channelDetailInfo()->channelIndex = c;
        channel->channelDetailInfo()->statusCode = 1;
        channel->channelDetailInfo()->setChannelName("Channel " + std::to_string(c));
        all.push_back(channel);
      }
    }
    channels.addChannelInfoList(all);
    manager->setDeviceInfoList(devices);

    std::vector<ZTInVmsOrganizationRef> orgs;
    std::vector<ZTInVmsDeviceInfoRef> vmsDeviceList;
    std::vector<ZTInVmsChannelInfoRef> vmsChannelList;
    // Device numbers run 1001 to 1200 and channel numbers 10001 to 12000, each taken by
    // pre-increment; the QTreeWidget build indexes its device table by devId − 1000, which gives 1
    // to 200.
    int devId = 1000, chlId = 10000;
    for (int o = 1; o <= kOrganizations; ++o) {
      auto org = std::make_shared<ZTInVmsOrganizationBean>();
      org->vmsDeviceId = vmsId();
      org->orgId = o;
      // Worked: organisations 2 to 11 get parent 1, organisations 12 to 21 get parent 2, and
      // organisation 100 gets 1 + 98 / 10 = 10, so every parent is numbered below its children.
      org->parentOrgId = o == 1 ? 0 : 1 + (o - 2) / 10;  // a root, ten under it, the rest below those
      org->orgName = "Organisation " + std::to_string(o);
      orgs.push_back(org);
      for (int dv = 0; dv < kVmsDevicesPerOrganization; ++dv) {
        auto device = std::make_shared<ZTInVmsDeviceInfoBean>();
        device->vmsdeviceId = vmsId();
        device->devId = ++devId;
        device->orgId = o;
        device->devStat = 1;
        device->devName = "Device " + std::to_string(devId);
        vmsDeviceList.push_back(device);
        for (int c = 0; c < kVmsChannelsPerDevice; ++c) {
          auto channel = std::make_shared<ZTInVmsChannelInfoBean>();
          channel->vmsDeviceId = vmsId();
          channel->devId = devId;
          channel->chlId = ++chlId;
          channel->chlStat = 1;
          channel->chlName = "Camera " + std::to_string(chlId);
          vmsChannelList.push_back(channel);
        }
      }
    }
    vmsOrganizations.addInVmsOrganizationFromArray(&orgs);
    vmsDevices.addInVmsDeviceFromArray(&vmsDeviceList);
    vmsChannels.addInVmsChannelFromArray(&vmsChannelList);
  }
  ~Registries() { manager.reset(); }

  // These are pointers into this object, which registries() never deletes, so they stay valid for
  // the whole run.
  ZTCameraListStores stores() {
    return {manager.get(), &channels, &vmsOrganizations, &vmsDevices, &vmsChannels, favorites.get(),
            favoriteChannels.get()};
  }
};

Registries& registries() {
  // Built once on first call, with the screen size and headless application set up before the
  // stores; main calls this before any benchmark, so none of it is timed.
  static Registries* r = [] {
    ui::Screen::configure({320, 568}, 1);
    ui::Application::ensure_headless();
    return new Registries();
  }();
  return *r;
}

// Shows the camera page as a window's root in the given list mode before timing starts; the
// destructor detaches the page from the window.
struct ShownPage {
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
  std::shared_ptr<ZTCameraListViewController> page = std::make_shared<ZTCameraListViewController>();
  explicit ShownPage(int mode) {
    page->stores = registries().stores();
    page->setCameraListMode(mode);
    ui::set_root_view_controller(*window, page);
    window->make_key_and_visible();
  }
  ~ShownPage() { ui::set_root_view_controller(*window, nullptr); }
};

void BM_Rebuild_CameraTree(benchmark::State& state) {
  // The page is built and shown once outside the loop, so each iteration times only the rebuild.
  ShownPage shown(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Mode 1 rebuilds the device and favourites trees; any other mode rebuilds the device trees
    // alone.
    if (state.range(0) == 1)
      shown.page->constructDeviceAndFavoritesTrees();
    else
      shown.page->constructDeviceTrees();
    // Marking the rebuilt rows' storage as used keeps the rebuild's result from being optimised
    // away.
    benchmark::DoNotOptimize(shown.page->data.data());
  }
}

void BM_AppearAndDraw_CameraTree(benchmark::State& state) {
  ShownPage shown(static_cast<int>(state.range(0)));
  QWidget* top = ui::qt::widget(*shown.window);
  for (auto _ : state) {
    // Each iteration reruns the page's appear step and then draws the whole top-level widget into
    // a pixmap, so the two are timed together.
    shown.page->view_will_appear(false);
    QPixmap frame = top->grab();
    benchmark::DoNotOptimize(frame);
  }
}

// The baseline rebuilds the same hierarchy from the registries as QTreeWidgetItems on every
// iteration; the tree owns its items, so they are freed when it goes out of scope at the end of
// each pass.
void BM_BuildAndDraw_QTreeWidget(benchmark::State& state) {
  Registries& r = registries();
  for (auto _ : state) {
    QTreeWidget tree;
    tree.resize(320, 568);
    tree.setHeaderHidden(true);
    tree.setColumnCount(2);
    for (const auto& device : r.manager->deviceInfoList()) {
      const std::string id = device->deviceId().value_or("");
      auto* root = new QTreeWidgetItem(&tree, {QString::fromStdString(device->getDeviceName().value_or("")),
                                               device->DVRType() == 2 ? "类型:VMS" : "类型:NVR"});
      // Recorders get one child per channel and stop there; only the DVRType 2 server goes on to
      // the organisation tree.
      if (device->DVRType() != 2) {
        for (const auto& c : r.channels.channelInfoListByDeviceId(id))
          new QTreeWidgetItem(root, {QString::fromStdString(c->channelDetailInfo()->channelName().value_or(""))});
        continue;
      }
      // Indexed by orgId 1 to 100. Organisation 1 maps to the server's own row, so its children
      // hang directly under the device, and it is skipped when items are made.
      std::vector<QTreeWidgetItem*> orgs(kOrganizations + 1, nullptr);
      orgs[1] = root;
      for (const auto& o : r.vmsOrganizations.inVmsOrganizationInfoBeanListByVmsDeviceId(id))
        if (o->orgId != 1) orgs[o->orgId] = new QTreeWidgetItem(orgs[o->parentOrgId], {QString::fromStdString(*o->orgName)});
      // There are 2,000 slots indexed by devId − 1000, of which slots 1 to 200 are filled.
      std::vector<QTreeWidgetItem*> devs(2000, nullptr);
      for (const auto& d : r.vmsDevices.inVmsdeviceInfoBeanListByVmsDeviceId(id))
        devs[d->devId - 1000] = new QTreeWidgetItem(orgs[d->orgId], {QString::fromStdString(*d->devName)});
      for (const auto& c : r.vmsChannels.inVmsChannelInfoBeanListByVmsDeviceId(id))
        new QTreeWidgetItem(devs[c->devId - 1000], {QString::fromStdString(*c->chlName)});
    }
    tree.show();
    QPixmap frame = tree.grab();
    benchmark::DoNotOptimize(frame);
  }
}

}  // namespace

// Arg 0 and Arg 1 run each camera page benchmark in both list modes.
BENCHMARK(BM_Rebuild_CameraTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppearAndDraw_CameraTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndDraw_QTreeWidget)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The last argument 0 leaves any platform already set in the environment in place; it is set
  // here, before registries() starts the headless application.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  // Builds the shared stores before any timing starts.
  registries();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
