/*
 * Tests read_image_header, which decides from the leading bytes whether data is PNG, JPEG or GIF
 * and returns its size and resolution, or an error text. describe flattens either outcome into one
 * string so each case is a single comparison. The cases cover resolution sources per format,
 * content that is no supported image, every truncation before the image data, and one damaged
 * field per error message.
 */
#include "package/image_header.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "support/images.hpp"

namespace morvane {
namespace {

using testing::gif_bytes;
using testing::jpeg_bytes;
using testing::png_bytes;
using testing::png_chunk;

// Gives "error: " plus the text on failure; otherwise it gives the extension, width x height and
// both dpi values with one decimal, as in "png 3x2 dpi 300.0x300.0".
std::string describe(const ImageHeaderResult& result) {
  if (!result.ok()) return "error: " + result.error;
  const ImageHeader& h = result.header;
  char dpi[64];
  std::snprintf(dpi, sizeof dpi, "%.1fx%.1f", h.dpi_x, h.dpi_y);
  return std::string(image_extension(h.format)) + " " + std::to_string(h.width) + "x" +
         std::to_string(h.height) + " dpi " + dpi;
}

// A dpi of 0.0 means the file gives no resolution. A pHYs value of 11811 per metre becomes 11811 ×
// 0.0254 ≈ 300.0 dpi, 100 per cm becomes 254.0, and when JFIF and EXIF both appear the JFIF
// density (300) wins over EXIF's 72.
TEST(ImageHeader, ReadsSizeAndResolutionOfEachFormat) {
  const struct {
    std::string name, bytes, expected;
  } cases[] = {
      {"png", png_bytes(30, 20), "png 30x20 dpi 0.0x0.0"},
      {"png with pHYs", png_bytes(3, 2, {11811}), "png 3x2 dpi 300.0x300.0"},
      {"jpeg without density", jpeg_bytes(17, 9), "jpeg 17x9 dpi 0.0x0.0"},
      {"jpeg per inch", jpeg_bytes(8, 8, {1, 150}), "jpeg 8x8 dpi 150.0x150.0"},
      {"jpeg per cm", jpeg_bytes(8, 8, {2, 100}), "jpeg 8x8 dpi 254.0x254.0"},
      {"jpeg exif", jpeg_bytes(640, 480, {0, 1, 72}), "jpeg 640x480 dpi 72.0x72.0"},
      {"jpeg exif big-endian", jpeg_bytes(8, 16, {0, 1, 200, true}), "jpeg 8x16 dpi 200.0x200.0"},
      {"jpeg jfif before exif", jpeg_bytes(8, 8, {1, 300, 72}), "jpeg 8x8 dpi 300.0x300.0"},
      {"gif", gif_bytes(5, 4), "gif 5x4 dpi 0.0x0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(read_image_header(c.bytes)), c.expected) << c.name;
}

// Content is judged by its leading bytes only: other image data, SVG text, an empty string and a
// near-GIF signature all get the same refusal.
TEST(ImageHeader, ToldApartByBytesNotNames) {
  EXPECT_EQ(describe(read_image_header("BM6\0\0\0")), "error: not a PNG, JPEG or GIF image");
  EXPECT_EQ(describe(read_image_header("<svg xmlns='http://www.w3.org/2000/svg'/>")),
            "error: not a PNG, JPEG or GIF image");
  EXPECT_EQ(describe(read_image_header("")), "error: not a PNG, JPEG or GIF image");
  EXPECT_EQ(describe(read_image_header("GIF90a")), "error: not a PNG, JPEG or GIF image");
}

// Every prefix of a valid file that stops before its image data is a file cut short.
TEST(ImageHeader, RefusesEveryFileCutBeforeItsImageData) {
  const struct {
    std::string name, bytes;
    std::size_t keep;  // bytes at the end that may go without the header noticing
  } cases[] = {
      {"png", png_bytes(4, 4, {3780}), 0},
      {"jpeg", jpeg_bytes(16, 16), 3},  // the scan data and the end marker
      {"gif", gif_bytes(4, 4), 1},      // the trailer
  };
  for (const auto& c : cases) {
    // Each prefix from 2 bytes up to, but not including, the last keep bytes must fail; for the
    // GIF case, every length short of the full file minus its trailer byte is refused.
    for (std::size_t size = 2; size + c.keep < c.bytes.size(); ++size) {
      const ImageHeaderResult result = read_image_header(std::string_view(c.bytes).substr(0, size));
      EXPECT_FALSE(result.ok()) << c.name << " cut to " << size;
    }
  }
}

TEST(ImageHeader, NamesWhatIsWrong) {
  std::string huge_chunk = png_bytes(2, 2);
  // The new length points far past the end of the data, which must be reported as a cut, not read.
  huge_chunk.replace(33, 4, "\x7F\xFF\xFF\xF0", 4);  // the IDAT length, far past the end
  std::string bad_crc = png_bytes(2, 2);
  // Offset 29 is the IHDR CRC (8 signature bytes, 4 length, 4 type, 13 data), so flipping one bit
  // there leaves the header fields intact but no longer matching their CRC.
  bad_crc[29] = static_cast<char>(bad_crc[29] ^ 1);
  std::string zero_png = png_bytes(2, 2);
  zero_png.replace(16, 4, std::string(4, '\0'));
  // The CRC is rebuilt over bytes 12 to 28, the IHDR type and data, so the zeroed width is the
  // only fault reported rather than a CRC mismatch.
  zero_png.replace(29, 4, "");  // a CRC that fits the zeroed header
  zero_png.insert(29, [&] {
    std::string crc;
    testing::put_u32_be(crc, crc32_of(zero_png.substr(12, 17)));
    return crc;
  }());
  // The signature plus the 25-byte IHDR chunk, followed straight by IEND, gives a valid header
  // with no IDAT chunk.
  const std::string no_data =
      "\x89PNG\r\n\x1A\n" + png_bytes(2, 2).substr(8, 25) + png_chunk("IEND", "");
  std::string zero_jpeg = jpeg_bytes(8, 8);
  const std::size_t frame = zero_jpeg.find("\xFF\xC0");
  // In the frame header, the 2-byte marker, 2-byte length and 1-byte precision come first, so
  // frame + 5 is the height.
  zero_jpeg.replace(frame + 5, 2, std::string(2, '\0'));
  std::string no_frame = jpeg_bytes(8, 8);
  no_frame[no_frame.find("\xFF\xC0") + 1] = '\xE5';  // an application segment instead
  std::string zero_gif = gif_bytes(2, 2);
  // Bytes 6 and 7, right after the 6-byte signature, hold the width.
  zero_gif.replace(6, 2, std::string(2, '\0'));
  const struct {
    std::string name, bytes, error;
  } cases[] = {
      {"chunk length past the end", huge_chunk, "PNG file cut short"},
      {"damaged header", bad_crc, "PNG header damaged (CRC mismatch)"},
      {"zero width", zero_png, "PNG width or height is 0"},
      {"no IDAT", no_data, "PNG file holds no image data"},
      {"first chunk not IHDR", "\x89PNG\r\n\x1A\n" + png_chunk("IEND", ""), "PNG header missing"},
      {"jpeg zero height", zero_jpeg, "JPEG width or height is 0"},
      {"jpeg without frame", no_frame, "JPEG frame header missing"},
      {"jpeg end at once", "\xFF\xD8\xFF\xD9", "JPEG file holds no image"},
      {"jpeg length below 2", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6),
       "JPEG segment length out of range"},
      {"jpeg junk between segments", std::string("\xFF\xD8\x00\x00", 4),
       "JPEG segment marker missing"},
      {"gif zero width", zero_gif, "GIF width or height is 0"},
      {"gif trailer first", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x3B", 14),
       "GIF file holds no image"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(read_image_header(c.bytes)), "error: " + c.error) << c.name;
  }
}

// Each format maps to a fixed file extension and MIME content type.
TEST(ImageHeader, NamesExtensionAndContentType) {
  EXPECT_EQ(image_extension(ImageFormat::jpeg), "jpeg");
  EXPECT_EQ(image_content_type(ImageFormat::png), "image/png");
  EXPECT_EQ(image_content_type(ImageFormat::jpeg), "image/jpeg");
  EXPECT_EQ(image_content_type(ImageFormat::gif), "image/gif");
}

}  // namespace
}  // namespace morvane
