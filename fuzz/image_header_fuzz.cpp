// The image header reader on any bytes, as an image file or a base64 value can hold them: it gives
// a header or its error, never reads past the bytes, and a header it gives has a size to lay out.
// The same bytes also go through the base64 decoder and the length parser that read the rest of
// an image value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "fill/image_sizes.hpp"
#include "fuzz_check.hpp"
#include "package/image_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morvane::fuzzing::expect;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const morvane::ImageHeaderResult result = morvane::read_image_header(bytes);
  if (result.ok()) {
    const morvane::ImageHeader& header = result.header;
    expect(header.width >= 1 && header.height >= 1, "an image has pixels");
    expect(std::isfinite(header.dpi_x) && std::isfinite(header.dpi_y) && header.dpi_x >= 0 &&
               header.dpi_y >= 0,
           "a resolution is a number of dots, or none");
    const morvane::Extent natural = morvane::natural_size(header);
    expect(natural.cx >= 1 && natural.cy >= 1, "a natural size is at least one EMU");
    const auto fitted = morvane::picture_size(natural, {}, {}, {5943600, 8229600});
    expect(fitted.has_value() && fitted->cx <= 5943600 && fitted->cy <= 8229600,
           "a natural size fits the text area");
  } else {
    expect(!result.error.empty(), "a failure says why");
  }

  const morvane::Base64Result decoded = morvane::decode_base64(bytes);
  if (decoded.ok()) {
    expect(decoded.bytes.size() <= size * 3 / 4 + 2, "base64 decodes to fewer bytes");
  } else {
    expect(*decoded.bad_at <= size, "the bad character is in the text");
  }

  const morvane::LengthResult length = morvane::parse_length(bytes);
  if (length.ok()) {
    expect(length.emu >= 1 && length.emu <= morvane::MAX_PICTURE_EMU, "a length fits a page",
           std::string(bytes));
  }
  return 0;
}
