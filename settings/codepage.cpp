#include "codepage.h"

#include <iconv.h>

#include <cerrno>

namespace peliron::settings {

namespace {

// One iconv conversion descriptor per direction, opened on demand for each call so
// that the functions stay re-entrant.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as possible; returns false at the first byte that does not convert,
    // leaving in and left pointing at it.
    bool run(const char*& in, std::size_t& left, std::string& out) {
        char buffer[256];
        while (left > 0) {
            char* dst = buffer;
            std::size_t room = sizeof buffer;
            std::size_t r = iconv(cd_, const_cast<char**>(&in), &left, &dst, &room);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (r == static_cast<std::size_t>(-1)) {
                if (errno == E2BIG) continue;
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
        }
        return true;
    }

  private:
    iconv_t cd_;
};

// Code page 932 holds ASCII as it is, as UTF-8 does: such text needs no converter, and a
// command whose text is all ASCII loads none.
bool isAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::optional<std::string> convertStrict(const char* to, const char* from, std::string_view s) {
    if (isAscii(s)) return std::string(s);
    Converter conv(to, from);
    if (!conv.valid()) return std::nullopt;
    std::string out;
    const char* in = s.data();
    std::size_t left = s.size();
    if (!conv.run(in, left, out)) return std::nullopt;
    return out;
}

}  // namespace

std::string_view cutToCapacity(std::string_view s, std::size_t capacity, bool utf8) {
    if (capacity == 0) return {};
    const std::size_t max = capacity - 1;
    if (s.size() <= max) return s;
    if (utf8) {
        std::size_t end = max;
        while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
        return s.substr(0, end);
    }
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = charLength(s, i);
        if (i + n > max) break;
        i += n;
    }
    return s.substr(0, i);
}

std::optional<std::string> cp932ToUtf8(std::string_view cp932) {
    return convertStrict("UTF-8", "CP932", cp932);
}

std::optional<std::string> utf8ToCp932(std::string_view utf8) {
    return convertStrict("CP932", "UTF-8", utf8);
}

bool isValidCp932(std::string_view cp932) {
    return cp932ToUtf8(cp932).has_value();
}

std::string cp932ToUtf8Lossy(std::string_view cp932) {
    if (isAscii(cp932)) return std::string(cp932);
    Converter conv("UTF-8", "CP932");
    std::string out;
    if (!conv.valid()) return out;
    const char* in = cp932.data();
    std::size_t left = cp932.size();
    while (!conv.run(in, left, out)) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++in;
        --left;
    }
    return out;
}

std::string utf8ToCp932Lossy(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    Converter conv("CP932", "UTF-8");
    std::string out;
    if (!conv.valid()) return out;
    const char* in = utf8.data();
    std::size_t left = utf8.size();
    while (!conv.run(in, left, out)) {
        out += '?';
        // Skip the whole UTF-8 sequence that did not convert.
        std::size_t n = 1;
        while (n < left && (static_cast<unsigned char>(in[n]) & 0xC0) == 0x80) ++n;
        in += n;
        left -= n;
    }
    return out;
}

}  // namespace peliron::settings
