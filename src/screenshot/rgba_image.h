#pragma once
// Rgba8Image: 8-bit RGBA raster, rows top to bottom with no padding, 4 bytes per pixel
// in the order R, G, B, A. Invariant: pixels.size() == width * height * 4.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvel {

// Leaves new elements uninitialised: every pixel buffer is written in full right after
// it is sized, and zero-filling tens of megabytes first would cost a whole extra pass.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using PixelBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

struct Rgba8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;

  static Rgba8Image blank(std::uint32_t width, std::uint32_t height) {
    Rgba8Image image{width, height, {}};
    image.pixels.resize(std::size_t(width) * height * 4);
    return image;
  }
  std::size_t stride() const { return std::size_t(width) * 4; }
};

}  // namespace korvel
