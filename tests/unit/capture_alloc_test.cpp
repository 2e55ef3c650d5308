// The streaming loop allocates nothing: this program replaces the global
// allocation functions with counting ones and counts only while the simulated
// stream runs (from Start to Stop), over a thousand buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "coreaudio.h"
#include "sim_device.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  const auto a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + a - 1) / a * a;
#ifdef _WIN32
  if (void* p = _aligned_malloc(rounded == 0 ? a : rounded, a)) return p;
#else
  if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
#endif
  throw std::bad_alloc();
}

void freeAligned(void* p) noexcept {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocateAligned(size, a);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  freeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  freeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  freeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  freeAligned(p);
}

namespace tonewick {
namespace {

using test::constantBuffer;
using test::simDevice;
using test::simWait;

// The counter itself works between the markers, so a zero below means something.
TEST(CaptureAllocation, CounterSeesAnAllocationBetweenTheMarkers) {
  allocations = 0;
  counting = true;
  auto* p = new int(7);
  counting = false;
  delete p;
  EXPECT_EQ(allocations.load(), 1);
}

void noWake(void*) noexcept {}

TEST(CaptureAllocation, StreamingAThousandBuffersAllocatesNothing) {
  session s(message{op::open, std::string(32, 'b'), "en", 2, ""}, waker{noWake, nullptr});
  s.arm.set();
  simDevice dev(s);
  // A thousand buffers in every shape the loop handles: plain, two per event,
  // silent, discontinuous, time-outs in between; the queue drained now and then
  // as the pump would, so packets go both into the queue and over a full one.
  for (int i = 0; i < 700; ++i) {
    simWait w{waitResult::signalled, {constantBuffer(480, {0.1f, -0.2f})}};
    if (i % 3 == 0) w.buffers.push_back(constantBuffer(480, {0.3f, 0.4f}, bufferSilent));
    if (i % 7 == 0) w.buffers.push_back(constantBuffer(100, {0.5f, 0.5f}, bufferDiscontinuity));
    if (i % 11 == 0) dev.waits.push_back({waitResult::timeout, {}});
    dev.waits.push_back(std::move(w));
  }
  std::size_t buffers = 0;
  for (const simWait& w : dev.waits) buffers += w.buffers.size();
  ASSERT_GE(buffers, 1000u);

  long packets = 0;
  int releases = 0;
  dev.log.reserve(8 * buffers + 100);
  dev.onCall = [&](std::string_view name) {
    if (name == "Start") {
      allocations = 0;
      counting = true;
    } else if (name == "Stop") {
      counting = false;
    } else if (name == "ReleaseBuffer" && ++releases % 4 == 0) {
      packet p;
      while (s.data.take(p)) ++packets;
    }
  };
  EXPECT_EQ(capture(s, 1, dev), "");
  EXPECT_FALSE(counting.load());
  EXPECT_EQ(dev.count("ReleaseBuffer"), static_cast<std::ptrdiff_t>(buffers));
  EXPECT_GT(packets, 1000);
  EXPECT_EQ(allocations.load(), 0) << "allocations while streaming";
  std::printf("streamed %zu buffers, %ld packets taken, %ld allocations\n", buffers, packets,
              allocations.load());
}

}  // namespace
}  // namespace tonewick
