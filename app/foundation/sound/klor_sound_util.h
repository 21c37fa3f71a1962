// Short sounds of the app bundle, played without waiting for them, and the
// vibration, which the desktop does not have.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/media/sound/audio_output.h"

namespace pelora::app {

class KLORSoundUtil {
 public:
  // Plays the bundle's "<name>.<type>" when it exists; nothing otherwise.
  static void playSound(const std::string& name, const std::string& type);
  // Nothing to do here: no vibration motor.
  static void vibrate();

  // Tests: where the next sounds play (null: the system's output).
  static void setAudioDeviceFactory(std::function<std::unique_ptr<media::AudioDevice>()> factory);
};

}  // namespace pelora::app
