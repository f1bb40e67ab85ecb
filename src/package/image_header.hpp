#pragma once
// Reading the header of a PNG, JPEG or GIF image: its format, pixel size and resolution. Nothing
// is decoded; the file's structure up to its image data is checked, so a file cut short or a
// header whose lengths run past the file is told apart from a picture.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

enum class ImageFormat : std::uint8_t { png, jpeg, gif };

struct ImageHeader {
  ImageFormat format = ImageFormat::png;
  std::uint32_t width = 0, height = 0;  // pixels, both at least 1
  double dpi_x = 0, dpi_y = 0;          // dots per inch the file gives; 0 when it gives none
};

struct ImageHeaderResult {
  ImageHeader header;
  std::string error;  // empty on success, else why the bytes are no usable image
  bool ok() const { return error.empty(); }
};

// Returns the header of the image in `bytes`, its format told by its first bytes, not by a name.
// Errors: "not a PNG, JPEG or GIF image", or the format's name followed by what is wrong, such as
// "PNG file cut short" or "JPEG width or height is 0".
ImageHeaderResult read_image_header(std::string_view bytes);

// The longest signature read_image_header tells the formats by: the bytes to read of a file
// before the rest to know whether it can be a picture at all.
inline constexpr std::size_t IMAGE_SIGNATURE_SIZE = 8;

// Returns whether `head`, the first bytes of a file (IMAGE_SIGNATURE_SIZE of them, or the whole
// file if shorter), begin as a PNG, JPEG or GIF image does.
bool begins_as_image(std::string_view head);

// Returns the usual file extension of `format`: "png", "jpeg" or "gif".
std::string_view image_extension(ImageFormat format);

// Returns the media type of `format`: "image/png", "image/jpeg" or "image/gif".
std::string_view image_content_type(ImageFormat format);

}  // namespace morvane
