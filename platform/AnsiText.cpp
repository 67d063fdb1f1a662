#include "platform/AnsiText.h"

#include <cerrno>
#include <iconv.h>

namespace platform {

namespace {

constexpr const char *kAnsi = "CP936";
constexpr const char *kWide = "UTF-16LE";

// One conversion descriptor per call: iconv descriptors keep shift state and are not
// to be shared between threads.
class Converter {
public:
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of [in, in + inLeft) as it can into out; returns false on a
  // sequence it cannot convert (errno tells which kind), leaving in/inLeft at it.
  bool Run(const char *&in, size_t &inLeft, std::string &out) {
    char buffer[256];
    while (inLeft > 0) {
      char *dst = buffer;
      size_t dstLeft = sizeof buffer;
      char *src = const_cast<char *>(in);
      const size_t rc = iconv(cd_, &src, &inLeft, &dst, &dstLeft);
      in = src;
      out.append(buffer, size_t(dst - buffer));
      if (rc == size_t(-1) && errno != E2BIG) return false;
    }
    return true;
  }

private:
  iconv_t cd_;
};

std::u16string FromUtf16Le(const std::string &bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
  return text;
}

} // namespace

std::u16string TextFromAnsi(const uint8_t *bytes, size_t count) {
  Converter conv(kWide, kAnsi);
  std::u16string text;
  if (!conv.Valid()) { // no GBK tables: ASCII only
    for (size_t i = 0; i < count; ++i) text += bytes[i] < 0x80 ? char16_t(bytes[i]) : u'\uFFFD';
    return text;
  }
  const char *in = reinterpret_cast<const char *>(bytes);
  size_t left = count;
  std::string wide;
  while (!conv.Run(in, left, wide)) {
    // An invalid or cut-off sequence: mark the byte and go on after it.
    wide += "\xFD\xFF";
    ++in;
    --left;
  }
  return FromUtf16Le(wide);
}

std::string TextToAnsi(std::u16string_view text) {
  Converter conv(kAnsi, kWide);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // One character (a surrogate pair counts as one) at a time, so that an
    // unconvertible one can be replaced without losing the rest.
    char unit[4] = {char(c & 0xFF), char(c >> 8), 0, 0};
    size_t units = 2;
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      unit[2] = char(text[i] & 0xFF);
      unit[3] = char(text[i] >> 8);
      units = 4;
    } else if (high || low) {
      out += '?';
      continue;
    }
    if (c < 0x80 && units == 2) {
      out += char(c);
      continue;
    }
    const char *in = unit;
    size_t left = units;
    std::string converted;
    if (!conv.Valid() || !conv.Run(in, left, converted)) {
      out += '?';
      continue;
    }
    out += converted;
  }
  return out;
}

} // namespace platform
