// The live view and playback calls of the SURVMS_ interface.
#include <string>

#include "common/redact.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/base/common_func.h"
#include "vmssdk/sdk/src/net_media.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/src/survms_frame.h"
#include "vmssdk/sdk/src/survms_log.h"

using namespace ns_NetSDK;

namespace {

bool CheckUser(uintptr_t user_id) { return CheckParam(reinterpret_cast<void*>(user_id), "lpUserID"); }

// Looks the session up with a reference that goes on every way out. Held
// for the whole start of a stream, it also keeps the session's address (its
// user handle) from being reused by another login meanwhile.
class SessionRef {
 public:
  explicit SessionRef(uintptr_t user) {
    manager_ = CSDKManager::Instance();
    session_ = manager_ ? manager_->GetSession(user) : nullptr;
    if (!session_) VMS_LOG(4, "Not find the device");
  }
  ~SessionRef() {
    if (session_) manager_->ReleaseSession(session_);
  }
  SessionRef(const SessionRef&) = delete;
  SessionRef& operator=(const SessionRef&) = delete;
  CNetYAPI* get() const { return session_; }
  explicit operator bool() const { return session_ != nullptr; }

 private:
  CSDKManager* manager_ = nullptr;
  CNetYAPI* session_ = nullptr;
};

// The stream URL of a session, with its credentials put in: 0 or the
// request's code (logged with `what`).
template <class Ask>
int32_t StreamUrl(CNetYAPI* session, const char* what, std::string& url, Ask ask) {
  const int32_t ret = ask(session, url);
  if (ret != 0) {
    VMS_LOG(4, "%s failed, retcode : %d", what, ret);
    return ret;
  }
  AddUserToRtspUrl(session->GetUserName().c_str(), session->GetPassword().c_str(), url);
  return 0;
}

// Opens `url` into a new stream of `user_id` and publishes it: its handle,
// or 0 with the last error set (nothing left behind). A session that
// logged out while the stream was being opened gets no stream: it is stopped
// again and the call fails as for an unknown session.
template <class Setup>
SURVMS_PlayHandle OpenAndPublish(uintptr_t user_id, const std::string& url, uint32_t link, uintptr_t wnd,
                                 int64_t begin, int64_t end, Setup setup) {
  auto* media = new CNetMedia();
  const int32_t ret =
      media->Open(url, link, wnd, static_cast<uint64_t>(begin), static_cast<uint64_t>(end));
  if (ret != 0) {
    // The URL carries the password: only its redacted form is logged.
    VMS_LOG(4, "Open url failed, Url: %s, retcode : %d", pelora::redact_url(url).c_str(), ret);
    media->Release();
    SetLastError(ret);
    return 0;
  }
  media->SetUserHandle(user_id);
  setup(media);
  if (!CSDKManager::Instance()->AddMediaOfSession(media)) {
    VMS_LOG(4, "Not find the device");
    media->Close();
    media->Release();
    SetLastError(SURVMS_ERR_NO_SESSION);
    return 0;
  }
  return reinterpret_cast<SURVMS_PlayHandle>(media);
}

// Looks the stream up with a reference that goes on every way out.
class MediaRef {
 public:
  explicit MediaRef(uintptr_t play) {
    manager_ = CSDKManager::Instance();
    media_ = manager_ ? manager_->GetMedia(play) : nullptr;
    if (!media_) {
      VMS_LOG(4, "Not find the play handle.");
      SetLastError(SURVMS_ERR_NO_STREAM);
    }
  }
  ~MediaRef() {
    if (media_) manager_->ReleaseMedia(media_);
  }
  MediaRef(const MediaRef&) = delete;
  MediaRef& operator=(const MediaRef&) = delete;
  CNetMedia* operator->() const { return media_; }
  explicit operator bool() const { return media_ != nullptr; }

 private:
  CSDKManager* manager_ = nullptr;
  CNetMedia* media_ = nullptr;
};

// Runs `op` on the stream behind `play`; a non-zero result is logged with
// `what` and stored.
template <class Op>
SURVMS_BOOL WithMedia(uintptr_t play, const char* handle_name, const char* what, Op op) {
  if (!CheckParam(reinterpret_cast<void*>(play), handle_name)) return FALSE;
  MediaRef media(play);
  if (!media) return FALSE;
  const int32_t ret = op(media);
  if (ret != 0) {
    VMS_LOG(4, "%s failed, retcode : %d", what, ret);
    SetLastError(ret);
    return FALSE;
  }
  return TRUE;
}

SURVMS_BOOL StopPlay(uintptr_t play) {
  if (!CheckParam(reinterpret_cast<void*>(play), "lpPlayHandle")) return FALSE;
  CSDKManager* m = CSDKManager::Instance();
  CNetMedia* media = m ? m->RemoveMedia(play) : nullptr;
  if (!media) {
    VMS_LOG(4, "not find the playBack");
    SetLastError(SURVMS_ERR_NO_STREAM);
    return FALSE;
  }
  // The handle is gone either way; a stop whose session did not end says so.
  const int32_t ret = media->Close();
  m->ReleaseMedia(media);
  if (ret != 0) {
    VMS_LOG(4, "stop failed, retcode : %d", ret);
    SetLastError(ret);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

SURVMS_PlayHandle SURVMS_RealPlay(SURVMS_UserHandle user_id, const tagSURVMSPreviewInfo* info,
                                  SURVMS_PlayDataCallBack data_cb, void* user_data) {
  if (!CheckUser(user_id) || !CheckParam(info, "pstPreviewInfo")) return 0;
  SessionRef session(user_id);
  if (!session) {
    SetLastError(SURVMS_ERR_NO_SESSION);
    return 0;
  }
  std::string url;
  const int32_t ret = StreamUrl(session.get(), "Ger Stream Url", url, [&](CNetYAPI* s, std::string& out) {
    return s->GetLiveStreamUrl(info->channel_id, info->stream, out);
  });
  if (ret != 0) {
    SetLastError(ret);
    return 0;
  }
  return OpenAndPublish(user_id, url, info->link_mode, info->play_wnd, 0, 0, [&](CNetMedia* media) {
    media->SetPlayDataCallBack(data_cb, 1, user_data);
    media->SetPlayWnd(info->play_wnd);
    media->SetChannelID(info->channel_id);
  });
}

SURVMS_PlayHandle SURVMS_PlayBackByTime(SURVMS_UserHandle user_id, const tagSURVMSPlayBackCond* cond) {
  if (!CheckUser(user_id) || !CheckParam(cond, "pstPlayBackCond")) return 0;
  SessionRef session(user_id);
  if (!session) {
    SetLastError(SURVMS_ERR_NO_SESSION);
    return 0;
  }
  std::string url;
  const int32_t ret = StreamUrl(session.get(), "Ger Record Url", url, [&](CNetYAPI* s, std::string& out) {
    return s->GetRecordStreamUrl(cond->channel_id, cond->record_type, cond->record_location, out);
  });
  if (ret != 0) {
    SetLastError(ret);
    return 0;
  }
  return OpenAndPublish(user_id, url, cond->link_mode, cond->play_wnd, cond->begin_time, cond->end_time,
                        [&](CNetMedia* media) { media->SetPlayWnd(cond->play_wnd); });
}

SURVMS_BOOL SURVMS_StopRealPlay(SURVMS_PlayHandle play) { return StopPlay(play); }

SURVMS_BOOL SURVMS_StopPlayBack(SURVMS_PlayHandle play) { return StopPlay(play); }

SURVMS_BOOL SURVMS_PlayBackControl(SURVMS_PlayHandle play, uint32_t command, void* buffer) {
  return WithMedia(play, "lpPlayHandle", "PlayBack Control", [&](MediaRef& media) -> int32_t {
    if (command >= SURVMS_PLAY_GET_TIME && command <= SURVMS_PLAY_SET_SPEED && !buffer) {
      VMS_LOG(4, "Invalid param. lpBuffer : %p", buffer);
      return SURVMS_ERR_INVALID_PARAM;
    }
    switch (command) {
      case SURVMS_PLAY_RESUME:
      case SURVMS_PLAY_RESTART:
        return media->Resume();
      case SURVMS_PLAY_PAUSE:
        return media->Pause();
      case SURVMS_PLAY_GET_TIME:
        return media->GetPlayTime(static_cast<uint32_t*>(buffer));
      case SURVMS_PLAY_SET_TIME:
        return media->SetPlayTime(static_cast<uint32_t>(*static_cast<int32_t*>(buffer)));
      case SURVMS_PLAY_GET_SPEED:
        return media->GetSpeed(static_cast<uint32_t*>(buffer));
      case SURVMS_PLAY_SET_SPEED:
        return media->SetSpeed(*static_cast<uint32_t*>(buffer));
      default:
        return -1;
    }
  });
}

SURVMS_BOOL SURVMS_GetBitRate(SURVMS_PlayHandle play, uint32_t* bit_rate) {
  if (play && !CheckParam(bit_rate, "pdwBitRate")) return FALSE;
  return WithMedia(play, "lpPlayHandle", "getBitRate",
                   [&](MediaRef& media) { return media->GetBitRate(bit_rate); });
}

SURVMS_BOOL SURVMS_GetFrameRate(SURVMS_PlayHandle play, uint32_t* frame_rate) {
  if (play && !CheckParam(frame_rate, "pdwFrameRate")) return FALSE;
  return WithMedia(play, "lpPlayHandle", "GetFrameRate",
                   [&](MediaRef& media) { return media->GetFrameRate(frame_rate); });
}

SURVMS_BOOL SURVMS_GetLostPacketRate(SURVMS_PlayHandle play, uint32_t* received, uint32_t* lost) {
  if (play && (!CheckParam(received, "pulRecvPktNum") || !CheckParam(lost, "pulLostPktNum"))) return FALSE;
  return WithMedia(play, "lpPlayHandle", "Get Lost Packet Rate",
                   [&](MediaRef& media) { return media->GetLostPacketRate(received, lost); });
}

SURVMS_BOOL SURVMS_SetPlayParseCB(SURVMS_PlayHandle play, SURVMS_PlayParseCallBack cb, uint32_t flag,
                                  void* user_data) {
  return WithMedia(play, "playhandle", "Set Play Parse CallBack", [&](MediaRef& media) {
    return media->SetPlayParseCB(cb, static_cast<int32_t>(flag), user_data);
  });
}

SURVMS_BOOL SURVMS_SetPlayDecodeVideoCB(SURVMS_PlayHandle play, SURVMS_PlayDecodeVideoCallBack cb, uint32_t flag,
                                        void* user_data) {
  return WithMedia(play, "lpPlayHandle", "Set real play decode video data CallBack", [&](MediaRef& media) {
    return media->SetPlayDecodeVideoCB(cb, static_cast<int32_t>(flag), user_data);
  });
}

SURVMS_BOOL SURVMS_SetPlayDecodeAudioCB(SURVMS_PlayHandle play, SURVMS_PlayDecodeAudioCallBack cb, uint32_t flag,
                                        void* user_data) {
  return WithMedia(play, "lpPlayHandle", "Set real play decode audio data CallBack", [&](MediaRef& media) {
    return media->SetPlayDecodeAudioCB(cb, static_cast<int32_t>(flag), user_data);
  });
}

}  // extern "C"
