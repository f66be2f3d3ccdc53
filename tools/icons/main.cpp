// icons icns OUTPUT PNG...        pack PNG images (16 to 1024 pixels square) into an .icns file
// icons ico OUTPUT PNG...         pack PNG images (16 to 256 pixels square) into an .ico file
// icons rgba PNG OUTPUT FUNCTION  write a C++ source whose quillmoor::shell::FUNCTION() answers
//                                 the image as 8-bit RGBA rows from the top
// icons png PNG SIDE OUTPUT       render a square PNG image at SIDE x SIDE pixels (no larger
//                                 than the image) into a PNG file
#include <png.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

int fail(const std::string& message) {
  std::cerr << "icons: " << message << '\n';
  return 1;
}

struct Png {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::uint32_t read_be32(std::string_view b, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(b[at])} << 24 |
         std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8 |
         std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// The size from the IHDR chunk, which a PNG file must carry first.
std::optional<Png> load_png(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes || bytes->size() < 24 || bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes->compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  Png png{*bytes, read_be32(*bytes, 16), read_be32(*bytes, 20)};
  return png;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
void put_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

std::optional<std::string_view> icns_type(std::uint32_t side) {
  switch (side) {
    case 16:
      return "icp4";
    case 32:
      return "icp5";
    case 64:
      return "icp6";
    case 128:
      return "ic07";
    case 256:
      return "ic08";
    case 512:
      return "ic09";
    case 1024:
      return "ic10";
    default:
      return std::nullopt;
  }
}

int pack_icns(const std::string& output, const std::vector<Png>& images) {
  std::string body;
  for (const Png& png : images) {
    auto type = icns_type(png.width);
    if (png.width != png.height || !type) return fail("no icns slot for this image size");
    body += *type;
    put_be32(body, static_cast<std::uint32_t>(png.bytes.size() + 8));
    body += png.bytes;
  }
  std::string file = "icns";
  put_be32(file, static_cast<std::uint32_t>(body.size() + 8));
  file += body;
  return write_file(output, file) ? 0 : fail("cannot write " + output);
}

int pack_ico(const std::string& output, const std::vector<Png>& images) {
  std::string file;
  put_le16(file, 0);  // reserved
  put_le16(file, 1);  // icon resource
  put_le16(file, static_cast<std::uint32_t>(images.size()));
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const Png& png : images) {
    if (png.width != png.height || png.width == 0 || png.width > 256)
      return fail("no ico slot for this image size");
    file += static_cast<char>(png.width == 256 ? 0 : png.width);  // 0 means 256
    file += static_cast<char>(png.height == 256 ? 0 : png.height);
    file += '\0';  // no palette
    file += '\0';
    put_le16(file, 1);   // planes
    put_le16(file, 32);  // bits per pixel
    put_le32(file, static_cast<std::uint32_t>(png.bytes.size()));
    put_le32(file, offset);
    offset += static_cast<std::uint32_t>(png.bytes.size());
  }
  for (const Png& png : images) file += png.bytes;
  return write_file(output, file) ? 0 : fail("cannot write " + output);
}

int write_rgba(const std::string& input, const std::string& output, const std::string& function) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, input.c_str())) return fail(image.message);
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return fail(image.message);
  }
  std::ostringstream out;
  out << "// Generated by tools/icons from " << input << ". Do not edit.\n"
      << "#include \"shell/app_config.h\"\n\nnamespace {\n"
      << "constexpr unsigned char kPixels[] = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 32 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(pixels[i]) << ',';
  }
  out << "\n};\n}  // namespace\n\nnamespace quillmoor::shell {\n"
      << "const Icon& " << function << "() {\n"
      << "  static constexpr Icon icon{kPixels, " << image.width << ", " << image.height
      << "};\n  return icon;\n}\n}  // namespace quillmoor::shell\n";
  return write_file(output, out.str()) ? 0 : fail("cannot write " + output);
}

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels;  // rows from the top
};

std::optional<Rgba> read_rgba(const std::string& input, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, input.c_str())) {
    error = image.message;
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba rgba{image.width, image.height, std::vector<unsigned char>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return rgba;
}

// How much of each source pixel along one axis falls into each target pixel, when `from`
// pixels are averaged down to `to`.
struct Span {
  std::uint32_t first = 0;
  std::vector<double> weights;
};

std::vector<Span> spans(std::uint32_t from, std::uint32_t to) {
  const double step = static_cast<double>(from) / to;
  std::vector<Span> out(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double start = i * step;
    const double end = (i + 1) * step;
    Span& span = out[i];
    span.first = static_cast<std::uint32_t>(std::floor(start));
    const auto last = std::min(from, static_cast<std::uint32_t>(std::ceil(end)));
    for (std::uint32_t s = span.first; s < last; ++s) {
      span.weights.push_back(std::min<double>(end, s + 1) - std::max<double>(start, s));
    }
  }
  return out;
}

// Area averaging, with the colours weighted by their opacity: fully transparent pixels add
// no colour of their own to the edge of a rounded corner.
Rgba downscale(const Rgba& source, std::uint32_t side) {
  const auto columns = spans(source.width, side);
  const auto rows = spans(source.height, side);
  Rgba out{side, side, std::vector<unsigned char>(std::size_t{side} * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      double area = 0;
      double sum[4] = {0, 0, 0, 0};
      for (std::size_t j = 0; j < rows[y].weights.size(); ++j) {
        for (std::size_t i = 0; i < columns[x].weights.size(); ++i) {
          const double weight = rows[y].weights[j] * columns[x].weights[i];
          const std::size_t at =
              ((rows[y].first + j) * std::size_t{source.width} + columns[x].first + i) * 4;
          const double alpha = source.pixels[at + 3];
          for (std::size_t c = 0; c < 3; ++c) sum[c] += source.pixels[at + c] * alpha * weight;
          sum[3] += alpha * weight;
          area += weight;
        }
      }
      unsigned char* pixel = &out.pixels[(std::size_t{y} * side + x) * 4];
      for (std::size_t c = 0; c < 3; ++c) {
        pixel[c] = sum[3] > 0 ? static_cast<unsigned char>(std::lround(sum[c] / sum[3])) : 0;
      }
      pixel[3] = static_cast<unsigned char>(std::lround(sum[3] / area));
    }
  }
  return out;
}

int render_png(const std::string& input, const std::string& side_text, const std::string& output) {
  std::uint32_t side = 0;
  const auto parsed = std::from_chars(side_text.data(), side_text.data() + side_text.size(), side);
  if (parsed.ec != std::errc{} || parsed.ptr != side_text.data() + side_text.size() || side == 0)
    return fail("not a size in pixels: " + side_text);
  std::string error;
  const auto source = read_rgba(input, error);
  if (!source) return fail(input + ": " + error);
  if (source->width != source->height) return fail(input + " is not square");
  if (side > source->width) return fail(input + " is smaller than " + side_text + " pixels");
  const Rgba rendered = downscale(*source, side);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = rendered.width;
  image.height = rendered.height;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, output.c_str(), 0, rendered.pixels.data(), 0, nullptr))
    return fail("cannot write " + output + ": " + image.message);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "rgba") return write_rgba(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "png") return render_png(args[1], args[2], args[3]);
  if (args.size() >= 3 && (args[0] == "icns" || args[0] == "ico")) {
    std::vector<Png> images;
    for (std::size_t i = 2; i < args.size(); ++i) {
      auto png = load_png(args[i]);
      if (!png) return fail(args[i] + " is not a PNG file");
      images.push_back(std::move(*png));
    }
    return args[0] == "icns" ? pack_icns(args[1], images) : pack_ico(args[1], images);
  }
  return fail(
      "usage: icons icns|ico OUTPUT PNG... | icons rgba PNG OUTPUT FUNCTION | icons png PNG SIDE "
      "OUTPUT");
}
