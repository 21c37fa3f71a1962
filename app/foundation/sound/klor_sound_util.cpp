/*
 * Plays bundle sounds through media::play_sound_file on a device made fresh for each play by an
 * optional factory that tests install; g_factoryLock guards reading and replacing that factory.
 */
#include "app/foundation/sound/klor_sound_util.h"

#include <mutex>

#include "platform/runtime/log/log.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

namespace {

std::mutex g_factoryLock;
std::function<std::unique_ptr<media::AudioDevice>()> g_factory;

}  // namespace

void KLORSoundUtil::playSound(const std::string& name, const std::string& type) {
  const auto path = platform::path_for_resource(name, type);
  // A missing resource returns before the factory runs, so no output device is made for it.
  if (!path) return;
  std::unique_ptr<media::AudioDevice> device;
  {
    std::lock_guard<std::mutex> g(g_factoryLock);
    if (g_factory) device = g_factory();
  }
  if (!media::play_sound_file(*path, std::move(device))) PELORA_LOG_WARN("sound %s not played", path->c_str());
}

void KLORSoundUtil::vibrate() {}

void KLORSoundUtil::setAudioDeviceFactory(std::function<std::unique_ptr<media::AudioDevice>()> factory) {
  std::lock_guard<std::mutex> g(g_factoryLock);
  g_factory = std::move(factory);
}

}  // namespace pelora::app
