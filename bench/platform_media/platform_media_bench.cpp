// GL surface figures under a private Xvfb with Mesa's software rasteriser,
// side by side with ffplay showing a 720p stream on the same display:
//  1. upload and draw time per 720p I420 picture (three luminance textures
//     updated in place, YUV to RGB in the fragment shader), to glFinish;
//  2. main-thread CPU while 16 surfaces (a 4x4 grid of 640x360 pictures) are
//     asked to redraw at 25 Hz from another thread;
//  3. ffplay's CPU (decoding included) for the same time on a 720p H.264 file.
//
// Usage: platform_media_bench [pictures] [seconds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/gl/gl_surface.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "bench/testing/usage.h"

using namespace pelora;
using SteadyClock = std::chrono::steady_clock;

namespace {

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The renderer a live window uses: three planes, updated in place.
struct Yuv {
  int w, h;
  std::vector<uint8_t> planes;
  GLuint program = 0, tex[3] = {}, buffer = 0;
  double upload_draw_seconds = 0;
  long pictures = 0;

  Yuv(int width, int height) : w(width), h(height), planes(static_cast<size_t>(width * height * 3 / 2)) {
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 7);
  }
  static GLuint shader(const media::Gles2& gl, GLenum type, const char* src) {
    GLuint s = gl.glCreateShader(type);
    gl.glShaderSource(s, 1, &src, nullptr);
    gl.glCompileShader(s);
    return s;
  }
  void set_up(const media::Gles2& gl) {
    program = gl.glCreateProgram();
    gl.glAttachShader(program, shader(gl, GL_VERTEX_SHADER,
                                      "attribute vec2 pos; varying vec2 uv;\n"
                                      "void main() { uv = vec2(pos.x * 0.5 + 0.5, 0.5 - pos.y * 0.5); gl_Position = vec4(pos, 0.0, 1.0); }"));
    gl.glAttachShader(program, shader(gl, GL_FRAGMENT_SHADER,
                                      "precision mediump float; varying vec2 uv; uniform sampler2D ty, tu, tv;\n"
                                      "void main() { float y = texture2D(ty, uv).r - 0.0625; float u = texture2D(tu, uv).r - 0.5;\n"
                                      " float v = texture2D(tv, uv).r - 0.5;\n"
                                      " gl_FragColor = vec4(1.164 * y + 1.596 * v, 1.164 * y - 0.392 * u - 0.813 * v, 1.164 * y + 2.017 * u, 1.0); }"));
    gl.glBindAttribLocation(program, 0, "pos");
    gl.glLinkProgram(program);
    gl.glGenTextures(3, tex);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
      gl.glBindTexture(GL_TEXTURE_2D, tex[i]);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      const int pw = i ? w / 2 : w, ph = i ? h / 2 : h;
      gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, pw, ph, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    gl.glGenBuffers(1, &buffer);
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  }
  void draw(const media::Gles2& gl, bool finish) {
    const auto t0 = SteadyClock::now();
    gl.glUseProgram(program);
    const uint8_t* src[3] = {planes.data(), planes.data() + w * h, planes.data() + w * h + w * h / 4};
    const char* names[3] = {"ty", "tu", "tv"};
    for (int i = 0; i < 3; ++i) {
      gl.glActiveTexture(GL_TEXTURE0 + i);
      gl.glBindTexture(GL_TEXTURE_2D, tex[i]);
      gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i ? w / 2 : w, i ? h / 2 : h, GL_LUMINANCE, GL_UNSIGNED_BYTE, src[i]);
      gl.glUniform1i(gl.glGetUniformLocation(program, names[i]), i);
    }
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (finish) gl.glFinish();
    upload_draw_seconds += std::chrono::duration<double>(SteadyClock::now() - t0).count();
    ++pictures;
  }
};

std::shared_ptr<media::GlSurfaceView> surface(ui::View& parent, Yuv& yuv, ui::Rect frame, bool finish) {
  auto s = std::make_shared<media::GlSurfaceView>(frame);
  s->set_set_up_hook([&yuv](const media::Gles2& gl) { yuv.set_up(gl); });
  s->set_gl_draw_hook([&yuv, finish](const media::Gles2& gl, int, int) { yuv.draw(gl, finish); });
  parent.add_subview(s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[pictures=100] [seconds=5]",
                             "GL surface figures under a private Xvfb beside ffplay: upload and draw per 720p "
                             "picture, and the main thread's CPU with 16 surfaces at 25 Hz.");
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 100;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  media::testing::Xvfb xvfb;
  if (!xvfb.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  ui::Application::ensure_headless();
  const double scale = ui::Screen::scale();

  // 1. One 720p picture at a time, drawn and finished.
  {
    auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1280 / scale, 720 / scale});
    window->set_root_view(std::make_shared<ui::View>());
    Yuv yuv(1280, 720);
    auto s = surface(*window->root_view(), yuv, ui::Rect{0, 0, 1280 / scale, 720 / scale}, true);
    window->make_key_and_visible();
    (void)s->read_pixels();  // set-up and a first picture
    yuv.upload_draw_seconds = 0;
    yuv.pictures = 0;
    for (int i = 0; i < pictures; ++i) {
      const long before = s->draws();
      s->request_redraw();
      while (s->draws() == before) platform::run_loop_for(0.001);
    }
    std::printf("upload+draw of a 720p I420 picture: %.2f ms (mean of %ld)\n",
                yuv.upload_draw_seconds * 1000 / std::max(1L, yuv.pictures), yuv.pictures);
  }

  // 2. 16 surfaces at 25 Hz.
  {
    auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1280 / scale, 720 / scale});
    window->set_root_view(std::make_shared<ui::View>());
    std::vector<std::unique_ptr<Yuv>> yuvs;
    std::vector<std::shared_ptr<media::GlSurfaceView>> views;
    for (int i = 0; i < 16; ++i) {
      yuvs.push_back(std::make_unique<Yuv>(640, 360));
      const double w = 320 / scale, h = 180 / scale;
      views.push_back(surface(*window->root_view(), *yuvs.back(), ui::Rect{(i % 4) * w, (i / 4) * h, w, h}, false));
    }
    window->make_key_and_visible();
    for (auto& v : views) (void)v->read_pixels();
    std::atomic<bool> stop{false};
    std::thread producer([&] {
      auto next = SteadyClock::now();
      while (!stop) {
        for (auto& v : views) v->request_redraw();
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
      }
    });
    long draws0 = 0;
    for (auto& v : views) draws0 += v->draws();
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = SteadyClock::now();
    platform::run_loop_for(seconds);
    const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const double cpu = thread_cpu_seconds() - cpu0;
    stop = true;
    producer.join();
    long draws = -draws0;
    for (auto& v : views) draws += v->draws();
    std::printf("16 surfaces at 25 Hz: main-thread CPU %.1f%% of one core, %.1f pictures/s drawn (of 400 asked)\n",
                cpu * 100 / wall, draws / wall);
  }

  // 3. ffplay on the same display with a 720p H.264 stream.
  const std::string file = "/tmp/pelora_media_bench_" + std::to_string(getpid()) + ".mp4";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t " +
                           std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p " + file;
  if (std::system(make.c_str()) != 0) {
    std::printf("ffplay: no 720p file (ffmpeg failed)\n");
    return 0;
  }
  const auto t0 = SteadyClock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("ffplay", "ffplay", "-loglevel", "error", "-autoexit", "-an", "-x", "1280", "-y", "720", file.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  std::printf("ffplay 720p25 H.264 (decoding included): CPU %.1f%% of one core over %.1f s (exit %d)\n",
              cpu * 100 / wall, wall, WEXITSTATUS(status));
  std::remove(file.c_str());
  return 0;
}
