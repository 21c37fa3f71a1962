// The local MP4 player: one play port of the stream player library opened
// on a file of "Save". The library reads and decodes the file on its file
// thread and paces it at the file's frame rate; every decoded I420 picture
// is copied into the frame holder `PlayData`, from which the local video
// page draws the newest one. Play and pause, a seek to a whole second, and
// the length and position in whole seconds.
//
// Every operation runs on the main thread. The decoded-picture callback
// finds its holder through one process-wide reference to the holder of the
// newest model, weak so that a released model is never touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/live/cell/zt_live_cell_bean.h"
#include "player/core/player_sdk_func.h"

namespace pelora::app {

class ZTMp4Model {
 public:
  // A model without a file; it becomes the current model.
  static std::shared_ptr<ZTMp4Model> init();
  // Closes a file still open, so its port and thread go with the model.
  ~ZTMp4Model();
  ZTMp4Model(const ZTMp4Model&) = delete;
  ZTMp4Model& operator=(const ZTMp4Model&) = delete;

  // Opens the file on a new port, paused, with the picture callback. 1
  // opened, 0 failed (no port is left behind). A file already open is
  // closed first.
  int32_t openFile(const std::string& path);
  // YES starts (the first time) or resumes, NO pauses. 1 done, 0 failed.
  int32_t play(bool play);
  // Clears the callback, closes the file and gives the port back. 1
  // closed, 0 failed (the port and the handle are kept).
  int32_t closeFile();
  // Whole seconds: the file's length and the reader's position; 0 without
  // a file, -1 when the library fails.
  int32_t getTotalTime();
  int32_t getPlayTime();
  // Asks the port to continue from `seconds`; the file thread carries it
  // out later. 1 accepted, 0 failed.
  int32_t setPlayTime(int32_t seconds);

  ZTPlayDataBean& PlayData() { return *playData_; }
  int32_t mediaFileHandle() const { return mediaFileHandle_; }
  void setMediaFileHandle(int32_t handle) { mediaFileHandle_ = handle; }
  bool filePlayStarted() const { return filePlayStarted_; }
  void setFilePlayStarted(bool started) { filePlayStarted_ = started; }

  // The decoded-picture callback (the port's file thread): copies the
  // picture into the current model's holder, or drops it when the holder is
  // busy, or the picture does not fit the holder's planes or has rows
  // shorter than its width (logged).
  static int localFileDecodeVideoCallBack(SN_PORT port, SN_PICTURE_DATA_S* picture, void* user, uint32_t reserved);

 private:
  ZTMp4Model();
  bool noFile() const;

  int32_t mediaFileHandle_ = -1;
  bool filePlayStarted_ = false;
  // Shared with the callback's weak reference only.
  std::shared_ptr<ZTPlayDataBean> playData_;
};

}  // namespace pelora::app
