// A buffer that a whole-file read fills and a parse keeps.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace peliron::settings {

// A buffer of bytes that a read fills: unlike a string's, its room is not zeroed first.
class Bytes {
  public:
    Bytes() = default;
    explicit Bytes(std::string_view s) { assign(s); }
    Bytes(const Bytes& o) { assign(o.view()); }
    Bytes& operator=(const Bytes& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    Bytes(Bytes&& o) noexcept
        : data_(std::move(o.data_)),
          size_(std::exchange(o.size_, 0)),
          room_(std::exchange(o.room_, 0)) {}
    Bytes& operator=(Bytes&& o) noexcept {
        data_ = std::move(o.data_);
        size_ = std::exchange(o.size_, 0);
        room_ = std::exchange(o.room_, 0);
        return *this;
    }

    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }
    operator std::string_view() const { return view(); }
    // n bytes: those held stay, the rest is whatever the memory held.
    void resize(std::size_t n) {
        if (n > room_) {
            auto more = std::make_unique_for_overwrite<char[]>(n);
            if (size_) std::memcpy(more.get(), data_.get(), size_);
            data_ = std::move(more);
            room_ = n;
        }
        size_ = n;
    }

  private:
    void assign(std::string_view s) {
        size_ = 0;
        resize(s.size());
        if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
    }
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0, room_ = 0;
};

}  // namespace peliron::settings
