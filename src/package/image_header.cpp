#include "package/image_header.hpp"

#include <cmath>
#include <optional>

#include "package/zip_format.hpp"

namespace morvane {
namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1A\n";
constexpr std::string_view JPEG_SIGNATURE = "\xFF\xD8";
constexpr std::string_view GIF87_SIGNATURE = "GIF87a";
constexpr std::string_view GIF89_SIGNATURE = "GIF89a";

constexpr double METRES_PER_INCH = 0.0254;
constexpr double CENTIMETRES_PER_INCH = 2.54;
// PNG and JPEG lengths and sizes are at most 2^31 - 1.
constexpr std::uint32_t MAX_PNG_VALUE = 0x7FFFFFFF;

// Big-endian fields over a byte range; each read checks the bytes left. (The ZIP reader's
// ByteReader reads little-endian, as GIF does.)
class BigEndianReader {
 public:
  explicit BigEndianReader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[position_++]);
  }
  std::optional<std::uint16_t> u16() {
    if (remaining() < 2) return std::nullopt;
    const auto value = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
    position_ += 2;
    return value;
  }
  std::optional<std::uint32_t> u32() {
    if (remaining() < 4) return std::nullopt;
    const std::uint32_t value = std::uint32_t{byte(0)} << 24 | std::uint32_t{byte(1)} << 16 |
                                std::uint32_t{byte(2)} << 8 | byte(3);
    position_ += 4;
    return value;
  }
  std::optional<std::string_view> take(std::size_t count) {
    if (remaining() < count) return std::nullopt;
    const std::string_view taken = bytes_.substr(position_, count);
    position_ += count;
    return taken;
  }
  std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  std::uint8_t byte(std::size_t at) const {
    return static_cast<std::uint8_t>(bytes_[position_ + at]);
  }
  std::string_view bytes_;
  std::size_t position_ = 0;
};

ImageHeaderResult failure(std::string error) { return {{}, std::move(error)}; }

// ---- PNG ----------------------------------------------------------------------------------------

struct PngChunk {
  std::string_view type;
  std::string_view data;
};

// Reads the chunk at the reader's position, its CRC checked; nothing if the file ends first.
std::optional<PngChunk> read_png_chunk(BigEndianReader& reader, bool& bad_crc) {
  const auto length = reader.u32();
  if (!length || *length > MAX_PNG_VALUE) return std::nullopt;
  const auto body = reader.take(4 + std::size_t{*length});
  const auto crc = reader.u32();
  if (!body || !crc) return std::nullopt;
  bad_crc = crc32_of(*body) != *crc;
  return PngChunk{body->substr(0, 4), body->substr(4)};
}

// The chunks are walked to the end: a chunk whose length runs past the file, a missing image
// data chunk or a missing end chunk all mean that the file was cut short or lies about its size.
ImageHeaderResult read_png(std::string_view bytes) {
  BigEndianReader reader(bytes.substr(PNG_SIGNATURE.size()));
  ImageHeader header{ImageFormat::png};
  bool bad_crc = false;
  const auto first = read_png_chunk(reader, bad_crc);
  if (!first) return failure("PNG file cut short");
  if (first->type != "IHDR" || first->data.size() != 13) return failure("PNG header missing");
  if (bad_crc) return failure("PNG header damaged (CRC mismatch)");
  BigEndianReader fields(first->data);
  header.width = *fields.u32();
  header.height = *fields.u32();
  if (header.width == 0 || header.height == 0) return failure("PNG width or height is 0");
  if (header.width > MAX_PNG_VALUE || header.height > MAX_PNG_VALUE) {
    return failure("PNG width or height out of range");
  }
  bool seen_data = false;
  for (;;) {
    const auto chunk = read_png_chunk(reader, bad_crc);
    if (!chunk) return failure("PNG file cut short");
    if (chunk->type == "IEND") break;
    if (chunk->type == "IDAT") seen_data = true;
    if (chunk->type == "pHYs" && chunk->data.size() == 9 && !bad_crc && !seen_data) {
      BigEndianReader density(chunk->data);
      const std::uint32_t x = *density.u32(), y = *density.u32();
      // Pixels per metre are whole numbers, so the resolution a file was written with in dots
      // per inch comes back rounded: 11811 per metre is 299.9994 dpi, written for 300.
      if (*density.u8() == 1) {
        header.dpi_x = std::round(x * METRES_PER_INCH);
        header.dpi_y = std::round(y * METRES_PER_INCH);
      }
    }
  }
  if (!seen_data) return failure("PNG file holds no image data");
  return {header, {}};
}

// ---- JPEG ---------------------------------------------------------------------------------------

// Frame headers: SOF0 to SOF15 but for DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: TEM and the restart markers.
bool is_standalone_marker(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// Reads the density of a JFIF segment (APP0) into `header`, where it gives one.
void read_jfif_density(std::string_view segment, ImageHeader& header) {
  BigEndianReader reader(segment);
  const auto identifier = reader.take(5);
  if (!identifier || *identifier != std::string_view("JFIF\0", 5)) return;
  const auto version = reader.u16();
  const auto units = reader.u8();
  const auto x = reader.u16(), y = reader.u16();
  if (!version || !units || !x || !y || *x == 0 || *y == 0) return;
  if (*units == 1) {
    header.dpi_x = *x;
    header.dpi_y = *y;
  } else if (*units == 2) {
    header.dpi_x = *x * CENTIMETRES_PER_INCH;
    header.dpi_y = *y * CENTIMETRES_PER_INCH;
  }
}

// Reads 16- and 32-bit fields of a TIFF structure in the byte order its header names.
struct TiffFields {
  std::string_view bytes;
  bool big_endian;

  std::optional<std::uint32_t> read(std::size_t at, std::size_t size) const {
    if (at > bytes.size() || bytes.size() - at < size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const auto b = static_cast<std::uint8_t>(bytes[at + (big_endian ? i : size - 1 - i)]);
      value = value << 8 | b;
    }
    return value;
  }
  // Returns the value of the RATIONAL whose offset is stored at `at`, or nothing.
  std::optional<double> rational(std::size_t at) const {
    const auto offset = read(at, 4);
    if (!offset) return std::nullopt;
    const auto numerator = read(*offset, 4), denominator = read(std::size_t{*offset} + 4, 4);
    if (!numerator || !denominator || *denominator == 0) return std::nullopt;
    return static_cast<double>(*numerator) / *denominator;
  }
};

// Reads the resolution of an Exif segment (APP1): XResolution, YResolution and ResolutionUnit of
// its first image directory. A damaged directory gives no resolution, not an error: the picture
// itself does not depend on it.
void read_exif_density(std::string_view segment, ImageHeader& header) {
  if (!segment.starts_with(std::string_view("Exif\0\0", 6))) return;
  const std::string_view tiff = segment.substr(6);
  if (!tiff.starts_with("II") && !tiff.starts_with("MM")) return;
  const TiffFields fields{tiff, tiff[0] == 'M'};
  const auto directory = fields.read(4, 4);
  if (!directory) return;
  const auto count = fields.read(*directory, 2);
  if (!count) return;
  double x = 0, y = 0;
  std::uint32_t unit = 2;  // inches, the default
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t entry = std::size_t{*directory} + 2 + i * 12;
    const auto tag = fields.read(entry, 2);
    if (!tag) return;
    if (*tag == 0x011A) x = fields.rational(entry + 8).value_or(0);
    if (*tag == 0x011B) y = fields.rational(entry + 8).value_or(0);
    if (*tag == 0x0128) unit = fields.read(entry + 8, 2).value_or(0);
  }
  if (x <= 0 || y <= 0 || (unit != 2 && unit != 3)) return;
  const double scale = unit == 3 ? CENTIMETRES_PER_INCH : 1;
  header.dpi_x = x * scale;
  header.dpi_y = y * scale;
}

// Walks the segments from the start of image to the start of scan. The frame header gives the
// size; JFIF density is preferred to Exif resolution, as readers do.
ImageHeaderResult read_jpeg(std::string_view bytes) {
  BigEndianReader reader(bytes.substr(JPEG_SIGNATURE.size()));
  ImageHeader header{ImageFormat::jpeg};
  ImageHeader exif{ImageFormat::jpeg};
  bool seen_frame = false, seen_jfif_density = false;
  for (;;) {
    auto lead = reader.u8();
    if (!lead) return failure("JPEG file cut short");
    if (*lead != 0xFF) return failure("JPEG segment marker missing");
    std::optional<std::uint8_t> marker;
    while ((marker = reader.u8()) && *marker == 0xFF) {
    }
    if (!marker) return failure("JPEG file cut short");
    if (is_standalone_marker(*marker)) continue;
    if (*marker == 0xD8 || *marker == 0xD9 || *marker == 0x00) {
      return failure("JPEG file holds no image");
    }
    const auto length = reader.u16();
    if (!length) return failure("JPEG file cut short");
    if (*length < 2) return failure("JPEG segment length out of range");
    const auto segment = reader.take(*length - 2u);
    if (!segment) return failure("JPEG file cut short");
    if (*marker == 0xDA) {
      if (!seen_frame) return failure("JPEG frame header missing");
      break;
    }
    if (*marker == 0xE0 && !seen_jfif_density) {
      read_jfif_density(*segment, header);
      seen_jfif_density = header.dpi_x > 0;
    } else if (*marker == 0xE1 && exif.dpi_x == 0) {
      read_exif_density(*segment, exif);
    } else if (is_frame_marker(*marker) && !seen_frame) {
      BigEndianReader frame(*segment);
      const auto precision = frame.u8();
      const auto height = frame.u16(), width = frame.u16();
      if (!precision || !height || !width) return failure("JPEG frame header cut short");
      if (*width == 0 || *height == 0) return failure("JPEG width or height is 0");
      header.width = *width;
      header.height = *height;
      seen_frame = true;
    }
  }
  if (!seen_jfif_density) {
    header.dpi_x = exif.dpi_x;
    header.dpi_y = exif.dpi_y;
  }
  return {header, {}};
}

// ---- GIF ----------------------------------------------------------------------------------------

// Skips a chain of data sub-blocks up to its terminator; false if the file ends first.
bool skip_sub_blocks(ByteReader& reader) {
  for (;;) {
    const auto size = reader.take(1);
    if (!size) return false;
    if ((*size)[0] == 0) return true;
    if (!reader.skip(static_cast<std::uint8_t>((*size)[0]))) return false;
  }
}

std::size_t color_table_size(std::uint8_t flags) {
  return (flags & 0x80) != 0 ? 3 * (std::size_t{2} << (flags & 0x07)) : 0;
}

// Walks the blocks up to the end of the first image's data. GIF gives no resolution.
ImageHeaderResult read_gif(std::string_view bytes) {
  ByteReader reader(bytes.substr(GIF87_SIGNATURE.size()));
  ImageHeader header{ImageFormat::gif};
  const auto width = reader.u16(), height = reader.u16();
  const auto screen = reader.take(3);  // flags, background colour, aspect ratio
  if (!width || !height || !screen) return failure("GIF file cut short");
  if (*width == 0 || *height == 0) return failure("GIF width or height is 0");
  header.width = *width;
  header.height = *height;
  if (!reader.skip(color_table_size(static_cast<std::uint8_t>((*screen)[0])))) {
    return failure("GIF file cut short");
  }
  for (;;) {
    const auto introducer = reader.take(1);
    if (!introducer) return failure("GIF file cut short");
    if ((*introducer)[0] == '\x21') {  // extension: label, then data sub-blocks
      if (!reader.skip(1) || !skip_sub_blocks(reader)) return failure("GIF file cut short");
      continue;
    }
    if ((*introducer)[0] == '\x2C') {  // image: position, size, flags, colours, data
      const auto descriptor = reader.take(9);
      if (!descriptor) return failure("GIF file cut short");
      const auto flags = static_cast<std::uint8_t>((*descriptor)[8]);
      if (!reader.skip(color_table_size(flags) + 1) || !skip_sub_blocks(reader)) {
        return failure("GIF file cut short");
      }
      return {header, {}};
    }
    return failure("GIF file holds no image");
  }
}

}  // namespace

ImageHeaderResult read_image_header(std::string_view bytes) {
  if (bytes.starts_with(PNG_SIGNATURE)) return read_png(bytes);
  if (bytes.starts_with(JPEG_SIGNATURE)) return read_jpeg(bytes);
  if (bytes.starts_with(GIF87_SIGNATURE) || bytes.starts_with(GIF89_SIGNATURE)) {
    return read_gif(bytes);
  }
  return failure("not a PNG, JPEG or GIF image");
}

bool begins_as_image(std::string_view head) {
  return head.starts_with(PNG_SIGNATURE) || head.starts_with(JPEG_SIGNATURE) ||
         head.starts_with(GIF87_SIGNATURE) || head.starts_with(GIF89_SIGNATURE);
}

std::string_view image_extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "png";
    case ImageFormat::jpeg:
      return "jpeg";
    case ImageFormat::gif:
      return "gif";
  }
  return "png";
}

std::string_view image_content_type(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "image/png";
    case ImageFormat::jpeg:
      return "image/jpeg";
    case ImageFormat::gif:
      return "image/gif";
  }
  return "image/png";
}

}  // namespace morvane
