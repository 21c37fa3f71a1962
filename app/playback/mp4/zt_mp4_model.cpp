#include "app/playback/mp4/zt_mp4_model.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/runtime/log/log.h"

namespace pelora::app {

namespace {

// The holder of the newest model. Weak: a released model's holder is never
// written; and the callback never owns a model, so no model ends on the
// file thread (where closing its own port would wait for itself).
std::mutex g_currentLock;
std::weak_ptr<ZTPlayDataBean> g_current;

std::shared_ptr<ZTPlayDataBean> currentHolder() {
  std::lock_guard<std::mutex> g(g_currentLock);
  return g_current.lock();
}

// The last refused picture shape, so a refused file logs once, not 25 times
// a second.
std::atomic<uint64_t> g_lastRefused{0};

void logRefused(const SN_PICTURE_DATA_S& p, const char* why) {
  const uint64_t shape = (static_cast<uint64_t>(p.width) << 32) ^ p.height ^
                         (static_cast<uint64_t>(p.linesize[0]) << 16) ^ reinterpret_cast<uintptr_t>(why);
  if (g_lastRefused.exchange(shape) == shape) return;
  PELORA_LOG_WARN("picture %ux%u (line sizes %u, %u, %u) dropped: %s", p.width, p.height, p.linesize[0],
                  p.linesize[1], p.linesize[2], why);
}

}  // namespace

ZTMp4Model::ZTMp4Model() : playData_(std::make_shared<ZTPlayDataBean>()) {}

std::shared_ptr<ZTMp4Model> ZTMp4Model::init() {
  std::shared_ptr<ZTMp4Model> model(new ZTMp4Model());
  std::lock_guard<std::mutex> g(g_currentLock);
  g_current = model->playData_;
  return model;
}

ZTMp4Model::~ZTMp4Model() {
  if (mediaFileHandle_ != -1) closeFile();
}

bool ZTMp4Model::noFile() const {
  if (mediaFileHandle_ != -1) return false;
  PELORA_LOG_ERROR("invalid handle, return");
  return true;
}

int32_t ZTMp4Model::openFile(const std::string& path) {
  // A second file would otherwise leave the first one's port and thread behind.
  if (mediaFileHandle_ != -1) closeFile();
  SN_PORT port = 0;
  int ret = SNPlayer_AllocPort(&port);
  PELORA_LOG_INFO("ret = %d", ret);
  if (ret != 1) return 0;
  ret = SNPlayer_OpenMediaFile(port, path.c_str());
  PELORA_LOG_INFO("ret = %d", ret);
  if (ret != 1) {
    SNPlayer_FreePort(port);
    return 0;
  }
  // 1: each picture goes on to the port's display path, which paces the file.
  (void)SNPlayer_SetDecodeVideoMediaDataCB(port, &ZTMp4Model::localFileDecodeVideoCallBack, 1, nullptr);
  mediaFileHandle_ = static_cast<int32_t>(port);
  filePlayStarted_ = false;
  return 1;
}

int32_t ZTMp4Model::play(bool play) {
  if (noFile()) return 0;
  const SN_PORT port = static_cast<SN_PORT>(mediaFileHandle_);
  if (filePlayStarted_) return SNPlayer_PausePlay(port, play ? 0 : 1);
  if (!play) return 1;  // nothing to pause yet
  const int ret = SNPlayer_StartPlay(port, nullptr);
  if (ret == 1) filePlayStarted_ = true;
  PELORA_LOG_INFO("SNPlayer_StartPlay %d, ret %d", mediaFileHandle_, ret);
  return ret;
}

int32_t ZTMp4Model::closeFile() {
  if (noFile()) return 0;
  const SN_PORT port = static_cast<SN_PORT>(mediaFileHandle_);
  (void)SNPlayer_SetDecodeVideoMediaDataCB(port, nullptr, 0, nullptr);
  const int ret = SNPlayer_CloseMediaFile(port);
  PELORA_LOG_INFO("ret = %d", ret);
  if (ret != 1) return 0;
  SNPlayer_FreePort(port);
  mediaFileHandle_ = -1;
  return ret;
}

int32_t ZTMp4Model::getTotalTime() {
  if (noFile()) return 0;
  uint32_t seconds = 0;
  if (SNPlayer_GetFileTime(static_cast<SN_PORT>(mediaFileHandle_), &seconds) != 1) {
    PELORA_LOG_ERROR("SNPlayer_GetFileTime failed");
    return -1;
  }
  return static_cast<int32_t>(seconds);
}

int32_t ZTMp4Model::getPlayTime() {
  if (noFile()) return 0;
  uint32_t seconds = 0;
  if (SNPlayer_GetPlayTime(static_cast<SN_PORT>(mediaFileHandle_), &seconds) != 1) {
    PELORA_LOG_ERROR("SNPlayer_GetPlayTime failed");
    return -1;
  }
  return static_cast<int32_t>(seconds);
}

int32_t ZTMp4Model::setPlayTime(int32_t seconds) {
  if (noFile()) return 0;
  const int ret = SNPlayer_SetPlayedTime(static_cast<SN_PORT>(mediaFileHandle_), seconds);
  PELORA_LOG_INFO("ret = %d", ret);
  return ret;
}

int ZTMp4Model::localFileDecodeVideoCallBack(SN_PORT, SN_PICTURE_DATA_S* picture, void*, uint32_t) {
  if (!picture) return 0;
  const std::shared_ptr<ZTPlayDataBean> holder = currentHolder();
  if (!holder) return 0;
  const SN_PICTURE_DATA_S& p = *picture;
  const uint64_t w = p.width, h = p.height;
  // The holder's planes are fixed; a bigger picture must never be copied
  // past them.
  if (w * h > ZTYUVFrameStore::kYBufferSize || (w / 2) * (h / 2) > ZTYUVFrameStore::kUVBufferSize) {
    logRefused(p, "larger than the picture buffers");
    return 0;
  }
  if (!p.plane[0] || !p.plane[1] || !p.plane[2] || p.linesize[0] < w || p.linesize[1] < w / 2 ||
      p.linesize[2] < w / 2 || p.linesize[0] > INT32_MAX || p.linesize[1] > INT32_MAX || p.linesize[2] > INT32_MAX) {
    logRefused(p, "planes missing or rows shorter than the width");
    return 0;
  }
  ZTYUVPicture yuv;
  yuv.y = p.plane[0];
  yuv.u = p.plane[1];
  yuv.v = p.plane[2];
  yuv.yStride = static_cast<int32_t>(p.linesize[0]);
  yuv.uStride = static_cast<int32_t>(p.linesize[1]);
  yuv.vStride = static_cast<int32_t>(p.linesize[2]);
  yuv.width = static_cast<int32_t>(w);
  yuv.height = static_cast<int32_t>(h);
  // A busy holder costs this picture, never a wait on the file thread.
  (void)holder->writePicture(yuv);
  return 0;
}

}  // namespace pelora::app
