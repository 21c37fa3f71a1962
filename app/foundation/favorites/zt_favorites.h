// Favourites: the user's named groups of channels ("ZTFavorites") and their
// channels ("ZTFavoritesChannel", linked by the group's key). A group that
// remembers a whole live layout carries its screen layout and its channels
// carry window positions. Two fixed rows belong to the live page: its
// temporary layout (temp 1, "PeloraTemp") and its automatic layout (temp 2,
// "PeloraAuto"), at most one of each in the table, whoever stored it. The
// user's groups are scoped like alarm events.
//
// Group keys are never reused, so channel rows that a removed group left
// behind never attach to a later group.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_record_schema.h"
#include "app/foundation/database/zt_user_scope.h"
#include "app/foundation/device/zt_device_records.h"

namespace pelora::app {

inline constexpr const char* kTempFavoritesName = "PeloraTemp";
inline constexpr const char* kAutoFavoritesName = "PeloraAuto";
// The longest group name, in characters; typing stops there.
inline constexpr size_t kFavoritesNameMax = 32;

// The warning a name for a new or renamed group gets before the store is
// asked: "收藏名称不能为空" (none, or blanks only), "收藏名过长" (past the
// limit, as a paste can be); empty when the name may be used.
std::string favoritesNameWarning(const std::string& name);

struct ZTFavoritesBean {
  int32_t rowid = 0;
  std::optional<std::string> uid;
  int32_t temp = 0;  // 0 a user's group, 1 the temporary layout, 2 the automatic layout
  std::optional<std::string> favoritesName;
  int32_t liveScreenNumber = 0;  // 0 a plain group, else the live page's layout when saved
  bool isSelected = false;

  bool isLiveFavorites() const { return liveScreenNumber != 0; }
  static const RecordSchema<ZTFavoritesBean>& schema();
};

struct ZTFavoritesChannelBean {
  int32_t rowid = 0;
  int32_t fid = 0;        // the owning group's key
  int32_t cellIndex = 0;  // window position in a live layout
  int32_t channelIndex = 0;
  std::optional<std::string> channelName;
  std::optional<std::string> deviceId;
  std::optional<std::string> deviceName;
  bool isSelected = false;
  int32_t liveStreamType = 0;  // 1 clear, 2 balanced, 3 fluent

  static const RecordSchema<ZTFavoritesChannelBean>& schema();
};

class ZTFavoritesDao {
 public:
  static ZTFavoritesDao& sharedInstance();
  explicit ZTFavoritesDao(ZTDatabase& db);

  // The user's groups of the scope, in key order; never the fixed rows.
  std::vector<ZTFavoritesBean> queryAllFavoritesList();
  std::optional<ZTFavoritesBean> FavoritesByName(const std::string& name);
  bool existFavoritesName(const std::string& name);
  bool insertFavorites(ZTFavoritesBean& group);
  // Replace the one temporary (automatic) layout row of any scope.
  bool insertTempFavorites(ZTFavoritesBean& group);
  bool insertAutoFavorites(ZTFavoritesBean& group);
  bool deleteTempFavorites();
  bool deleteAutoFavorites();
  bool updateFavorites(const ZTFavoritesBean& group);
  bool deleteFavorites(const ZTFavoritesBean& group);
  // The group and its channel rows together, in one transaction: a failure
  // leaves both, so no group is left without its channels nor the reverse.
  bool deleteFavoritesWithChannels(const ZTFavoritesBean& group);
  std::optional<ZTFavoritesBean> queryTempFavorites();
  std::optional<ZTFavoritesBean> queryAutoFavorites();

 private:
  bool insertFixed(ZTFavoritesBean& group, int32_t temp, const char* name);
  SqlPart byName(const std::string& name) const;
  std::string table() const;
  ZTDatabase& db_;
};

class ZTFavoritesChannelDao {
 public:
  // Finds a listed device by its key (the device manager's lookup).
  using DeviceLookup = std::function<ZTDeviceInfoRef(const std::string& deviceId)>;

  // Over the shared database and the shared device manager.
  static ZTFavoritesChannelDao& sharedInstance();
  ZTFavoritesChannelDao(ZTDatabase& db, DeviceLookup devices);

  // Each channel gets the group's key and the current name of its device
  // (none when the device is no longer listed).
  bool insertFavoritesChannelList(std::vector<ZTFavoritesChannelBean>& channels, const ZTFavoritesBean& group);
  // Each channel gets the group's key; in a live layout the new channels
  // take the window positions the old ones leave free.
  bool insertFavoritesChannelList(std::vector<ZTFavoritesChannelBean>& channels, const ZTFavoritesBean& group,
                                  const std::vector<ZTFavoritesChannelBean>& oldChannels);
  static void setCellIndexOfFavoritesChannelList(std::vector<ZTFavoritesChannelBean>& channels,
                                                 const std::vector<ZTFavoritesChannelBean>& oldChannels);
  // The first position from `cellIndex` upward that no old channel holds.
  static int32_t nextCellInexWithCellIndex(int32_t cellIndex, const std::vector<ZTFavoritesChannelBean>& oldChannels);
  bool deleteFavoritesChannel(const ZTFavoritesChannelBean& channel);
  std::vector<ZTFavoritesChannelBean> queryFavoritesChannelByFavoritesId(int32_t fid);
  bool deleteFavoritesChannelWithFavoritesId(int32_t fid);
  // The device's channels in every group; the groups stay.
  bool deleteFavoritesChannelWithDeviceId(const std::string& deviceId);

 private:
  std::string table() const;
  ZTDatabase& db_;
  DeviceLookup devices_;
};

}  // namespace pelora::app
