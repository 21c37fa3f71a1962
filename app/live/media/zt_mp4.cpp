#include "app/live/media/zt_mp4.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include "platform/runtime/log/log.h"

namespace pelora::app {

ZTMp4::~ZTMp4() { closeMP4File(); }

int32_t ZTMp4::openMP4File(const std::string& path, int32_t width, int32_t height, int32_t frameRate) {
  std::lock_guard<std::mutex> hold(lock_);
  closeLocked();
  // A name already taken is emptied: a shorter recording written over a
  // longer one would leave the old tail behind the new index.
  int fd = mp4_file_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    PELORA_LOG_ERROR("mp4 file open failed");
    return 0;
  }
  hFile_ = fd;
  fchmod(fd, 0644);
  stStreamInfo_ = {};
  stStreamInfo_.ulPicWidth = static_cast<uint32_t>(width > 0 ? width : 0);
  stStreamInfo_.ulPicHeight = static_cast<uint32_t>(height > 0 ? height : 0);
  // A stream's rate is not known until some frames arrived (a recording
  // started right after a swipe). Left at 0 the writer would time frames by
  // their count at 25 a second; a millisecond time base lets the frames'
  // own stamps time them, so the file keeps the stream's length and rate.
  stStreamInfo_.ulVideoFameRate = static_cast<uint32_t>(frameRate > 0 ? frameRate : kUnknownRateTimeBase);
  PELORA_LOG_INFO("mp4 file open ok, file %d, FileName%s frameRate %d", fd, path.c_str(), frameRate);
  saveKeyFrame_ = false;
  framesWritten_ = 0;
  return 1;
}

void ZTMp4::writeMP4Data(const uint8_t* data, uint32_t length, int32_t videoFormat, bool keyFrame,
                         int64_t stamptime) {
  std::lock_guard<std::mutex> hold(lock_);
  writeLocked(data, length, videoFormat, keyFrame, stamptime);
}

void ZTMp4::writeMP4DataWhile(const std::atomic<bool>& gate, const uint8_t* data, uint32_t length,
                              int32_t videoFormat, bool keyFrame, int64_t stamptime) {
  std::lock_guard<std::mutex> hold(lock_);
  if (gate.load()) writeLocked(data, length, videoFormat, keyFrame, stamptime);
}

void ZTMp4::writeLocked(const uint8_t* data, uint32_t length, int32_t videoFormat, bool keyFrame,
                        int64_t stamptime) {
  if (hFile_ < 0 || !data || length == 0 || length > INT32_MAX) return;
  if (!hEncoder_) {
    dlStartTime_ = stamptime;
    stStreamInfo_.enVideoId = videoFormat == kVideoFormatH265 ? MP4_ENC_VIDEO_H265 : MP4_ENC_VIDEO_H264;
    stStreamInfo_.enAudioId = MP4_ENC_AUDIO_MP2;
    stStreamInfo_.ulSamplesPerSec = 44100;
    stStreamInfo_.ulBitsPerSample = 16;
    stStreamInfo_.ulChannels = 1;
    hEncoder_ = mp4_enc_init(&stStreamInfo_, hFile_);
    if (!hEncoder_) {
      PELORA_LOG_ERROR("mp4 encoder init failed");
      return;
    }
    PELORA_LOG_INFO("mp4_enc_init Ok, begin time%10lld", static_cast<long long>(dlStartTime_));
  }
  if (keyFrame) {
    // The time line starts at the file's first picture: frames dropped
    // while waiting for the key frame (up to a group of pictures, seconds
    // on a slow stream) would otherwise open the file with a lead that
    // shows nothing.
    if (!saveKeyFrame_) dlStartTime_ = stamptime;
    saveKeyFrame_ = true;
  } else if (!saveKeyFrame_) {
    PELORA_LOG_DEBUG("mp4 need key frame fisrt");
    return;
  }
  mp4_enc_frame_info frame{};
  frame.stream_index = 0;
  frame.data = const_cast<unsigned char*>(data);  // read only, as the writer promises
  frame.length = static_cast<int32_t>(length);
  frame.key_frame = keyFrame ? 1 : 0;
  frame.timestamp = stamptime > dlStartTime_ ? (stamptime - dlStartTime_) / 90 : 0;
  frame.frame_rate = stStreamInfo_.ulVideoFameRate;
  frame.sequence = dlVideoSequence_++;
  if (mp4_enc_frame(hEncoder_, &frame) != 0)
    PELORA_LOG_WARN("mp4 encode frame failed");
  else
    ++framesWritten_;
}

void ZTMp4::closeMP4File() {
  std::lock_guard<std::mutex> hold(lock_);
  closeLocked();
}

bool ZTMp4::finishMP4File() {
  std::lock_guard<std::mutex> hold(lock_);
  // A file no frame reached holds no picture (the writer had not even
  // written its header): it is no recording, however cleanly it closes.
  const bool holdsFrames = hEncoder_ && framesWritten_ > 0;
  const bool finished = closeLocked();
  if (!holdsFrames) PELORA_LOG_WARN("mp4 file holds no frame");
  return holdsFrames && finished;
}

bool ZTMp4::closeLocked() {
  bool ok = true;
  if (hEncoder_) {
    if (mp4_enc_close(hEncoder_) != 0) {
      PELORA_LOG_ERROR("mp4 file not finished: a write failed");
      ok = false;
    }
    hEncoder_ = nullptr;
  }
  if (hFile_ >= 0) {
    if (mp4_file_close(hFile_) != 0) ok = false;
    hFile_ = -1;
  }
  saveKeyFrame_ = false;
  framesWritten_ = 0;
  return ok;
}

bool ZTMp4::isOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return hFile_ >= 0;
}
bool ZTMp4::hasEncoder() const {
  std::lock_guard<std::mutex> hold(lock_);
  return hEncoder_ != nullptr;
}
bool ZTMp4::saveKeyFrame() const {
  std::lock_guard<std::mutex> hold(lock_);
  return saveKeyFrame_;
}
int64_t ZTMp4::dlVideoSequence() const {
  std::lock_guard<std::mutex> hold(lock_);
  return dlVideoSequence_;
}

}  // namespace pelora::app
