#include "shell/first_frame.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace tervold::shell {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kFramePrefix = "/frame-";
constexpr std::string_view kFrameSuffix = ".png";
// Far larger than any window's first frame; a header claiming more is broken.
constexpr std::uint32_t kMaxSide = 16384;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

Error broken(std::string_view what) { return Error{"the first-frame image " + std::string(what)}; }

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row filters in place; rows holds (1 + stride) bytes a row.
Result<void> unfilter(std::string& rows, std::size_t stride, std::size_t height, int bpp) {
  const unsigned char* previous = nullptr;
  for (std::size_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<unsigned char*>(rows.data() + y * (stride + 1));
    const int filter = row[0];
    unsigned char* px = row + 1;
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= static_cast<std::size_t>(bpp) ? px[x - bpp] : 0;
      const int b = previous ? previous[x] : 0;
      const int c = previous && x >= static_cast<std::size_t>(bpp) ? previous[x - bpp] : 0;
      int add = 0;
      switch (filter) {
        case 0:
          add = 0;
          break;
        case 1:
          add = a;
          break;
        case 2:
          add = b;
          break;
        case 3:
          add = (a + b) / 2;
          break;
        case 4:
          add = paeth(a, b, c);
          break;
        default:
          return broken("has an unknown row filter");
      }
      px[x] = static_cast<unsigned char>(px[x] + add);
    }
    previous = px;
  }
  return {};
}

}  // namespace

Result<Picture> decode_png(std::string_view png) {
  if (png.substr(0, kSignature.size()) != kSignature) return broken("is not a PNG");
  std::size_t at = kSignature.size();
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  bool seen_header = false;
  bool seen_end = false;
  std::string compressed;
  while (!seen_end) {
    if (png.size() - at < 12) return broken("is cut short");
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::uint32_t length = be32(p);
    const std::string_view type = png.substr(at + 4, 4);
    if (length > png.size() - at - 12) return broken("is cut short");
    const auto* data = p + 8;
    if (type == "IHDR") {
      if (length != 13) return broken("has a bad header");
      width = be32(data);
      height = be32(data + 4);
      const int depth = data[8];
      const int colour = data[9];
      if (depth != 8 || (colour != 2 && colour != 6) || data[10] != 0 || data[11] != 0 ||
          data[12] != 0) {
        return broken("is not 8-bit RGB or RGBA without interlacing");
      }
      if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        return broken("has a bad size");
      }
      channels = colour == 6 ? 4 : 3;
      seen_header = true;
    } else if (type == "IDAT") {
      if (!seen_header) return broken("has data before its header");
      compressed.append(reinterpret_cast<const char*>(data), length);
    } else if (type == "IEND") {
      seen_end = true;
    } else if (!(type[0] & 0x20)) {
      return broken("has a critical chunk it cannot read");
    }
    at += 12 + std::size_t{length};
  }
  if (!seen_header || compressed.empty()) return broken("has no pixels");

  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
  std::string rows((stride + 1) * height, '\0');
  auto rows_size = static_cast<uLongf>(rows.size());
  if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &rows_size,
                 reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      rows_size != rows.size()) {
    return broken("has corrupt pixels");
  }
  if (auto undone = unfilter(rows, stride, height, channels); !undone) return undone.error();

  Picture out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(std::size_t{width} * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    const auto* src = reinterpret_cast<const unsigned char*>(rows.data() + y * (stride + 1) + 1);
    std::uint8_t* dst = out.pixels.data() + y * width * 4;
    for (std::size_t x = 0; x < width; ++x, src += channels, dst += 4) {
      const unsigned alpha = channels == 4 ? src[3] : 255;
      // Rounded, so that an opaque pixel keeps its colour exactly.
      auto times = [alpha](unsigned v) {
        return static_cast<std::uint8_t>((v * alpha + 127) / 255);
      };
      dst[0] = times(src[2]);
      dst[1] = times(src[1]);
      dst[2] = times(src[0]);
      dst[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return out;
}

double frame_scale(std::string_view key) {
  if (key.size() <= kFramePrefix.size() + kFrameSuffix.size() ||
      key.substr(0, kFramePrefix.size()) != kFramePrefix ||
      key.substr(key.size() - kFrameSuffix.size()) != kFrameSuffix) {
    return 0;
  }
  const auto digits =
      key.substr(kFramePrefix.size(), key.size() - kFramePrefix.size() - kFrameSuffix.size());
  if (digits.size() > 4) return 0;
  int percent = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    percent = percent * 10 + (c - '0');
  }
  return percent > 0 ? percent / 100.0 : 0;
}

Picture resample(const Picture& picture, int width, int height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) return out;
  if (width == picture.width && height == picture.height) return picture;

  // Each target pixel covers [x0, x1) of the source; growing, it covers less
  // than one source pixel and takes the bilinear blend of its centre instead.
  const double sx = static_cast<double>(picture.width) / width;
  const double sy = static_cast<double>(picture.height) / height;
  auto weights = [](double scale, int index, int limit,
                    std::vector<std::pair<int, double>>* out_w) {
    out_w->clear();
    if (scale > 1.0) {
      const double x0 = index * scale;
      const double x1 = x0 + scale;
      for (int s = static_cast<int>(x0); s < limit && s < x1; ++s) {
        const double w = std::min<double>(s + 1, x1) - std::max<double>(s, x0);
        if (w > 0) out_w->emplace_back(s, w / scale);
      }
    } else {
      const double centre = (index + 0.5) * scale - 0.5;
      const int s0 = std::clamp(static_cast<int>(std::floor(centre)), 0, limit - 1);
      const int s1 = std::min(s0 + 1, limit - 1);
      const double f = s1 == s0 ? 0.0 : std::clamp(centre - s0, 0.0, 1.0);
      out_w->emplace_back(s0, 1.0 - f);
      if (s1 != s0) out_w->emplace_back(s1, f);
    }
  };

  std::vector<std::vector<std::pair<int, double>>> columns(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x)
    weights(sx, x, picture.width, &columns[static_cast<std::size_t>(x)]);
  std::vector<std::pair<int, double>> rows;
  std::vector<double> line(static_cast<std::size_t>(picture.width) * 4);
  for (int y = 0; y < height; ++y) {
    weights(sy, y, picture.height, &rows);
    std::fill(line.begin(), line.end(), 0.0);
    for (const auto& [sy_index, wy] : rows) {
      const std::uint8_t* src =
          picture.pixels.data() + static_cast<std::size_t>(sy_index) * picture.width * 4;
      for (std::size_t i = 0; i < line.size(); ++i) line[i] += src[i] * wy;
    }
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (const auto& [sx_index, wx] : columns[static_cast<std::size_t>(x)]) {
        for (int c = 0; c < 4; ++c) sum[c] += line[static_cast<std::size_t>(sx_index) * 4 + c] * wx;
      }
      for (int c = 0; c < 4; ++c) {
        dst[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
      }
    }
  }
  return out;
}

Result<Picture> first_frame_for(const EmbeddedTable& table, int width, int height, double scale) {
  const EmbeddedFile* best = nullptr;
  double best_scale = 0;
  for (std::size_t i = 0; i < table.count; ++i) {
    const double s = frame_scale(table.files[i].path);
    if (s <= 0) continue;
    const double distance = std::abs(std::log(s / scale));
    const double best_distance = best ? std::abs(std::log(best_scale / scale)) : 0;
    if (!best || distance < best_distance - 1e-9 ||
        (std::abs(distance - best_distance) <= 1e-9 && s > best_scale)) {
      best = &table.files[i];
      best_scale = s;
    }
  }
  if (!best) return Error{"the module has no first-frame image"};
  auto bytes = inflate_file(*best);
  if (!bytes) return bytes.error();
  auto picture = decode_png(*bytes);
  if (!picture) return picture.error();
  if (picture->width == width && picture->height == height) return picture;
  return resample(*picture, width, height);
}

std::vector<FrameControl> frame_controls(const EmbeddedTable& table) {
  std::vector<FrameControl> out;
  const EmbeddedFile* file = find_file(table, "/controls.txt");
  if (!file) return out;
  auto text = inflate_file(*file);
  if (!text) return out;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    FrameControl c;
    std::string rest;
    if (fields >> c.name >> c.left >> c.top >> c.width >> c.height && !(fields >> rest) &&
        c.width > 0 && c.height > 0) {
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::string_view control_at(const std::vector<FrameControl>& controls, double x, double y) {
  for (const auto& c : controls) {
    if (x >= c.left && x < c.left + c.width && y >= c.top && y < c.top + c.height) return c.name;
  }
  return {};
}

}  // namespace tervold::shell
