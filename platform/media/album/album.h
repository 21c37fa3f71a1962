// The photo album: pictures and videos the user keeps outside the app. A
// save runs off the main thread and reports on the main queue with an
// error text, empty on success.
//
// On the desktop the album is a folder of the user's pictures named after
// the app; a save copies into it and never writes over a file already
// there (a taken name gets " 2", " 3", ... before its extension). The
// pages reach the album through PhotoAlbum::shared(); tests install a
// FakePhotoAlbum in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view/image.h"

namespace pelora::media {

using AlbumCompletion = std::function<void(const std::string& error)>;

class PhotoAlbum {
 public:
  virtual ~PhotoAlbum() = default;
  // A picture, kept as JPEG under the name of the file it came from (else "IMG").
  virtual void save_image(const ui::Image& image, AlbumCompletion done) = 0;
  // A video file, copied under its own name.
  virtual void save_video(const std::string& path, AlbumCompletion done) = 0;

  // The album the pages use: the one installed, else the desktop album.
  static PhotoAlbum& shared();
  // Tests: `album` serves shared() until install(nullptr); the caller keeps it alive.
  static void install(PhotoAlbum* album);
};

// The user's pictures folder and the app's name under it; where a picture
// chooser starts.
std::string album_folder();

class DesktopPhotoAlbum : public PhotoAlbum {
 public:
  // `folder` empty: album_folder(). Created on the first save.
  explicit DesktopPhotoAlbum(std::string folder = "");
  void save_image(const ui::Image& image, AlbumCompletion done) override;
  void save_video(const std::string& path, AlbumCompletion done) override;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// Records what the pages hand to the album; the test finishes each save
// with the error it wants (the completion runs at once, on the calling thread).
class FakePhotoAlbum : public PhotoAlbum {
 public:
  struct Save {
    bool video = false;
    std::string path;   // the video's path, or the picture's source
    ui::Image image;    // the picture
    AlbumCompletion done;
    bool finished = false;
  };
  void save_image(const ui::Image& image, AlbumCompletion done) override;
  void save_video(const std::string& path, AlbumCompletion done) override;
  const std::vector<Save>& saves() const { return saves_; }
  // Finishes save `index` (false when there is none or it is finished).
  bool finish(size_t index, const std::string& error = "");

 private:
  std::vector<Save> saves_;
};

}  // namespace pelora::media
