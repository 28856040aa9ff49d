#include "shell/first_frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tervold::shell {
namespace {

// A PNG of RGBA (or RGB) pixels, each row with the given filter, written the
// way the PNG format says: the decoder must undo each filter exactly.
std::string chunk(const std::string& type, const std::string& data) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgba, int channels,
                       int filter, int colour = -1, int depth = 8) {
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += static_cast<char>(filter);
    const std::uint8_t* row = rgba.data() + y * stride;
    const std::uint8_t* up = y > 0 ? row - stride : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
      const int b = up ? up[x] : 0;
      const int c = up && x >= static_cast<std::size_t>(channels) ? up[x - channels] : 0;
      const int predict[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
      raw += static_cast<char>(row[x] - (filter <= 4 ? predict[filter] : 0));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  std::string header(13, '\0');
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<char>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  header[8] = static_cast<char>(depth);
  header[9] = static_cast<char>(colour >= 0 ? colour : (channels == 4 ? 6 : 2));
  // Half of the pixels go in a second IDAT: data may be split anywhere.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("tEXt", "a\0b") +
         chunk("IDAT", packed.substr(0, packed.size() / 2)) +
         chunk("IDAT", packed.substr(packed.size() / 2)) + chunk("IEND", "");
}

// Pixels whose rows and columns all differ, with every alpha from clear to
// opaque, so that any filter undone wrongly shows.
std::vector<std::uint8_t> pattern(int width, int height, int channels) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.push_back(static_cast<std::uint8_t>(x * 37 + y * 11));
      out.push_back(static_cast<std::uint8_t>(x * 5 + y * 71 + 3));
      out.push_back(static_cast<std::uint8_t>(255 - x * 13 - y * 7));
      if (channels == 4)
        out.push_back(static_cast<std::uint8_t>((x + y * width) * 255 / (width * height - 1)));
    }
  }
  return out;
}

TEST(DecodePng, EveryFilterGivesTheSamePremultipliedPixels) {
  constexpr int kWidth = 7, kHeight = 5;
  for (int channels : {4, 3}) {
    const auto source = pattern(kWidth, kHeight, channels);
    for (int filter = 0; filter <= 4; ++filter) {
      SCOPED_TRACE("channels " + std::to_string(channels) + ", filter " + std::to_string(filter));
      auto picture = decode_png(encode_png(kWidth, kHeight, source, channels, filter));
      ASSERT_TRUE(picture) << picture.error().message;
      ASSERT_EQ(picture->width, kWidth);
      ASSERT_EQ(picture->height, kHeight);
      ASSERT_EQ(picture->pixels.size(), std::size_t{kWidth * kHeight * 4});
      for (std::size_t i = 0; i < std::size_t{kWidth * kHeight}; ++i) {
        const std::uint8_t* s = source.data() + i * channels;
        const unsigned alpha = channels == 4 ? s[3] : 255;
        const std::uint8_t* p = picture->pixels.data() + i * 4;
        auto times = [alpha](unsigned v) { return (v * alpha + 127) / 255; };
        ASSERT_EQ(p[0], times(s[2])) << "pixel " << i;  // B, G, R, A
        ASSERT_EQ(p[1], times(s[1])) << "pixel " << i;
        ASSERT_EQ(p[2], times(s[0])) << "pixel " << i;
        ASSERT_EQ(p[3], alpha) << "pixel " << i;
      }
    }
  }
}

TEST(DecodePng, BrokenOrOtherKindsAreRefused) {
  const auto source = pattern(4, 3, 4);
  const std::string good = encode_png(4, 3, source, 4, 1);
  struct Case {
    const char* what;
    std::string png;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "is not a PNG"},
      {"not a PNG", "GIF89a........", "is not a PNG"},
      {"cut in a chunk", good.substr(0, good.size() - 20), "is cut short"},
      {"without its end", good.substr(0, good.size() - 12), "is cut short"},
      {"16 bits", encode_png(4, 3, source, 4, 0, 6, 16), "not 8-bit RGB or RGBA"},
      {"grey", encode_png(4, 3, source, 4, 0, 0), "not 8-bit RGB or RGBA"},
      {"a palette", encode_png(4, 3, source, 4, 0, 3), "not 8-bit RGB or RGBA"},
      {"an unknown filter", encode_png(4, 3, source, 4, 5), "unknown row filter"},
      {"corrupt pixels", std::string(good).replace(good.find("IDAT") + 6, 4, "\xff\xff\xff\xff"),
       "corrupt pixels"},
      {"no header", std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IEND", ""), "has no pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto picture = decode_png(c.png);
    ASSERT_FALSE(picture);
    EXPECT_NE(picture.error().message.find(c.reason), std::string::npos) << picture.error().message;
  }
}

TEST(FrameScale, ReadsThePerCentOfFrameNamesOnly) {
  const std::pair<const char*, double> cases[] = {
      {"/frame-100.png", 1.0}, {"/frame-125.png", 1.25}, {"/frame-200.png", 2.0},
      {"/frame-.png", 0},      {"/frame-1x0.png", 0},    {"/frame-100.svg", 0},
      {"/controls.txt", 0},    {"/frame-0.png", 0},      {"frame-100.png", 0},
      {"/frame-99999.png", 0},
  };
  for (const auto& [key, scale] : cases) {
    SCOPED_TRACE(key);
    EXPECT_DOUBLE_EQ(frame_scale(key), scale);
  }
}

Picture solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r,
              std::uint8_t a) {
  Picture p;
  p.width = width;
  p.height = height;
  for (int i = 0; i < width * height; ++i) p.pixels.insert(p.pixels.end(), {b, g, r, a});
  return p;
}

TEST(Resample, AveragesWhatEachPixelCovers) {
  // Two columns, black and white: halved, one grey pixel of their mean.
  Picture stripes = solid(2, 2, 0, 0, 0, 255);
  for (int y = 0; y < 2; ++y) std::fill_n(stripes.pixels.begin() + (y * 2 + 1) * 4, 3, 255);
  auto half = resample(stripes, 1, 1);
  ASSERT_EQ(half.pixels.size(), 4u);
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{128, 128, 128, 255}));

  // A flat colour stays itself at any size, up or down, and the size is
  // what was asked.
  const Picture flat = solid(10, 6, 40, 80, 120, 200);
  const std::pair<int, int> sizes[] = {{10, 6}, {7, 4}, {13, 8}, {25, 15}, {1, 1}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto out = resample(flat, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_EQ(out.pixels[i], 40);
      ASSERT_EQ(out.pixels[i + 1], 80);
      ASSERT_EQ(out.pixels[i + 2], 120);
      ASSERT_EQ(out.pixels[i + 3], 200);
    }
  }
}

// A table of frames drawn at some scales, each a solid colour that tells
// which was taken.
struct Frames {
  std::vector<std::string> keys;
  std::vector<std::string> packed;
  std::vector<std::size_t> sizes;
  std::vector<EmbeddedFile> files;

  void add(const std::string& key, std::string bytes) {
    keys.push_back(key);
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    out.resize(size);
    packed.push_back(out);
    sizes.push_back(bytes.size());
  }
  void add_frame(int percent, std::uint8_t marker) {
    const int w = 8 * percent / 100, h = 4 * percent / 100;
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {marker, 0, 0, 255});
    add("/frame-" + std::to_string(percent) + ".png", encode_png(w, h, rgba, 4, 0));
  }
  EmbeddedTable table() {
    files.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      files.push_back({keys[i].c_str(), "image/png",
                       reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size(),
                       sizes[i]});
    }
    std::sort(files.begin(), files.end(), [](const EmbeddedFile& a, const EmbeddedFile& b) {
      return std::string_view(a.path) < std::string_view(b.path);
    });
    return {files.data(), files.size()};
  }
};

TEST(FirstFrameFor, TakesTheNearestScaleAtTheWindowsSize) {
  Frames frames;
  frames.add_frame(100, 10);
  frames.add_frame(125, 12);
  frames.add_frame(150, 15);
  frames.add_frame(200, 20);
  frames.add("/controls.txt", "close 6 0 2 1\n");
  const auto table = frames.table();
  struct Case {
    double scale;
    int width, height;
    std::uint8_t taken;  // the red of the frame chosen
  };
  const Case cases[] = {
      {1.0, 8, 4, 10},  {1.25, 10, 5, 12}, {1.5, 12, 6, 15},
      {2.0, 16, 8, 20}, {1.75, 14, 7, 20},  // nearer 200 than 150 (as ratios): shrunk from it
      {1.1, 9, 4, 10},  {3.0, 24, 12, 20}, {0.5, 4, 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    auto picture = first_frame_for(table, c.width, c.height, c.scale);
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_EQ(picture->pixels[2], c.taken);
  }

  Frames none;
  none.add("/controls.txt", "close 6 0 2 1\n");
  auto missing = first_frame_for(none.table(), 8, 4, 1.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "the module has no first-frame image");
}

TEST(FrameControls, ReadTheButtonsAndFindTheOneUnderAPoint) {
  Frames frames;
  frames.add("/controls.txt",
             "minimize 444 8 30 32\nclose 474 8 30 32\nbroken 1 2\nwide 0 0 0 5\n"
             "close 1 2 3 4 extra\n");
  auto controls = frame_controls(frames.table());
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(control_at(controls, 444, 8), "minimize");
  EXPECT_EQ(control_at(controls, 473.9, 39.9), "minimize");
  EXPECT_EQ(control_at(controls, 474, 20), "close");
  EXPECT_EQ(control_at(controls, 504, 20), "");
  EXPECT_EQ(control_at(controls, 480, 40), "");
  EXPECT_EQ(control_at(controls, 10, 10), "");
  Frames empty;
  EXPECT_TRUE(frame_controls(empty.table()).empty());
}

}  // namespace
}  // namespace tervold::shell
