// The audio session stand-in: the category the app asks its sounds to play
// in. The desktop mixes every program's sound, so the category is only kept
// for the players that read it (ambient: mixed with others, quiet when the
// user mutes the app).
#pragma once

#include <atomic>

namespace pelora::platform {

class AudioSession {
 public:
  enum class Category { solo_ambient, ambient, playback };
  static AudioSession& shared();
  // Never fails on the desktop; answers true.
  bool set_category(Category c);
  Category category() const { return category_.load(); }

 private:
  std::atomic<Category> category_{Category::solo_ambient};
};

}  // namespace pelora::platform
