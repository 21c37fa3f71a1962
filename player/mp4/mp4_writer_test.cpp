// MP4 writer: files checked with ffprobe/ffmpeg and read back with our parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include "common/testing/test_support.h"
#include "player/codec/h265_param_check.h"
#include "player/mp4/mp4_enc_sdk.h"
#include "player/mp4/mp4_parse.h"
#include "player/mp4/mp4_test_media.h"

using pelora::mp4test::AccessUnit;
using pelora::testing::TempDir;

namespace {

// Extra arguments go in front of the file. Only stdout is returned, and the exit status is
// ignored, so a failed probe gives a string the callers' find checks then miss.
std::string probe(const std::string& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file);
  std::string out;
  pelora::testing::run(argv, &out);
  return out;
}

struct ReadFrame {
  std::vector<uint8_t> bytes;
  // In the round-trip test type is 3 for H.264 and 8 for H.265, and attr is 0 for key and 1 for
  // other frames.
  uint32_t type, attr;
  uint64_t ts;
};

// Reads every frame of the chosen kind into separate copies, reusing one buffer of
// MP4_FRAME_BUFFER_SIZE bytes for each call.
std::vector<ReadFrame> read_all(const std::string& path, uint32_t request = MP4_REQ_ANY) {
  std::vector<ReadFrame> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  Mp4info* info = MP4_CreateMp4Parser(f);
  std::vector<uint8_t> buf(MP4_FRAME_BUFFER_SIZE);
  // The guard caps the loop at 100000 calls, so a parser that never reports the file end cannot
  // hang the test.
  for (int guard = 0; info && guard < 100000; ++guard) {
    MP4_FRAME_DATA_S fr{};
    fr.data = buf.data();
    fr.capacity = uint32_t(buf.size());
    uint32_t r = MP4_GetOneFrameData(f, info, request, &fr);
    if (r == MP4_ERR_FILE_END) break;
    // A non-zero result other than the file end drops that call's frame, and it still uses one
    // guard step.
    if (r != 0) continue;
    out.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + fr.length), fr.frame_type, fr.frame_attr,
                   fr.timestamp});
  }
  MP4_DestroyMp4Parser(info);
  std::fclose(f);
  return out;
}

// Writer and parser move parameter sets between the sample and the track configuration, so units
// are compared without them.
std::vector<std::vector<uint8_t>> without_param_sets(const std::vector<uint8_t>& au, bool hevc) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& n : pelora::mp4test::nal_units(au.data(), au.size(), hevc))
    if (!pelora::mp4test::is_param_set_nal(n, hevc)) out.push_back(n);
  return out;
}

// Decodes Annex-B frames with libavcodec; one MD5 per picture, computed as
// ffmpeg's framemd5 muxer does for raw video.
std::vector<std::string> decode_md5s(const std::vector<ReadFrame>& frames, bool hevc) {
  std::vector<std::string> out;
  const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Single-threaded decoding keeps the decoder's pictures out of frame-threading delays.
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, pic) == 0) {
      // Alignment 1 packs the planes with no row padding, so the hash covers the same bytes as
      // framemd5 on raw video.
      const int size = av_image_get_buffer_size(AVPixelFormat(pic->format), pic->width, pic->height, 1);
      std::vector<uint8_t> raw(static_cast<size_t>(size));
      av_image_copy_to_buffer(raw.data(), size, pic->data, pic->linesize, AVPixelFormat(pic->format), pic->width,
                              pic->height, 1);
      uint8_t md5[16];
      av_md5_sum(md5, raw.data(), size);
      char hex[33];
      // Each snprintf writes two hex digits and a terminator that the next call overwrites, so hex
      // ends with a terminator after 32 digits.
      for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md5[i]);
      out.emplace_back(hex);
    }
  };
  for (const auto& f : frames) {
    std::vector<uint8_t> data = f.bytes;
    // libavcodec reads past a packet's end, so zeroed padding is added; pkt->size keeps the real
    // length.
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = data.data();
    pkt->size = int(f.bytes.size());
    // A packet the decoder refuses is skipped. Otherwise every picture ready so far is hashed
    // before the next send.
    if (avcodec_send_packet(ctx, pkt) == 0) drain();
  }
  // A null packet puts the decoder in draining mode, so pictures it still holds come out in the
  // last drain.
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&pic);
  // The packet never owned the local buffer, so its pointer is cleared before the packet is freed.
  pkt->data = nullptr;
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// Asks ffmpeg for framemd5 of the elementary stream. In its output, lines starting with '#' are
// headers, and each other line ends with the MD5 after its last space.
std::vector<std::string> ffmpeg_md5s(const std::string& es) {
  std::string out;
  pelora::testing::run({"ffmpeg", "-v", "error", "-i", es, "-f", "framemd5", "-"}, &out);
  std::vector<std::string> md5s;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.find_last_of(' ') + 1));
  }
  return md5s;
}

// The parameter picks the codec: false for H.264, true for H.265.
class RoundTrip : public ::testing::TestWithParam<bool> {};

// Frames from ffmpeg, written by us: ffprobe/ffmpeg accept the file and our
// parser hands back the same NAL units, key flags and times.
TEST_P(RoundTrip, FfprobeAndParserAgree) {
  const bool hevc = GetParam();
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  // 50 frames at 25 fps with a GOP of 10 give key frames at 0, 10, 20, 30 and 40.
  auto es = pelora::mp4test::make_es(dir.path(), hevc, 50, 25, 10);
  ASSERT_FALSE(es.empty());
  auto aus = pelora::mp4test::split_access_units(es, hevc);
  // One access unit per encoded picture.
  ASSERT_EQ(aus.size(), 50u);
  const std::string out = dir.file("out.mp4");
  ASSERT_EQ(pelora::mp4test::write_mp4(out, aus, hevc, 25), 0);

  // -count_frames makes ffprobe decode the stream, so nb_read_frames counts pictures that actually
  // decode.
  const std::string s = probe(out, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                    "stream=codec_name,codec_tag_string,width,height,nb_read_frames,r_frame_rate",
                                    "-of", "default=nw=1"});
  EXPECT_NE(s.find(hevc ? "codec_name=hevc" : "codec_name=h264"), std::string::npos) << s;
  EXPECT_NE(s.find(hevc ? "codec_tag_string=hev1" : "codec_tag_string=avc1"), std::string::npos) << s;
  EXPECT_NE(s.find("width=320"), std::string::npos) << s;
  EXPECT_NE(s.find("height=240"), std::string::npos) << s;
  EXPECT_NE(s.find("nb_read_frames=50"), std::string::npos) << s;
  EXPECT_NE(s.find("r_frame_rate=25/1"), std::string::npos) << s;
  const std::string tags = probe(out, {"-show_entries", "format_tags=creation_time", "-of", "default=nw=1"});
  // The writer stamps a fixed creation time into the file.
  EXPECT_NE(tags.find("2013-11-27T01:38:48"), std::string::npos) << tags;

  std::string decode_msgs;
  // The whole file is decoded to the null muxer, and any message ffmpeg prints there fails the
  // check.
  pelora::testing::run({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}, &decode_msgs, true);
  EXPECT_EQ(decode_msgs, "");

  auto frames = read_all(out);
  ASSERT_EQ(frames.size(), aus.size());
  for (size_t i = 0; i < aus.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].type, hevc ? 8u : 3u);
    EXPECT_EQ(frames[i].attr, aus[i].key ? 0u : 1u);
    // 3600 units per 40 ms frame is 90000 per second, so frame 10 is at 36000.
    EXPECT_EQ(frames[i].ts, uint64_t(i) * 3600);
    EXPECT_EQ(without_param_sets(frames[i].bytes, hevc), without_param_sets(aus[i].bytes, hevc));
    if (aus[i].key) {  // parameter sets in front, as Annex-B
      auto nals = pelora::mp4test::nal_units(frames[i].bytes.data(), frames[i].bytes.size(), hevc);
      // At least VPS, SPS, PPS and one slice for H.265, or SPS, PPS and one slice for H.264.
      ASSERT_GE(nals.size(), hevc ? 4u : 3u);
      EXPECT_TRUE(pelora::mp4test::is_param_set_nal(nals[0], hevc));
      // The three ORed bytes are zero and the fourth is 1, so the frame opens with a four-byte
      // start code.
      EXPECT_EQ(frames[i].bytes[0] | frames[i].bytes[1] | frames[i].bytes[2], 0);
      EXPECT_EQ(frames[i].bytes[3], 1);
    }
  }

  // Every picture decoded from what our parser hands out equals ffmpeg's
  // decode of the original elementary stream.
  const auto ours = decode_md5s(frames, hevc);
  // make_es left the original stream at this path in the temporary directory.
  const auto theirs = ffmpeg_md5s(dir.path() + (hevc ? "/es.h265" : "/es.h264"));
  EXPECT_EQ(ours.size(), 50u);
  EXPECT_EQ(ours, theirs);

  if (pelora::testing::have_program("gst-launch-1.0")) {  // a second third-party reader
    std::string gst;
    pelora::testing::run({"gst-launch-1.0", "-v", "filesrc", "location=" + out, "!", "qtdemux", "!", "decodebin", "!",
                          "video/x-raw", "!", "fakesink", "sync=false", "silent=false"},
                         &gst, true);
    size_t chains = 0;
    // Every "chain" in GStreamer's verbose output is counted, and p moves one past each hit so the
    // next search starts after it. 50 hits mean one per picture.
    for (size_t p = 0; (p = gst.find("chain", p)) != std::string::npos; ++p) ++chains;
    EXPECT_EQ(chains, 50u) << "GStreamer pictures";
  }

  FILE* f = std::fopen(out.c_str(), "rb");
  Mp4info* info = MP4_CreateMp4Parser(f);
  MP4_FILE_INFO_S fi{};
  EXPECT_EQ(MP4_GetMp4Info(info, &fi), 0u);
  EXPECT_EQ(fi.frame_rate, 25u);
  // 50 frames at 25 fps make a 2-second file.
  EXPECT_EQ(fi.duration, 2u);
  MP4_DestroyMp4Parser(info);
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("H265") : std::string("H264"); });

// Real NAL units of one x264 key frame, rearranged.
struct H264Parts {
  std::vector<uint8_t> sps, pps, sei, idr, p;
};

// Two frames with a GOP of 25 give one IDR and one P picture. For each NAL type only the first NAL
// is kept.
H264Parts h264_parts(const std::string& dir) {
  H264Parts parts;
  auto es = pelora::mp4test::make_es(dir, false, 2, 25, 25);
  for (auto& n : pelora::mp4test::nal_units(es.data(), es.size(), false)) {
    const int t = n[0] & 0x1F;
    // Every type other than 7, 8, 6 or 5 falls into the p slot.
    auto& slot = t == 7 ? parts.sps : t == 8 ? parts.pps : t == 6 ? parts.sei : t == 5 ? parts.idr : parts.p;
    if (slot.empty()) slot = n;
  }
  return parts;
}

// Each NAL gets a four-byte start code.
std::vector<uint8_t> annexb(std::initializer_list<const std::vector<uint8_t>*> nals) {
  std::vector<uint8_t> out;
  for (auto* n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n->begin(), n->end());
  }
  return out;
}

// ffprobe lists packet sizes one per line in CSV, and they are read as integers in file order.
std::vector<int> packet_sizes(const std::string& file) {
  std::string out = probe(file, {"-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0"});
  std::vector<int> sizes;
  std::istringstream in(out);
  for (int v; in >> v;) sizes.push_back(v);
  return sizes;
}

// Parameter sets go to the track configuration and out of the key frames that
// repeat them; whatever else the frame holds stays, in order.
TEST(Mp4Writer, KeyFrameLayouts) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  H264Parts x = h264_parts(dir.path());
  ASSERT_FALSE(x.sps.empty() || x.pps.empty() || x.sei.empty() || x.idr.empty());
  std::vector<uint8_t> other_sps = x.sps;
  other_sps.back() ^= 0x01;  // a different SPS: must stay in the frame
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    size_t expected_packet;  // bytes in the file (4-byte lengths)
  };
  // Each NAL in a sample carries a 4-byte length instead of its start code, hence the +4.
  const size_t sps = x.sps.size() + 4, pps = x.pps.size() + 4, sei = x.sei.size() + 4, idr = x.idr.size() + 4;
  // When the SPS and PPS match the configuration both are dropped, and SEI stays wherever it
  // stood. A changed SPS keeps its PPS next to it, so the first three cases shrink to idr or sei +
  // idr.
  std::vector<Case> cases = {
      {"sps pps idr", annexb({&x.sps, &x.pps, &x.idr}), idr},
      {"sei sps pps idr", annexb({&x.sei, &x.sps, &x.pps, &x.idr}), sei + idr},
      {"sps pps sei idr", annexb({&x.sps, &x.pps, &x.sei, &x.idr}), sei + idr},
      {"changed sps kept", annexb({&other_sps, &x.pps, &x.idr}), sps + pps + idr},
  };
  const std::string out = dir.file("layouts.mp4");
  const int fd = mp4_file_open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  tagFormatStreamInfo info{MP4_ENC_VIDEO_H264, 1, 320, 240, 25, 44100, 16, 1};
  mp4_enc_handle* h = mp4_enc_init(&info, fd);
  ASSERT_NE(h, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    // A copy taken before the call shows whether the writer touched the caller's buffer.
    auto copy = cases[i].frame;
    // Every case is flagged key, at 40 ms steps.
    mp4_enc_frame_info f{0, cases[i].frame.data(), int32_t(cases[i].frame.size()), 1, int64_t(i) * 40, 25,
                         int64_t(i)};
    EXPECT_EQ(mp4_enc_frame(h, &f), 0) << cases[i].name;
    EXPECT_EQ(copy, cases[i].frame) << "caller's bytes changed: " << cases[i].name;
  }
  ASSERT_EQ(mp4_enc_close(h), 0);
  mp4_file_close(fd);
  auto sizes = packet_sizes(out);
  ASSERT_EQ(sizes.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(size_t(sizes[i]), cases[i].expected_packet) << cases[i].name;
  // avcC: 6 header bytes, 2 + SPS, 1, 2 + PPS (and 4 more for High profile).
  std::string ex = probe(out, {"-select_streams", "v:0", "-show_entries", "stream=extradata_size", "-of", "csv=p=0"});
  // sps[0] is the NAL header, so sps[1] is profile_idc; values of 100 and up add the 4 extra avcC
  // bytes.
  const int high = x.sps[1] >= 100 ? 4 : 0;
  EXPECT_EQ(std::stoi(ex), int(11 + x.sps.size() + x.pps.size()) + high);
}

// H.265: an IDR_N_LP slice (first byte 0x28, which an H.264 reading would
// take for a PPS) is never cut; VPS/SPS/PPS go to the configuration.
TEST(Mp4Writer, HevcSliceNeverTakenForPps) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), true, 1, 25, 25);
  std::vector<uint8_t> vps, sps, pps, idr;
  for (auto& n : pelora::mp4test::nal_units(es.data(), es.size(), true)) {
    const int t = (n[0] >> 1) & 0x3F;
    // NALs that are not wanted bind the slot to es itself, and the &slot != &es test skips them.
    // The loop runs over a separate vector from nal_units, so es is never rewritten.
    auto& slot = t == 32 ? vps : t == 33 ? sps : t == 34 ? pps : (t >= 16 && t <= 21) ? idr : es;
    if (&slot != &es && slot.empty()) slot = n;
  }
  ASSERT_FALSE(vps.empty() || sps.empty() || pps.empty() || idr.empty());
  std::vector<uint8_t> idr_n_lp = idr;
  // The HEVC type read from 0x28 is (0x28 >> 1) & 0x3F = 20.
  idr_n_lp[0] = 0x28;  // IDR_N_LP: 0x28 & 0x1F == 8
  const std::string out = dir.file("h265.mp4");
  const int fd = mp4_file_open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  tagFormatStreamInfo info{MP4_ENC_VIDEO_H265, 1, 320, 240, 25, 44100, 16, 1};
  mp4_enc_handle* h = mp4_enc_init(&info, fd);
  ASSERT_NE(h, nullptr);
  // Before any parameter sets: refused (the track could not be described).
  auto lone = annexb({&idr_n_lp});
  mp4_enc_frame_info f0{0, lone.data(), int32_t(lone.size()), 1, 0, 25, 0};
  // With no configuration yet the writer returns -1.
  EXPECT_EQ(mp4_enc_frame(h, &f0), -1);
  auto key = annexb({&vps, &sps, &pps, &idr_n_lp});
  mp4_enc_frame_info f1{0, key.data(), int32_t(key.size()), 1, 40, 25, 1};
  EXPECT_EQ(mp4_enc_frame(h, &f1), 0);
  mp4_enc_frame_info f2{0, lone.data(), int32_t(lone.size()), 1, 80, 25, 2};
  // Once the configuration exists, a key frame with no parameter sets is accepted.
  EXPECT_EQ(mp4_enc_frame(h, &f2), 0);
  EXPECT_EQ(mp4_enc_close(h), 0);
  mp4_file_close(fd);
  auto sizes = packet_sizes(out);
  // The first frame's VPS, SPS and PPS went to the configuration, so both samples hold only the
  // slice.
  EXPECT_EQ(sizes, (std::vector<int>{int(idr.size() + 4), int(idr.size() + 4)}));
  auto frames = read_all(out);
  ASSERT_EQ(frames.size(), 2u);
  for (auto& fr : frames) {
    auto nals = pelora::mp4test::nal_units(fr.bytes.data(), fr.bytes.size(), true);
    // The parser puts the configuration's sets in front of each key sample and leaves the IDR_N_LP
    // slice unchanged.
    EXPECT_EQ(nals, (std::vector<std::vector<uint8_t>>{vps, sps, pps, idr_n_lp}));
  }
}

struct HevcParts {
  std::vector<uint8_t> vps, sps, pps, idr;
};

// Works like the loop above but uses a null pointer for NALs that are not wanted. size sets the
// encoded picture size.
HevcParts hevc_parts(const std::string& dir, const std::string& size = "320x240") {
  HevcParts x;
  auto es = pelora::mp4test::make_es(dir, true, 1, 25, 25, size);
  for (auto& n : pelora::mp4test::nal_units(es.data(), es.size(), true)) {
    const int t = (n[0] >> 1) & 0x3F;
    auto* slot = t == 32 ? &x.vps : t == 33 ? &x.sps : t == 34 ? &x.pps : (t >= 16 && t <= 21) ? &x.idr : nullptr;
    if (slot && slot->empty()) *slot = n;
  }
  return x;
}

// Runs `body` in a child process; false when it does not end within the
// deadline (the child is then killed), so a hang fails instead of stalling.
bool finishes_in_child(const std::function<int()>& body, int* exit_code, std::chrono::seconds deadline) {
  // The child ends through _exit with body's result, so it skips exit handlers and the test
  // framework's teardown. body must report failure through its return value.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  // The child is polled without blocking every 20 ms until it ends or the deadline passes.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      // The killed child is reaped so it does not remain as a zombie.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// A key frame whose parameter sets are malformed is refused before it becomes
// the track's configuration: FFmpeg's configuration builder loops on such an
// SPS when the recording closes. A sound key frame after it starts the
// recording, which closes and plays.
TEST(Mp4Writer, MalformedHevcParamSetsAreRefusedAndTheRecordingCloses) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  HevcParts x = hevc_parts(dir.path());
  ASSERT_FALSE(x.vps.empty() || x.sps.empty() || x.pps.empty() || x.idr.empty());
  // A 320x240 SPS of libx265 with three bits flipped: its reference picture
  // sets make FFmpeg 5.1 read past the end and loop over a garbage count.
  const std::vector<uint8_t> looping_sps = {
      0x42, 0x01, 0x01, 0x01, 0x62, 0x00, 0x00, 0x03, 0x00, 0xb0, 0x00, 0x00, 0x03, 0x00, 0x00,
      0x03, 0x00, 0x3c, 0xa2, 0x0a, 0x48, 0x0f, 0x16, 0x59, 0x59, 0xa4, 0x93, 0x2b, 0xc0, 0x5a,
      0x02, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x32, 0x10};
  std::vector<uint8_t> seven_layers = x.sps;
  seven_layers[2] |= 0x0E;  // sps_max_sub_layers_minus1 = 7
  // Only the first half of the real SPS is kept.
  const std::vector<uint8_t> cut_sps(x.sps.begin(), x.sps.begin() + long(x.sps.size() / 2));
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
  };
  const std::vector<Case> cases = {
      {"reference picture sets past the end", annexb({&x.vps, &looping_sps, &x.pps, &x.idr})},
      {"seven sub-layers", annexb({&x.vps, &seven_layers, &x.pps, &x.idr})},
      {"SPS cut in half", annexb({&x.vps, &cut_sps, &x.pps, &x.idr})},
  };
  auto good = annexb({&x.vps, &x.sps, &x.pps, &x.idr});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one file path; O_TRUNC in the child starts it afresh each time.
    const std::string out = dir.file("bad.mp4");
    int code = -1;
    const bool ended = finishes_in_child(
        [&] {
          const int fd = mp4_file_open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
          tagFormatStreamInfo info{MP4_ENC_VIDEO_H265, 1, 320, 240, 25, 44100, 16, 1};
          mp4_enc_handle* h = mp4_enc_init(&info, fd);
          if (!h) return 10;
          auto bad = c.frame;
          mp4_enc_frame_info f0{0, bad.data(), int32_t(bad.size()), 1, 0, 25, 0};
          // The exact result must be AVERROR_INVALIDDATA; any other result, 0 included, returns
          // 11.
          if (mp4_enc_frame(h, &f0) != AVERROR_INVALIDDATA) return 11;
          auto sound = good;
          mp4_enc_frame_info f1{0, sound.data(), int32_t(sound.size()), 1, 40, 25, 1};
          if (mp4_enc_frame(h, &f1) != 0) return 12;
          return mp4_enc_close(h) == 0 ? 0 : 13;
        },
        &code, std::chrono::seconds(60));
    ASSERT_TRUE(ended) << "the recording did not close";
    EXPECT_EQ(code, 0) << "11: not refused, 12: the sound key frame failed, 13: close failed";
    if (code == 0) {
      // Only the sound key frame is recorded, so the file holds one frame.
      EXPECT_EQ(read_all(out).size(), 1u);
    }
  }
  auto no_vps = annexb({&x.sps, &x.pps});
  // An SPS and PPS with no VPS fail the check as a missing set.
  EXPECT_EQ(pelora::codec::CheckH265ParamSets(no_vps.data(), no_vps.size()), pelora::codec::H265ParamCheck::kMissingSet);
}

// Parameter sets of real encoders pass the check: every size and profile
// libx265 makes here is recorded.
TEST(Mp4Writer, EncoderParamSetsPassTheCheck) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  // The same directory is reused, and make_es overwrites its stream for each size.
  for (const char* size : {"160x120", "320x240", "1280x720", "1920x1080"}) {
    SCOPED_TRACE(size);
    HevcParts x = hevc_parts(dir.path(), size);
    ASSERT_FALSE(x.vps.empty() || x.sps.empty() || x.pps.empty());
    // The check looks at parameter sets alone, so no slice is added.
    auto run = annexb({&x.vps, &x.sps, &x.pps});
    EXPECT_EQ(pelora::codec::CheckH265ParamSets(run.data(), run.size()), pelora::codec::H265ParamCheck::kOk);
  }
}

// DTS values are kept as strings, one token per packet.
std::vector<std::string> dts_of(const std::string& file) {
  std::string out = probe(file, {"-select_streams", "v:0", "-show_entries", "packet=dts", "-of", "csv=p=0"});
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string s; in >> s;) v.push_back(s);
  return v;
}

// Milliseconds to track time: 0/40/80 ms at 25 fps land on 0, 1, 2, so the
// file starts with its first picture; a frame no later than the one before
// goes one step above it; with no frame rate at creation the sequence
// numbers are used.
TEST(Mp4Writer, TimeStamps) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), false, 3, 25, 25);
  auto aus = pelora::mp4test::split_access_units(es, false);
  ASSERT_EQ(aus.size(), 3u);
  struct Case {
    uint32_t create_fps, frame_fps;
    std::vector<int64_t> ms;
    std::vector<std::string> dts;
  };
  // At 25 fps, 400 ms is step 10 and 440 ms is step 11. At 1000 fps one step is 1 ms: the repeated
  // 0 moves to 1 and 33 stays 33. At 0 fps the sequence numbers 0, 1 and 2 are used, whatever ms
  // says.
  const std::vector<Case> cases = {
      {25, 25, {0, 40, 80}, {"0", "1", "2"}},
      {25, 25, {0, 10, 20}, {"0", "1", "2"}},     // faster than the rate: pushed one step apart
      {25, 25, {0, 400, 440}, {"0", "10", "11"}},  // a gap stays a gap
      {1000, 1000, {0, 0, 33}, {"0", "1", "33"}},  // a millisecond time base: the same stamp twice
      {0, 0, {0, 40, 80}, {"0", "1", "2"}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const std::string out = dir.file("ts" + std::to_string(c) + ".mp4");
    const int fd = mp4_file_open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    tagFormatStreamInfo info{MP4_ENC_VIDEO_H264, 0, 320, 240, cases[c].create_fps, 44100, 16, 1};
    mp4_enc_handle* h = mp4_enc_init(&info, fd);
    ASSERT_NE(h, nullptr);
    for (size_t i = 0; i < 3; ++i) {
      auto b = aus[i].bytes;
      // aus[i].key is passed as the key flag, so only the first unit counts as key.
      mp4_enc_frame_info f{0, b.data(), int32_t(b.size()), aus[i].key, cases[c].ms[i], cases[c].frame_fps,
                           int64_t(i)};
      ASSERT_EQ(mp4_enc_frame(h, &f), 0);
    }
    ASSERT_EQ(mp4_enc_close(h), 0);
    mp4_file_close(fd);
    EXPECT_EQ(dts_of(out), cases[c].dts);
  }
}

// Video with the MP2 track: audio frames in 1/44100, both tracks readable.
TEST(Mp4Writer, VideoAndMp2Audio) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), false, 25, 25, 25);
  auto aus = pelora::mp4test::split_access_units(es, false);
  ASSERT_EQ(aus.size(), 25u);
  const std::string mp2 = dir.file("a.mp2");
  ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100", "-t", "1", "-ac", "1", "-c:a", "mp2", "-b:a",
                                  "64k", "-f", "mp2", mp2}),
            0);
  const std::string a = pelora::testing::read_file(mp2);
  std::vector<std::vector<uint8_t>> audio;  // MPEG-1 layer II frames: 144 * bitrate / rate (+1 padding)
  for (size_t o = 0; o + 4 <= a.size();) {
    ASSERT_EQ(uint8_t(a[o]), 0xFF);
    // 144 * 64000 / 44100 is 208 by integer division. Bit 1 of the third header byte is the
    // padding bit, so each frame is 208 or 209 bytes.
    const size_t len = 144 * 64000 / 44100 + ((uint8_t(a[o + 2]) >> 1) & 1);
    // A frame that runs past the end of the file is clipped to the bytes that are there.
    audio.emplace_back(a.begin() + long(o), a.begin() + long(std::min(a.size(), o + len)));
    o += len;
  }
  // One second at 44100 Hz with 1152 samples per frame is about 38 frames.
  ASSERT_GT(audio.size(), 30u);
  const std::string out = dir.file("av.mp4");
  const int fd = mp4_file_open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  tagFormatStreamInfo info{MP4_ENC_VIDEO_H264, MP4_ENC_AUDIO_MP2, 320, 240, 25, 44100, 16, 1};
  mp4_enc_handle* h = mp4_enc_init(&info, fd);
  ASSERT_NE(h, nullptr);
  size_t ai = 0;
  for (size_t i = 0; i < aus.size(); ++i) {
    const int64_t ms = int64_t(i) * 40;
    auto v = aus[i].bytes;
    mp4_enc_frame_info f{0, v.data(), int32_t(v.size()), aus[i].key, ms, 25, int64_t(i)};
    ASSERT_EQ(mp4_enc_frame(h, &f), 0);
    // Audio frame ai starts at ai * 1152 * 1000 / 44100 ms. Audio is written while it starts
    // before the current video frame ends: after video at 0 ms, frames 0 and 1 (0 and 26 ms) go
    // in, and frame 2 (52 ms) waits for the next video frame.
    for (; ai < audio.size() && int64_t(ai) * 1152 * 1000 / 44100 < ms + 40; ++ai) {
      auto b = audio[ai];
      // Audio frames pass 1 as the first field, with key 0 and frame rate 0.
      mp4_enc_frame_info g{1, b.data(), int32_t(b.size()), 0, int64_t(ai) * 1152 * 1000 / 44100, 0, int64_t(ai)};
      ASSERT_EQ(mp4_enc_frame(h, &g), 0) << ai;
    }
  }
  ASSERT_EQ(mp4_enc_close(h), 0);
  mp4_file_close(fd);
  const std::string s = probe(out, {"-count_packets", "-show_entries",
                                    "stream=codec_name,sample_rate,channels,nb_read_packets,time_base", "-of", "csv=p=0"});
  EXPECT_NE(s.find("h264"), std::string::npos) << s;
  // Every audio frame written must appear as one packet in a 1/44100 time base.
  EXPECT_NE(s.find("mp2,44100,1,1/44100," + std::to_string(ai)), std::string::npos) << s;
  std::string msgs;
  pelora::testing::run({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}, &msgs, true);
  EXPECT_EQ(msgs, "");
  auto frames = read_all(out);
  size_t video = 0, sound = 0;
  // The parser reports audio frames as type 1; all other frames count as video.
  for (auto& fr : frames) (fr.type == 1 ? sound : video)++;
  EXPECT_EQ(video, 25u);
  EXPECT_EQ(sound, ai);
  // MP4_REQ_VIDEO makes the parser return the 25 video frames only.
  EXPECT_EQ(read_all(out, MP4_REQ_VIDEO).size(), 25u);
}

TEST(Mp4Writer, RefusesBadArguments) {
  TempDir dir;
  const int fd = mp4_file_open(dir.file("a.mp4").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // Codec value 4 is refused, and so is a null stream description.
  tagFormatStreamInfo bad{4, 0, 320, 240, 25, 44100, 16, 1};
  EXPECT_EQ(mp4_enc_init(&bad, fd), nullptr);
  EXPECT_EQ(mp4_enc_init(nullptr, fd), nullptr);
  // Audio value 5 still gives a writer, but that writer takes no audio frames.
  tagFormatStreamInfo no_audio{MP4_ENC_VIDEO_H264, 5, 320, 240, 25, 44100, 16, 1};
  mp4_enc_handle* h = mp4_enc_init(&no_audio, fd);
  ASSERT_NE(h, nullptr);
  // 0x41 is a non-IDR slice header (type 1), so this buffer carries no parameter sets.
  uint8_t b[8] = {0, 0, 0, 1, 0x41, 1, 2, 3};
  mp4_enc_frame_info audio{1, b, 8, 0, 0, 25, 0};
  EXPECT_EQ(mp4_enc_frame(h, &audio), -1);
  EXPECT_EQ(mp4_enc_frame(h, nullptr), -1);
  EXPECT_EQ(mp4_enc_frame(nullptr, &audio), -1);
  mp4_enc_frame_info p_frame{0, b, 8, 0, 0, 25, 0};
  EXPECT_EQ(mp4_enc_frame(h, &p_frame), -1);  // no key frame with parameter sets yet
  EXPECT_EQ(mp4_enc_close(h), 0);
  // Closing a null handle returns 0.
  EXPECT_EQ(mp4_enc_close(nullptr), 0);
  mp4_file_close(fd);
}

// A full disk and an output that cannot seek are reported, not hidden.
TEST(Mp4Writer, WriteFailuresAreReported) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), false, 25, 25, 25);
  auto aus = pelora::mp4test::split_access_units(es, false);
  ASSERT_FALSE(aus.empty());
  tagFormatStreamInfo info{MP4_ENC_VIDEO_H264, 0, 320, 240, 25, 44100, 16, 1};

  {  // /dev/full: the header cannot be written, so the writer does not start
    // Every write to /dev/full fails with ENOSPC.
    const int fd = mp4_file_open("/dev/full", O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mp4_enc_init(&info, fd), nullptr);
    mp4_file_close(fd);
  }
  {  // the disk fills up after 1 MiB (file size limit): the frame whose bytes
     // reach the disk fails, so does every later one, and so does the close
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of killing the
    // test process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string path = dir.file("full.mp4");
    const int fd = mp4_file_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    mp4_enc_handle* h = mp4_enc_init(&info, fd);
    ASSERT_NE(h, nullptr);
    auto key = aus[0].bytes;
    mp4_enc_frame_info f{0, key.data(), int32_t(key.size()), 1, 0, 25, 0};
    EXPECT_EQ(mp4_enc_frame(h, &f), 0);
    // 300 KiB non-IDR frames reach the 1 MiB limit within a few frames. The loop stops at the
    // first error or after 39 frames.
    std::vector<uint8_t> big(300 * 1024, 0x55);
    big[0] = big[1] = big[2] = 0;
    big[3] = 1;
    big[4] = 0x41;
    int first_error = 0, i = 1;
    for (; i < 40 && first_error == 0; ++i) {
      mp4_enc_frame_info g{0, big.data(), int32_t(big.size()), 0, i * 40, 25, i};
      first_error = mp4_enc_frame(h, &g);
    }
    EXPECT_EQ(first_error, AVERROR(EFBIG));
    mp4_enc_frame_info g{0, big.data(), int32_t(big.size()), 0, i * 40, 25, i};
    // One more frame after the first failure fails the same way.
    EXPECT_EQ(mp4_enc_frame(h, &g), AVERROR(EFBIG));
    EXPECT_LT(mp4_enc_close(h), 0);
    mp4_file_close(fd);
    // The limit and the signal handling are restored, so later tests can write large files.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
  }
  {  // a pipe cannot seek back to finish the media data box: the trailer fails
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The header writes fit in the pipe's buffer, so the writer starts on a pipe no one reads.
    mp4_enc_handle* h = mp4_enc_init(&info, p[1]);
    ASSERT_NE(h, nullptr);
    auto key = aus[0].bytes;
    mp4_enc_frame_info f{0, key.data(), int32_t(key.size()), 1, 0, 25, 0};
    ASSERT_EQ(mp4_enc_frame(h, &f), 0);
    EXPECT_LT(mp4_enc_close(h), 0);
    close(p[0]);
    close(p[1]);
  }
}

TEST(Mp4Writer, FileWriteRetriesUntilComplete) {
  // A pipe with a reader that drains a little at a time makes write() return short.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Shrinking the pipe to 4096 bytes makes the 256 KiB write block and return short many times.
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  std::vector<unsigned char> data(256 * 1024);
  // i * 7 truncated to a byte gives a pattern in which lost or reordered chunks show up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> got;
  std::thread reader([&] {
    unsigned char b[1000];
    // The reader runs until read returns 0, which happens once the write end is closed.
    for (ssize_t n; (n = read(p[0], b, sizeof b)) > 0;) got.insert(got.end(), b, b + n);
  });
  // 0 means every byte went out across all the short writes.
  EXPECT_EQ(mp4_file_write(p[1], data.data(), int(data.size())), 0);
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_EQ(got, data);
  // An invalid descriptor makes both write and seek return -1.
  EXPECT_EQ(mp4_file_write(-1, data.data(), 10), -1);
  EXPECT_EQ(mp4_file_seek(-1, 0, SEEK_SET), -1);
}

TEST(Mp4Writer, StartCodeAndPpsSearch) {
  const unsigned char sps_pps_idr[] = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 9};
  int off = -1;
  // Searching from one byte in, the result is 6, the offset (from the shifted pointer) of the
  // four-byte start code in front of the PPS.
  avcFindStartCodePos(sps_pps_idr + 1, int(sizeof sps_pps_idr) - 1, &off);
  EXPECT_EQ(off, 6);
  // No start code fits in 2 bytes; off comes back as 2, the length.
  avcFindStartCodePos(sps_pps_idr, 2, &off);
  EXPECT_EQ(off, 2);
  // 13 is the offset of the start code in front of the IDR, right after the PPS.
  avcFindPpsEndPos(sps_pps_idr, int(sizeof sps_pps_idr), 0, &off);
  EXPECT_EQ(off, 13);
  // With 1 as the third argument the result is 0 here, where the buffer opens with the SPS.
  avcFindPpsEndPos(sps_pps_idr, int(sizeof sps_pps_idr), 1, &off);
  EXPECT_EQ(off, 0);
  const unsigned char sei_run[] = {0, 0, 0, 1, 6, 5, 0, 0, 0, 1, 6, 7, 0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2};
  avcFindPpsEndPos(sei_run, int(sizeof sei_run), 1, &off);
  // 12 is the offset of the start code in front of the SPS, after the two SEI NAL units.
  EXPECT_EQ(off, 12);
}

}  // namespace
