#include "app/live/media/vexo_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "platform/runtime/log/log.h"

namespace {

// libjpeg's standard error manager ends the process on an error; this one
// jumps back so the caller answers -1.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf back;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  err->base.format_message(cinfo, text);
  PELORA_LOG_ERROR("vexo_write_JPEG_file: %s", text);
  std::longjmp(err->back, 1);
}

// Rows of one 16-row group. Plane rows are used in place when libjpeg's
// padded reads stay inside them (widths that are multiples of 16); other
// widths go through scratch rows padded with the last pixel.
struct Scratch {
  std::vector<uint8_t> y, u, v;
  size_t yStride = 0, cStride = 0;
};

// Everything that must survive a longjmp lives outside the function that
// calls setjmp, in plain storage.
struct Job {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  unsigned char* original = nullptr;  // the 2*w*h buffer handed to the memory destination
  unsigned char* out = nullptr;       // where the output is now (the library may have grown it)
  unsigned long outSize = 0;
  bool created = false;
};

bool compress(Job& job, const uint8_t* data, int quality, int w, int h, Scratch& scratch, int* groups) {
  jpeg_compress_struct& cinfo = job.cinfo;
  if (setjmp(job.err.back)) return false;
  jpeg_create_compress(&cinfo);
  job.created = true;
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  cinfo.raw_data_in = TRUE;
  // Raw input is already downsampled: libjpeg's own downsampling never runs.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  cinfo.comp_info[1].h_samp_factor = 1;
  cinfo.comp_info[1].v_samp_factor = 1;
  cinfo.comp_info[2].h_samp_factor = 1;
  cinfo.comp_info[2].v_samp_factor = 1;
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_IFAST;
  jpeg_mem_dest(&cinfo, &job.out, &job.outSize);
  jpeg_start_compress(&cinfo, TRUE);

  const size_t cw = static_cast<size_t>(w / 2), ch = static_cast<size_t>(h / 2);
  const uint8_t* yPlane = data;
  const uint8_t* uPlane = data + static_cast<size_t>(w) * h;
  // V right after U: for odd sizes that is (w/2)*(h/2) bytes on, the size
  // of the packed plane, not w*h/4.
  const uint8_t* vPlane = uPlane + cw * ch;
  const bool inPlace = w % 16 == 0;
  JSAMPROW yRows[16], uRows[8], vRows[8];
  JSAMPARRAY planes[3] = {yRows, uRows, vRows};
  // Copies one source row into a scratch row, repeating its last pixel.
  auto pad = [](uint8_t* dst, size_t stride, const uint8_t* src, size_t width) {
    std::memcpy(dst, src, width);
    std::memset(dst + width, width ? src[width - 1] : 0, stride - width);
  };
  int fed = 0;
  for (int r0 = 0; r0 < h; r0 += 16) {
    for (int i = 0; i < 16; ++i) {
      // Rows past the picture repeat its last row; they do not reach the image.
      const size_t row = static_cast<size_t>(r0 + i < h ? r0 + i : h - 1);
      const uint8_t* src = yPlane + row * static_cast<size_t>(w);
      if (inPlace) {
        yRows[i] = const_cast<uint8_t*>(src);
      } else {
        yRows[i] = scratch.y.data() + i * scratch.yStride;
        pad(yRows[i], scratch.yStride, src, static_cast<size_t>(w));
      }
    }
    for (int i = 0; i < 8; ++i) {
      size_t row = static_cast<size_t>(r0 / 2 + i);
      if (row >= ch) row = ch - 1;
      const uint8_t* us = uPlane + row * cw;
      const uint8_t* vs = vPlane + row * cw;
      if (inPlace) {
        uRows[i] = const_cast<uint8_t*>(us);
        vRows[i] = const_cast<uint8_t*>(vs);
      } else {
        uRows[i] = scratch.u.data() + i * scratch.cStride;
        vRows[i] = scratch.v.data() + i * scratch.cStride;
        pad(uRows[i], scratch.cStride, us, cw);
        pad(vRows[i], scratch.cStride, vs, cw);
      }
    }
    jpeg_write_raw_data(&cinfo, planes, 16);
    ++fed;
  }
  jpeg_finish_compress(&cinfo);
  if (groups) *groups = fed;
  return true;
}

}  // namespace

namespace pelora::app {

std::vector<uint8_t> vexoCompressI420(const uint8_t* data, int32_t quality, int32_t w, int32_t h, int* groups) {
  // libjpeg judges the size itself (65500 at most); this bound only keeps the
  // first output buffer sane.
  if (!data || w < 2 || h < 2 || w > 100000 || h > 100000) return {};
  Scratch scratch;
  if (w % 16 != 0) {
    scratch.yStride = static_cast<size_t>((w + 15) / 16 * 16);
    scratch.cStride = scratch.yStride / 2;
    scratch.y.resize(16 * scratch.yStride);
    scratch.u.resize(8 * scratch.cStride);
    scratch.v.resize(8 * scratch.cStride);
  }
  auto job = std::make_unique<Job>();
  job->cinfo.err = jpeg_std_error(&job->err.base);
  job->err.base.error_exit = errorExit;
  job->outSize = 2ul * static_cast<unsigned long>(w) * static_cast<unsigned long>(h);
  job->original = static_cast<unsigned char*>(std::malloc(job->outSize));
  job->out = job->original;
  std::vector<uint8_t> result;
  const bool ok = job->original && compress(*job, data, quality, w, h, scratch, groups);
  if (ok) result.assign(job->out, job->out + job->outSize);
  if (job->created) jpeg_destroy_compress(&job->cinfo);
  if (job->out != job->original) std::free(job->out);
  std::free(job->original);
  return result;
}

}  // namespace pelora::app

extern "C" int32_t vexo_write_JPEG_file(const char* path, const uint8_t* data, int32_t quality, int32_t w,
                                        int32_t h) {
  std::vector<uint8_t> jpeg = pelora::app::vexoCompressI420(data, quality, w, h);
  if (jpeg.empty() || !path) return -1;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::printf("vexo_write_JPEG_file:----ERROR--------NULL\n");
    return -1;
  }
  std::printf("vexo_write_JPEG_file:--------lSize=%ld\n", static_cast<long>(jpeg.size()));
  const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    // A truncated picture is worse than none.
    std::remove(path);
    PELORA_LOG_ERROR("vexo_write_JPEG_file: writing %s failed", path);
    return -1;
  }
  std::printf("vexo_write_JPEG_file-------end\n");
  return 1;
}
