// Build tool: renders an SVG (the logo) into SIZE x SIZE raw RGBA pixels,
// non-premultiplied, rows top to bottom, the picture centred with its aspect
// kept and the rest transparent.
//
//   icon_gen LOGO.svg SIZE OUT.rgba

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: icon_gen LOGO.svg SIZE OUT.rgba\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0 || size > 4096) {
    std::fprintf(stderr, "icon_gen: bad size %s\n", argv[2]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(argv[1], size, size, TRUE, &error);
  if (!picture) {
    std::fprintf(stderr, "icon_gen: %s\n", error ? error->message : "cannot load the picture");
    return 1;
  }
  GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(canvas, 0x00000000);
  const int w = gdk_pixbuf_get_width(picture);
  const int h = gdk_pixbuf_get_height(picture);
  gdk_pixbuf_composite(picture, canvas, (size - w) / 2, (size - h) / 2, w, h, (size - w) / 2,
                       (size - h) / 2, 1.0, 1.0, GDK_INTERP_BILINEAR, 255);

  FILE* out = std::fopen(argv[3], "wb");
  if (!out) {
    std::perror(argv[3]);
    return 1;
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(canvas);
  const int stride = gdk_pixbuf_get_rowstride(canvas);
  bool ok = true;
  for (int y = 0; y < size && ok; ++y) {
    ok = std::fwrite(pixels + static_cast<std::ptrdiff_t>(y) * stride, 4, static_cast<size_t>(size),
                     out) == static_cast<size_t>(size);
  }
  ok = std::fclose(out) == 0 && ok;
  g_object_unref(canvas);
  g_object_unref(picture);
  if (!ok) {
    std::fprintf(stderr, "icon_gen: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
