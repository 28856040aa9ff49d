#pragma once

// The page's first frame as images the window shows natively while its web
// engine starts. The build draws the page at a few scales (PNG files named
// "/frame-<per cent>.png" in the table first_frame_files()); the window asks
// for the picture at its own size in physical pixels, which is the nearest
// drawn image, resampled when no image was drawn at exactly that size.
// Backend-neutral: no window system here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/embedded_files.h"

namespace tervold::shell {

// The images of this module; count 0 when the module was built without them,
// and then the window shows no first frame.
EmbeddedTable first_frame_files();

// Pixels in rows from the top, 4 bytes each in the order B, G, R, A, the
// colour premultiplied by alpha: what Cairo's ARGB32 and a Windows 32-bit DIB
// hold on a little-endian machine.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// Decodes a PNG of 8 bits per channel, RGB or RGBA, not interlaced (what the
// build writes). An error names what is wrong; any other kind of PNG is one.
Result<Picture> decode_png(std::string_view png);

// The scale a table entry was drawn at, from its name ("/frame-150.png":
// 1.5), or 0 when the name is not one of a frame.
double frame_scale(std::string_view key);

// Resamples picture to width x height: each target pixel is the average of
// the source area it covers (sharp when shrinking, smooth when growing).
Picture resample(const Picture& picture, int width, int height);

// The first frame for a window of width x height physical pixels drawn at
// scale (physical pixels per logical pixel). Picks the image drawn at the
// nearest scale (the larger of two equally near) and resamples it when its
// size differs. An error when the table has no usable image.
Result<Picture> first_frame_for(const EmbeddedTable& table, int width, int height, double scale);

// A window button the picture shows ("close", "minimize"), where the page
// has it, in the page's logical pixels. The build writes them as lines
// "NAME LEFT TOP WIDTH HEIGHT" into "/controls.txt" of the table.
struct FrameControl {
  std::string name;
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

// The table's controls; lines that do not read as one are skipped.
std::vector<FrameControl> frame_controls(const EmbeddedTable& table);

// The name of the control under the point (logical pixels), or empty.
std::string_view control_at(const std::vector<FrameControl>& controls, double x, double y);

}  // namespace tervold::shell
