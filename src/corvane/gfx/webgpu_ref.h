/*
 * Wraps a reference-counted WebGPU handle so that each non-null Ref owes exactly one Release.
 * References enter through adopt or retain, move between Refs without touching the count, and
 * leave through reset, the destructor or take. The add and release functions are template
 * arguments, so a Ref stores nothing but the handle.
 */
#pragma once
// Owning references to WebGPU objects: move-only, released when dropped or replaced.

#include <utility>

#include "platform/webgpu.h"

namespace corvane::gfx {

template <typename T, void (*AddRef)(T), void (*Release)(T)>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a reference the caller owns.
  static Ref adopt(T handle) {
    Ref r;
    r.handle_ = handle;
    return r;
  }
  // Adds a reference of its own.
  static Ref retain(T handle) {
    if (handle != nullptr) AddRef(handle);
    return adopt(handle);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // The source is left null, so its destructor releases nothing.
  Ref(Ref&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    // Without this test, moving a Ref onto itself would release the handle and lose it.
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // A new reference for the caller (null stays null).
  T share() const {
    if (handle_ != nullptr) AddRef(handle_);
    return handle_;
  }
  // The caller now owes the release.
  T take() { return std::exchange(handle_, nullptr); }
  void reset() {
    // The handle is cleared before Release runs, so a second reset does nothing.
    if (handle_ != nullptr) Release(std::exchange(handle_, nullptr));
  }

 private:
  T handle_ = nullptr;
};

using BufferRef = Ref<WGPUBuffer, wgpuBufferAddRef, wgpuBufferRelease>;
using TextureHandle = Ref<WGPUTexture, wgpuTextureAddRef, wgpuTextureRelease>;
using TextureViewRef = Ref<WGPUTextureView, wgpuTextureViewAddRef, wgpuTextureViewRelease>;
using EncoderRef =
    Ref<WGPUCommandEncoder, wgpuCommandEncoderAddRef, wgpuCommandEncoderRelease>;
using BindGroupRef = Ref<WGPUBindGroup, wgpuBindGroupAddRef, wgpuBindGroupRelease>;
using BindGroupLayoutRef =
    Ref<WGPUBindGroupLayout, wgpuBindGroupLayoutAddRef, wgpuBindGroupLayoutRelease>;
using RenderPipelineRef =
    Ref<WGPURenderPipeline, wgpuRenderPipelineAddRef, wgpuRenderPipelineRelease>;

}  // namespace corvane::gfx
