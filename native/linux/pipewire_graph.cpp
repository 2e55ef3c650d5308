// The registry's sources and metadata, kept up to date by its events: each source
// node and each metadata object the program reads is bound, and its proxy
// destroyed when the registry removes it (or with the graph).
#include "pipewire_graph.h"

#include <pipewire/extensions/metadata.h>
#include <spa/param/audio/raw.h>
#include <spa/support/cpu.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

namespace tonewick {
namespace {

// A missing key and a null dictionary both give an empty view. The view points into the
// dictionary's own string, so a caller that keeps it must copy it, as the assignments to a node's
// std::string fields do.
std::string_view text(const spa_dict* props, const char* key) {
  const char* v = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return v != nullptr ? std::string_view(v) : std::string_view();
}

// Only a text that is a number from end to end counts: "2" gives 2, while "2ch", an empty text and
// a value too large for 64 bits all give 0. Callers therefore read 0 as not told.
std::uint64_t number(std::string_view v) {
  std::uint64_t n = 0;
  const auto [end, problem] = std::from_chars(v.data(), v.data() + v.size(), n);
  return problem == std::errc() && end == v.data() + v.size() ? n : 0;
}

// The "name" of a metadata value such as {"name":"alsa_input.usb-…"}.
std::string jsonName(const char* value) {
  // A null value is how a deleted metadata key arrives; it gives an empty name, the same as text
  // that isn't an object.
  if (value == nullptr) return {};
  spa_json it[2];
  spa_json_init(&it[0], value, std::strlen(value));
  if (spa_json_enter_object(&it[0], &it[1]) <= 0) return {};
  char key[64];
  while (spa_json_get_string(&it[1], key, sizeof key) > 0) {
    if (std::strcmp(key, "name") == 0) {
      char name[deviceIdLimit + 1];
      return spa_json_get_string(&it[1], name, sizeof name) > 0 ? std::string(name) : std::string();
    }
    // The value of another key is stepped over, so that the next round reads a key again: in
    // {"a":1,"name":"mic"} the 1 is skipped and mic returned.
    const char* skipped = nullptr;
    if (spa_json_next(&it[1], &skipped) <= 0) break;
  }
  return {};
}

constexpr char sourceClass[] = "Audio/Source";

}  // namespace

void usePipewire() noexcept {
  static std::once_flag once;
  // Threads that arrive together wait here until the first has finished, so none goes on with a
  // library half initialised.
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The loop is never run, so no reply is read: a connect that succeeds is the whole answer. Core,
// context and loop are let go in the reverse order of their making, since each rests on the next.
bool pipewireAnswers() {
  usePipewire();
  pw_loop* loop = pw_loop_new(nullptr);
  if (loop == nullptr) return false;
  bool answers = false;
  // No modules of a client but the protocol's: only whether the socket answers.
  pw_context* context =
      pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", nullptr), 0);
  if (context != nullptr) {
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core != nullptr) {
      answers = true;
      pw_core_disconnect(core);
    }
    pw_context_destroy(context);
  }
  pw_loop_destroy(loop);
  return answers;
}

struct pipewireGraph::nodeEntry {
  pipewireGraph* graph = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  pipewireNode node;
  // The listener goes before the proxy, as the hook lies in this entry and must be off the proxy's
  // list when the entry's memory is freed. An entry whose bind failed has neither.
  ~nodeEntry() {
    if (proxy != nullptr) {
      spa_hook_remove(&listener);
      pw_proxy_destroy(proxy);
    }
  }

  static void info(void* self, const pw_node_info* info) {
    auto* me = static_cast<nodeEntry*>(self);
    // Info events also report changes of state or ports; without the properties flag there is
    // nothing here to update.
    if (info == nullptr || (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) return;
    pipewireNode& n = me->node;
    const std::string_view name = text(info->props, PW_KEY_NODE_NAME);
    // The name from the registry's announcement stays when the info carries none, since find and
    // the default mark both match on it.
    if (!name.empty()) n.name = name;
    std::string_view description = text(info->props, PW_KEY_NODE_DESCRIPTION);
    if (description.empty()) description = text(info->props, PW_KEY_NODE_NICK);
    n.description = description;
    n.channels = static_cast<std::int64_t>(number(text(info->props, PW_KEY_AUDIO_CHANNELS)));
    n.positions = text(info->props, SPA_KEY_AUDIO_POSITION);
    const bool changed = n.described;
    n.described = true;
    // A source's first description is its arrival, told at its global; a later
    // one may rename it.
    if (changed) me->graph->notifyChanged();
  }
};

struct pipewireGraph::metadataEntry {
  pipewireGraph* graph = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  bool settings = false;  // "settings", else "default"
  ~metadataEntry() {
    if (proxy != nullptr) {
      spa_hook_remove(&listener);
      pw_proxy_destroy(proxy);
    }
  }

  // Runs once per key of the bound object. Only entries about the core itself, its subject,
  // concern the whole graph; those about single nodes are passed over.
  static int property(void* self, std::uint32_t subject, const char* key, const char*,
                      const char* value) {
    auto* me = static_cast<metadataEntry*>(self);
    pipewireGraph& g = *me->graph;
    if (subject != PW_ID_CORE) return 0;
    if (me->settings) {
      // A deleted key has a null value, which becomes an empty text and so sets the quantum back
      // to 0.
      const std::string_view v = value != nullptr ? value : "";
      // A null key means that every key of the subject was cleared.
      if (key == nullptr) {
        g.settings_.minQuantum = g.settings_.forceQuantum = 0;
      } else if (std::strcmp(key, "clock.min-quantum") == 0) {
        g.settings_.minQuantum = static_cast<std::uint32_t>(number(v));
      } else if (std::strcmp(key, "clock.force-quantum") == 0) {
        g.settings_.forceQuantum = static_cast<std::uint32_t>(number(v));
      }
      return 0;
    }
    if (key == nullptr || std::strcmp(key, "default.audio.source") == 0) {
      std::string name = key != nullptr ? jsonName(value) : std::string();
      // The same default told again isn't a change, so the handler isn't called for it.
      if (name != g.defaultSource_) {
        g.defaultSource_ = std::move(name);
        g.notifyChanged();
      }
    }
    return 0;
  }
};

pipewireGraph::pipewireGraph(pw_core* core, handlers h) : core_(core), handlers_(h) {
  // The hooks keep a pointer to this table, so it is static and outlives each graph.
  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = done;
    e.error = error;
    return e;
  }();
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = global;
    e.global_remove = globalRemove;
    return e;
  }();
  pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) {
    broken_ = true;
    return;
  }
  pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  // Whether PipeWire's virtual-machine overrides apply: its own test, on this context.
  std::uint32_t n = 0;
  const spa_support* support = pw_context_get_support(pw_core_get_context(core_), &n);
  auto* cpu = static_cast<spa_cpu*>(spa_support_find(support, n, SPA_TYPE_INTERFACE_CPU));
  // Without CPU support in the context, virtualMachine keeps its initial value.
  if (cpu != nullptr) settings_.virtualMachine = spa_cpu_get_vm_type(cpu) != SPA_CPU_VM_NONE;
}

pipewireGraph::~pipewireGraph() {
  // The entries' proxies are destroyed here, while the registry and the core still exist. The core
  // must outlive the graph, which is why pipewireDevices::disconnect resets the graph before it
  // disconnects.
  nodes_.clear();
  metadata_.clear();
  if (registry_ != nullptr) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  // Outside the test above, because the constructor adds this listener before it can fail to get a
  // registry.
  spa_hook_remove(&coreListener_);
}

void pipewireGraph::settle() {
  settled_ = false;
  askedSince_ = false;
  if (waiting_) return;  // the running round trip goes on until nothing new was asked
  waiting_ = true;
  // The number returned is what done compares with, so that only the answer to this sync ends the
  // wait.
  seq_ = pw_core_sync(core_, PW_ID_CORE, seq_);
}

void pipewireGraph::done(void* self, std::uint32_t id, int seq) {
  auto* me = static_cast<pipewireGraph*>(self);
  if (id != PW_ID_CORE || !me->waiting_ || seq != me->seq_) return;
  // Cleared before settle is called again, which would otherwise return without a new sync.
  me->waiting_ = false;
  // The server answers in order. A source bound during the first round trip gets its info before
  // the second one ends, so that second done, with nothing more bound, reports settled.
  if (me->askedSince_) return me->settle();
  me->settled_ = true;
  if (me->handlers_.settled != nullptr) me->handlers_.settled(me->handlers_.context);
}

void pipewireGraph::error(void* self, std::uint32_t id, int, int res, const char*) {
  auto* me = static_cast<pipewireGraph*>(self);
  // An error about the connection itself: the server went away.
  if (id == PW_ID_CORE && res == -EPIPE) {
    // Set before the handler runs: pipewireDevices::changed tests broken() to answer a waiting
    // listing as failed.
    me->broken_ = true;
    me->notifyChanged();
  }
}

void pipewireGraph::global(void* self, std::uint32_t id, std::uint32_t, const char* type,
                           std::uint32_t, const spa_dict* props) {
  auto* me = static_cast<pipewireGraph*>(self);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    // The whole class must match, so a longer one that merely begins with Audio/Source is left
    // out.
    if (text(props, PW_KEY_MEDIA_CLASS) != sourceClass) return;
    auto entry = std::make_unique<nodeEntry>();
    entry->graph = me;
    entry->node.id = id;
    entry->node.serial = number(text(props, PW_KEY_OBJECT_SERIAL));
    entry->node.name = text(props, PW_KEY_NODE_NAME);
    entry->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(me->registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (entry->proxy == nullptr) return;
    static const pw_node_events nodeEvents = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = nodeEntry::info;
      return e;
    }();
    // The listener is given the entry's heap address, which stays the same when the pointer moves
    // into the list.
    pw_node_add_listener(reinterpret_cast<pw_node*>(entry->proxy), &entry->listener, &nodeEvents,
                         entry.get());
    me->nodes_.push_back(std::move(entry));
    me->asked();
    // sources() leaves this entry out until its info has come; a new settle waits for that.
    me->notifyChanged();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
    const std::string_view name = text(props, PW_KEY_METADATA_NAME);
    if (name != "default" && name != "settings") return;
    auto entry = std::make_unique<metadataEntry>();
    entry->graph = me;
    entry->settings = name == "settings";
    entry->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(me->registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (entry->proxy == nullptr) return;
    static const pw_metadata_events metadataEvents = [] {
      pw_metadata_events e{};
      e.version = PW_VERSION_METADATA_EVENTS;
      e.property = metadataEntry::property;
      return e;
    }();
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(entry->proxy), &entry->listener,
                             &metadataEvents, entry.get());
    me->metadata_.push_back(std::move(entry));
    me->asked();
  }
}

void pipewireGraph::globalRemove(void* self, std::uint32_t id) {
  auto* me = static_cast<pipewireGraph*>(self);
  const auto before = me->nodes_.size();
  me->nodes_.remove_if([id](const std::unique_ptr<nodeEntry>& e) { return e->node.id == id; });
  // Removals of other kinds of object arrive here too; an unchanged size means that no source
  // went.
  if (me->nodes_.size() != before) me->notifyChanged();
}

void pipewireGraph::notifyChanged() const {
  if (handlers_.changed != nullptr) handlers_.changed(handlers_.context);
}

std::vector<pipewireNode> pipewireGraph::sources() const {
  std::vector<pipewireNode> out;
  for (const auto& e : nodes_)
    if (e->node.described) out.push_back(e->node);
  // Sources without a readable serial have 0 and come first, in order of arrival, which the stable
  // sort keeps. Serials 40, 0, 12 come out as 0, 12, 40.
  std::stable_sort(out.begin(), out.end(), [](const pipewireNode& a, const pipewireNode& b) {
    return a.serial < b.serial;
  });
  return out;
}

std::vector<deviceInfo> pipewireGraph::devices() const {
  std::vector<deviceInfo> out;
  for (const pipewireNode& n : sources()) {
    deviceInfo d;
    d.id = n.name;
    d.name = n.description.empty() ? n.name : n.description;
    d.channels = n.channels;
    // Without the first test, a nameless source would be marked default whenever no default is
    // known, as both names are empty.
    d.isDefault = !n.name.empty() && n.name == defaultSource_;
    out.push_back(std::move(d));
  }
  return out;
}

// Gives a copy, which stays valid after the source is removed. Where two sources share a name, the
// one announced first is found.
std::optional<pipewireNode> pipewireGraph::find(const std::string& name) const {
  for (const auto& e : nodes_)
    if (e->node.described && e->node.name == name) return e->node;
  return std::nullopt;
}

// Unlike find, this also counts a source whose info hasn't come yet.
bool pipewireGraph::present(std::uint32_t id) const {
  return std::any_of(nodes_.begin(), nodes_.end(),
                     [id](const std::unique_ptr<nodeEntry>& e) { return e->node.id == id; });
}

}  // namespace tonewick
