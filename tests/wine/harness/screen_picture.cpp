/*
 * Copies a rectangle of the screen into memory through GDI, rearranges the pixels into PNG rows
 * while collecting their distinct colours, then compresses the rows with zlib and writes the
 * chunks by hand. The helpers append to one growing string, so the order of calls is the order of
 * bytes in the file. An empty area, a failed read or a failed compression returns before the
 * target path is touched.
 */
#include "harness/screen_picture.h"

#include <zlib.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/file_io.h"

namespace velkast::winetest {

namespace {

// PNG stores integers high byte first: 640 (0x280) goes out as 00 00 02 80.
void putBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void putChunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, while the checksum below covers the four type letters as
  // well.
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  putBigEndian(out, static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

Result<std::size_t> saveScreenPicture(const RECT& area, const std::string& path) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return fail("an empty area");

  // The screen's pixels, top row first, four bytes each (blue, green, red, unused).
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BOOL copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT);
  // GetDIBits needs the bitmap selected out of every device context, so the old one goes back
  // first.
  SelectObject(memory, previous);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top down; a positive one would give the picture
  // upside down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  int rows = copied ? GetDIBits(memory, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) : 0;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (rows != height) return fail("the screen could not be read");

  // Each PNG row: filter "none", then red, green, blue.
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 3));
  std::unordered_set<std::uint32_t> colours;
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < width; ++x) {
      // Rows of 32-bit pixels have no padding, so x=3, y=2 at width 100 starts at byte 203 * 4 =
      // 812.
      const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      raw.push_back(static_cast<char>(p[2]));
      raw.push_back(static_cast<char>(p[1]));
      raw.push_back(static_cast<char>(p[0]));
      colours.insert(static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0]);
    }
  }
  // Room for the worst case; compress2 then replaces packedSize with the bytes really used.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return fail("the picture could not be compressed");
  }
  packed.resize(packedSize);

  std::string header;
  putBigEndian(header, static_cast<std::uint32_t>(width));
  putBigEndian(header, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, not interlaced
  std::string png = "\x89PNG\r\n\x1a\n";
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", "");
  if (Status written = writeWholeFile(path, png); !written) return fail(written.error());
  return colours.size();
}

}  // namespace velkast::winetest
