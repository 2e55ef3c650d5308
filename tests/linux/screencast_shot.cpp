// Test helper: one screenshot of a headless mutter's monitor through its screen
// cast service (org.gnome.Mutter.ScreenCast on the session bus of
// DBUS_SESSION_BUS_ADDRESS), whose frames come as a PipeWire stream (on the
// PipeWire of PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR, which mutter uses too).
//   screencast_shot OUT.ppm
// Writes the first frame with content as a binary PPM; exits 0, or 1 saying why.
#include <gio/gio.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Serves both as the bus name that call() addresses and as the interface that has CreateSession.
constexpr char service[] = "org.gnome.Mutter.ScreenCast";

// Blocks for up to 10 s. A non-null reply belongs to the caller, who must unref it; on null the
// reason has already been printed. Floating args are consumed by the call.
GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, service, path, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "screencast_shot: %s: %s\n", method,
                 error != nullptr ? error->message : "no reply");
    if (error != nullptr) g_error_free(error);
  }
  return reply;
}

// State shared by main and the two stream callbacks, which get it as their user data, so it must
// outlive the stream. The format stays zero until one is negotiated, and written decides the exit
// code.
struct shot {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_video_info_raw format{};
  const char* out = nullptr;
  bool written = false;
};

// Runs for every parameter change, but only a format that is set matters; a null param means it
// was cleared. The size and pixel order stored here are what process() later reads frames with.
void formatChanged(void* self, std::uint32_t id, const spa_pod* param) {
  auto* s = static_cast<shot*>(self);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_format_video_raw_parse(param, &s->format);
  // Plain memory, never dma-bufs: the frame is read here.
  std::uint8_t storage[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  // The data type is a bit mask with one bit per type number, so this accepts either of the two
  // memory kinds.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
  pw_stream_update_params(s->stream, params, 1);
}

// Each buffer taken from the stream is queued back at the end, used or not, so that the producer
// does not run out. Frames without content are passed over and the loop keeps running.
void process(void* self) {
  auto* s = static_cast<shot*>(self);
  pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
  if (b == nullptr) return;
  const spa_data& d = b->buffer->datas[0];
  const std::uint32_t w = s->format.size.width, h = s->format.size.height;
  // Skips frames that come before a format is known, that have no mapped memory or that carry no
  // bytes. Once a picture is written, later frames must not replace it.
  if (!s->written && d.data != nullptr && d.chunk != nullptr && d.chunk->size > 0 && w > 0 &&
      h > 0) {
    // A stride of zero is taken as tightly packed rows of 4 bytes per pixel, so a width of 1280
    // gives 5120.
    const int stride = d.chunk->stride != 0 ? d.chunk->stride : static_cast<int>(w * 4);
    const auto* px = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    // BGRx/BGRA, or RGBx/RGBA: the byte order of the first three.
    const bool bgr =
        s->format.format == SPA_VIDEO_FORMAT_BGRx || s->format.format == SPA_VIDEO_FORMAT_BGRA;
    // One non-zero colour byte is enough to count as content; an entirely black frame does not.
    // The fourth byte of a pixel is ignored.
    bool content = false;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        // Source rows may be padded, output rows are not. With w 1280 and stride 5120, pixel x 2,
        // y 1 is read at byte 5128 and stored at (1280 + 2) * 3 = 3846.
        const std::uint8_t* p = px + static_cast<std::size_t>(y) * stride + x * 4;
        std::uint8_t* o = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        o[0] = bgr ? p[2] : p[0];
        o[1] = p[1];
        o[2] = bgr ? p[0] : p[2];
        content = content || o[0] != 0 || o[1] != 0 || o[2] != 0;
      }
    if (content) {
      // If the file cannot be opened, written stays false and the next frame tries again until the
      // time limit.
      if (FILE* f = std::fopen(s->out, "wb")) {
        std::fprintf(f, "P6\n%u %u\n255\n", w, h);
        std::fwrite(rgb.data(), 1, rgb.size(), f);
        std::fclose(f);
        s->written = true;
        pw_main_loop_quit(s->loop);
      }
    }
  }
  pw_stream_queue_buffer(s->stream, b);
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2, apart from the 1 of a failed capture.
  if (argc != 2) {
    std::fprintf(stderr, "usage: screencast_shot OUT.ppm\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return 1;
  GVariant* made = call(bus, "/org/gnome/Mutter/ScreenCast", service, "CreateSession",
                        g_variant_new("(a{sv})", nullptr));
  if (made == nullptr) return 1;
  const char* path = nullptr;
  // "&o" only borrows the string from the reply, so it is copied before the reply is released.
  g_variant_get(made, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(made);
  GVariant* recorded = call(bus, session.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                            "RecordMonitor", g_variant_new("(sa{sv})", "", nullptr));
  if (recorded == nullptr) return 1;
  g_variant_get(recorded, "(&o)", &path);
  const std::string stream = path;
  g_variant_unref(recorded);

  // The stream's PipeWire node, announced by a signal once the session starts.
  std::uint32_t node = 0;
  // Subscribed before Start, or the announcement could be missed. The handler runs only while main
  // iterates the default context below, so node needs no lock.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, service, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
         gpointer out) { g_variant_get(args, "(u)", static_cast<std::uint32_t*>(out)); },
      &node, nullptr);
  GVariant* started =
      call(bus, session.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr);
  if (started == nullptr) return 1;
  g_variant_unref(started);
  // Polls without blocking, for at most 10 s, and sleeps 10 ms whenever nothing was dispatched. A
  // node of zero means not yet announced.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (node == 0 && std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (node == 0) {
    std::fprintf(stderr, "screencast_shot: no PipeWire stream announced\n");
    return 1;
  }

  pw_init(nullptr, nullptr);
  shot s;
  s.out = argv[1];
  s.loop = pw_main_loop_new(nullptr);
  // Callbacks left null are not called. The stream keeps a pointer to this struct, so it must live
  // until the stream is destroyed.
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.param_changed = formatChanged;
  events.process = process;
  s.stream = pw_stream_new_simple(
      pw_main_loop_get_loop(s.loop), "screenshot",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", nullptr),
      &events, &s);
  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_rectangle smallest{1, 1}, start{1280, 800}, largest{8192, 8192};
  // The lower bound of 0/1 also admits a stream with a variable frame rate.
  const spa_fraction none{0, 1}, rate{30, 1}, most{1000, 1};
  // The first value of an enum choice is the default and the alternatives follow, which is why
  // BGRx appears twice and four formats make a count of 5.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&start, &smallest, &largest),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &none, &most)))};
  // MAP_BUFFERS gives process() a readable pointer even for memory passed as a file descriptor.
  // Without the real-time flag, process() runs on the main loop's thread, so the shared state
  // needs no lock.
  if (pw_stream_connect(
          s.stream, PW_DIRECTION_INPUT, node,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
          params, 1) < 0)
    return 1;
  // Gives up after 20 s.
  spa_source* limit = pw_loop_add_timer(
      pw_main_loop_get_loop(s.loop),
      [](void* loop, std::uint64_t) { pw_main_loop_quit(static_cast<pw_main_loop*>(loop)); },
      s.loop);
  // The first time is relative to now, and the zero interval makes the timer fire only once.
  timespec after{20, 0}, never{0, 0};
  pw_loop_update_timer(pw_main_loop_get_loop(s.loop), limit, &after, &never, false);
  // Returns when process() has written the picture or the timer fires; only s.written tells the
  // two apart.
  pw_main_loop_run(s.loop);
  // The stream runs on the loop, so it has to go first.
  pw_stream_destroy(s.stream);
  pw_main_loop_destroy(s.loop);
  GVariant* stopped =
      call(bus, session.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr);
  if (stopped != nullptr) g_variant_unref(stopped);
  g_object_unref(bus);
  if (!s.written) std::fprintf(stderr, "screencast_shot: no frame with content within 20 s\n");
  return s.written ? 0 : 1;
}
