/*
 * Keeps one process-wide audio session in a function-local static; set_category only stores the
 * category atomically and always answers true.
 */
#include "platform/runtime/app/audio_session.h"

namespace pelora::platform {

AudioSession& AudioSession::shared() {
  static AudioSession session;
  return session;
}

bool AudioSession::set_category(Category c) {
  category_.store(c);
  return true;
}

}  // namespace pelora::platform
