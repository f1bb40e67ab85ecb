#pragma once
// Small images made in code for the picture tests: PNG, JPEG and GIF files that real readers
// decode, with the resolution fields each format has.

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "package/zip_format.hpp"

namespace morvane::testing {

inline void put_u16_be(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 8 & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

inline void put_u32_be(std::string& out, std::uint32_t value) {
  put_u16_be(out, value >> 16);
  put_u16_be(out, value & 0xFFFF);
}

inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  put_u32_be(chunk, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  chunk += body;
  put_u32_be(chunk, crc32_of(body));
  return chunk;
}

struct PngOptions {
  std::uint32_t pixels_per_metre = 0;  // a pHYs chunk in metres when not 0
  std::uint8_t red = 200, green = 40, blue = 40;
  bool noise = false;  // pixels of pseudo-random colours, which do not compress: photo-sized files
};

// Returns a PNG of `width` x `height` pixels of one colour (8-bit RGB).
inline std::string png_bytes(std::uint32_t width, std::uint32_t height, PngOptions options = {}) {
  std::string header;
  put_u32_be(header, width);
  put_u32_be(header, height);
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string raw;
  std::uint32_t state = 12345;
  const auto channel = [&](std::uint8_t colour) {
    if (!options.noise) return static_cast<char>(colour);
    state = state * 1664525 + 1013904223;
    return static_cast<char>(state >> 24);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) {
      raw += channel(options.red);
      raw += channel(options.green);
      raw += channel(options.blue);
    }
  }
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string compressed(libdeflate_zlib_compress_bound(compressor, raw.size()), '\0');
  compressed.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(), compressed.data(),
                                             compressed.size()));
  libdeflate_free_compressor(compressor);
  std::string png = "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header);
  if (options.pixels_per_metre != 0) {
    std::string density;
    put_u32_be(density, options.pixels_per_metre);
    put_u32_be(density, options.pixels_per_metre);
    density += '\x01';
    png += png_chunk("pHYs", density);
  }
  return png + png_chunk("IDAT", compressed) + png_chunk("IEND", "");
}

struct JpegOptions {
  std::uint8_t density_units = 0;  // JFIF: 0 none, 1 per inch, 2 per centimetre
  std::uint16_t density = 1;
  std::uint32_t exif_dpi = 0;  // an Exif XResolution and YResolution in inches when not 0
  bool big_endian_exif = false;
};

// Returns a greyscale baseline JPEG of `width` x `height` pixels, mid grey: every 8x8 block holds
// only a zero DC difference and an end of block, each coded by a one-bit Huffman code.
inline std::string jpeg_bytes(std::uint16_t width, std::uint16_t height, JpegOptions options = {}) {
  std::string jpeg = "\xFF\xD8";
  const auto segment = [&](std::uint8_t marker, std::string_view body) {
    jpeg += '\xFF';
    jpeg += static_cast<char>(marker);
    put_u16_be(jpeg, static_cast<std::uint32_t>(body.size() + 2));
    jpeg += body;
  };
  std::string jfif("JFIF\0\x01\x01", 7);
  jfif += static_cast<char>(options.density_units);
  put_u16_be(jfif, options.density);
  put_u16_be(jfif, options.density);
  jfif += std::string("\0\0", 2);
  segment(0xE0, jfif);
  if (options.exif_dpi != 0) {
    const bool be = options.big_endian_exif;
    const auto u16 = [&](std::string& out, std::uint32_t v) {
      if (be) {
        put_u16_be(out, v);
      } else {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8 & 0xFF);
      }
    };
    const auto u32 = [&](std::string& out, std::uint32_t v) {
      if (be) {
        u16(out, v >> 16);
        u16(out, v & 0xFFFF);
      } else {
        u16(out, v & 0xFFFF);
        u16(out, v >> 16);
      }
    };
    std::string tiff = be ? "MM" : "II";
    u16(tiff, 42);
    u32(tiff, 8);  // the first directory
    u16(tiff, 3);  // entries
    const std::uint32_t values = 8 + 2 + 3 * 12 + 4;
    const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
      u16(tiff, tag);
      u16(tiff, type);
      u32(tiff, 1);
      if (type == 3) {
        u16(tiff, value);
        u16(tiff, 0);
      } else {
        u32(tiff, value);
      }
    };
    entry(0x011A, 5, values);
    entry(0x011B, 5, values + 8);
    entry(0x0128, 3, 2);
    u32(tiff, 0);  // no next directory
    for (int i = 0; i < 2; ++i) {
      u32(tiff, options.exif_dpi);
      u32(tiff, 1);
    }
    segment(0xE1, std::string("Exif\0\0", 6) + tiff);
  }
  segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));  // one table, all ones
  std::string frame = "\x08";
  put_u16_be(frame, height);
  put_u16_be(frame, width);
  frame += std::string("\x01\x01\x11\x00", 4);  // one component, 1x1 sampling, table 0
  segment(0xC0, frame);
  // Huffman tables with one code each, of one bit: DC category 0, AC end of block.
  segment(0xC4, std::string("\x00\x01", 2) + std::string(15, '\0') + std::string(1, '\0'));
  segment(0xC4, std::string("\x10\x01", 2) + std::string(15, '\0') + std::string(1, '\0'));
  segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  const std::size_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
  const std::size_t bits = 2 * blocks;
  jpeg += std::string(bits / 8, '\0');
  if (bits % 8 != 0) jpeg += static_cast<char>(0xFF >> (bits % 8));  // padded with one bits
  return jpeg + "\xFF\xD9";
}

// Returns a GIF of `width` x `height` pixels, all of colour 0 (a dark blue). The image data holds
// every pixel as a literal code, with a clear code before every second one, so that the code
// width stays at 3 bits.
inline std::string gif_bytes(std::uint16_t width, std::uint16_t height) {
  const auto u16 = [](std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
  };
  std::string gif = "GIF89a";
  u16(gif, width);
  u16(gif, height);
  gif += std::string("\x80\x00\x00", 3);  // a global table of two colours
  gif += std::string("\x20\x20\x90\xFF\xFF\xFF", 6);
  gif += '\x2C';
  u16(gif, 0);
  u16(gif, 0);
  u16(gif, width);
  u16(gif, height);
  gif += '\0';
  gif += '\x02';  // minimum code size
  std::string data;
  std::uint32_t buffer = 0;
  int filled = 0;
  const auto code = [&](std::uint32_t value) {
    buffer |= value << filled;
    filled += 3;
    while (filled >= 8) {
      data += static_cast<char>(buffer & 0xFF);
      buffer >>= 8;
      filled -= 8;
    }
  };
  const std::size_t pixels = std::size_t{width} * height;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (i % 2 == 0) code(4);  // clear
    code(0);
  }
  code(5);  // end of information
  if (filled > 0) data += static_cast<char>(buffer & 0xFF);
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string_view block = std::string_view(data).substr(at, 255);
    gif += static_cast<char>(block.size());
    gif += block;
  }
  gif += '\0';
  return gif + "\x3B";
}

}  // namespace morvane::testing
