// What the program needs to know of PipeWire's graph, from its registry: the
// recording devices (nodes of media class Audio/Source; a sink's monitor is no
// node of its own, so none is among them), the default source's name (the
// "default" metadata) and the settings that bound the graph's period (the
// "settings" metadata). Shared by the capture run and the picker's list. Runs on
// the thread of the loop its core belongs to (with a thread loop, under its lock).
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"
#include "sound_stack.h"

namespace tonewick {

// The PipeWire library, initialised once for the process (pw_init is counted;
// it is never undone, as libraries it loaded stay loaded). Any thread.
void usePipewire() noexcept;

// Whether PipeWire answers on its socket (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR,
// XDG_RUNTIME_DIR): a context that connects and is let go at once. Any thread.
bool pipewireAnswers();

// One recording device as the registry tells it.
struct pipewireNode {
  std::uint32_t id = 0;
  std::uint64_t serial = 0;   // the creation order, which the Pulse server's indexes follow
  std::string name;           // node.name: the device's id for the page
  std::string description;    // node.description: its name for the page
  std::int64_t channels = 0;  // audio.channels, 0 when not told
  std::string positions;      // audio.position, e.g. "FL,FR"; empty when not told
  bool described = false;     // its info has come
};

class pipewireGraph {
 public:
  // changed is called (on the loop's thread) when a source came, went or
  // changed, or the default source changed: the picker's list is out of date.
  struct handlers {
    void (*changed)(void* context) = nullptr;
    void (*settled)(void* context) = nullptr;  // settle's round trip ended
    void* context = nullptr;
  };
  pipewireGraph(pw_core* core, handlers h);
  pipewireGraph(const pipewireGraph&) = delete;
  pipewireGraph& operator=(const pipewireGraph&) = delete;
  ~pipewireGraph();

  // Starts a round trip that ends (settled) only once every object the registry
  // announced so far has been described: repeated until nothing was asked during it.
  void settle();
  bool settled() const noexcept { return settled_; }
  // The core reported an error on the connection itself (the server went).
  bool broken() const noexcept { return broken_; }

  // The described sources in the server's order.
  std::vector<pipewireNode> sources() const;
  // The picker's view of them, the default marked.
  std::vector<deviceInfo> devices() const;
  const std::string& defaultSource() const noexcept { return defaultSource_; }
  // The source named name, described; nothing when there is none.
  std::optional<pipewireNode> find(const std::string& name) const;
  // Whether the node of id is still in the graph.
  bool present(std::uint32_t id) const;
  graphSettings settings() const noexcept { return settings_; }

 private:
  struct nodeEntry;
  struct metadataEntry;
  static void global(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                     std::uint32_t version, const spa_dict* props);
  static void globalRemove(void* self, std::uint32_t id);
  static void done(void* self, std::uint32_t id, int seq);
  static void error(void* self, std::uint32_t id, int seq, int res, const char* message);
  void asked() noexcept { askedSince_ = true; }
  void notifyChanged() const;

  pw_core* core_;
  handlers handlers_;
  pw_registry* registry_ = nullptr;
  spa_hook coreListener_{};
  spa_hook registryListener_{};
  std::list<std::unique_ptr<nodeEntry>> nodes_;
  std::list<std::unique_ptr<metadataEntry>> metadata_;
  std::string defaultSource_;
  graphSettings settings_;
  int seq_ = 0;
  bool waiting_ = false;     // a round trip runs
  bool askedSince_ = false;  // something was asked since it began
  bool settled_ = false;
  bool broken_ = false;
};

}  // namespace tonewick
