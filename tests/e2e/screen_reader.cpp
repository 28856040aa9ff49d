/*
 * Reads other programs' windows over the accessibility bus and records what their live regions
 * announce. A caller finds a frame with window(), collects objects below it with find_all(), and
 * passes them to the static readers, which turn a failed call into an empty or zero result.
 * Announcements take a separate path: the constructor registers a listener, and pump() runs the
 * main context that delivers its events to on_children_added(). Cached data is cleared before the
 * tree is searched, so that changes in the application are seen.
 */
#include "e2e/screen_reader.h"

namespace tervold::testing {

namespace {

// A call's error is the same to a reader as an object that is not there.
struct ErrorSink {
  // Must be null when a call receives its address, so each sink serves a single call and frees
  // what that call reported.
  GError* error = nullptr;
  ~ErrorSink() {
    if (error) g_error_free(error);
  }
  bool failed() const { return error != nullptr; }
};

// Takes ownership of text and frees it; null becomes an empty string.
std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

Accessible child_at(AtspiAccessible* parent, int index) {
  ErrorSink error;
  return Accessible(atspi_accessible_get_child_at_index(parent, index, &error.error));
}

int child_count(AtspiAccessible* parent) {
  ErrorSink error;
  int n = atspi_accessible_get_child_count(parent, &error.error);
  // A failed count reads as 0, so the loops over children simply do not run.
  return error.failed() ? 0 : n;
}

AtspiRole role_of(AtspiAccessible* a) {
  ErrorSink error;
  AtspiRole role = atspi_accessible_get_role(a, &error.error);
  return error.failed() ? ATSPI_ROLE_INVALID : role;
}

void collect(AtspiAccessible* node, AtspiRole role, std::vector<Accessible>* found) {
  const int n = child_count(node);
  for (int i = 0; i < n; ++i) {
    auto child = child_at(node, i);
    if (!child) continue;
    // The list gets a reference of its own, because child drops its one at the end of this pass
    // and is still needed for the descent below. Adding before descending puts a parent ahead of
    // its descendants; the starting node itself is not tested.
    if (role_of(child.get()) == role)
      found->push_back(Accessible(ATSPI_ACCESSIBLE(g_object_ref(child.get()))));
    collect(child.get(), role, found);
  }
}

}  // namespace

ScreenReader::ScreenReader() {
  // 0: started now; 1: this process had already started it.
  if (atspi_init() > 1) return;
  // The listener keeps this as its user data, so the object must stay at one address until the
  // destructor deregisters it.
  listener_ = atspi_event_listener_new(&ScreenReader::on_children_added, this, nullptr);
  ErrorSink error;
  if (!atspi_event_listener_register(listener_, "object:children-changed:add", &error.error)) {
    g_object_unref(listener_);
    listener_ = nullptr;
  }
}

ScreenReader::~ScreenReader() {
  if (!listener_) return;
  ErrorSink error;
  atspi_event_listener_deregister(listener_, "object:children-changed:add", &error.error);
  g_object_unref(listener_);
}

void ScreenReader::pump() {
  // FALSE means do not block: the loop handles what is already waiting and stops when nothing is
  // left.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void ScreenReader::on_children_added(AtspiEvent* event, void* self) {
  auto* reader = static_cast<ScreenReader*>(self);
  // The region is the object whose child came, or the nearest live one above
  // it; screen readers follow the "container-live" attribute the same way.
  if (event->source) {
    std::string live = attribute(event->source, "container-live");
    // An empty attribute means the parent is in no live region, so the addition is not an
    // announcement. The type is checked first because g_value_get_object needs a value that holds
    // an object.
    if (!live.empty() && G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
      auto* added = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data));
      Announcement said;
      said.region_role = role_of(event->source);
      said.live = live;
      said.text = added ? text(added) : "";
      reader->announcements_.push_back(std::move(said));
    }
  }
  // The callback owns the event and frees it on every path, including for additions it ignores.
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

Accessible ScreenReader::window(const std::string& title) {
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  // Without this, the child lists could come from the cache and miss an application or window that
  // has appeared since.
  atspi_accessible_clear_cache(desktop.get());
  const int apps = child_count(desktop.get());
  for (int i = 0; i < apps; ++i) {
    auto app = child_at(desktop.get(), i);
    if (!app) continue;
    const int frames = child_count(app.get());
    for (int j = 0; j < frames; ++j) {
      auto frame = child_at(app.get(), j);
      // The title must match exactly, and the first match in desktop order wins when several
      // frames share it.
      if (frame && role_of(frame.get()) == ATSPI_ROLE_FRAME && name(frame.get()) == title) {
        atspi_accessible_clear_cache(frame.get());
        return frame;
      }
    }
  }
  return nullptr;
}

std::vector<Accessible> ScreenReader::find_all(AtspiAccessible* root, AtspiRole role) {
  std::vector<Accessible> found;
  if (!root) return found;
  atspi_accessible_clear_cache(root);
  collect(root, role, &found);
  return found;
}

std::string ScreenReader::name(AtspiAccessible* a) {
  atspi_accessible_clear_cache(a);
  ErrorSink error;
  return take(atspi_accessible_get_name(a, &error.error));
}

namespace {

template <class Read>
double read_value(AtspiAccessible* a, Read read) {
  // An object without the value interface reads as 0, the same as a failed call, so 0 alone does
  // not prove a real value.
  AtspiValue* value = atspi_accessible_get_value_iface(a);
  if (!value) return 0;
  ErrorSink error;
  double v = read(value, &error.error);
  g_object_unref(value);
  return error.failed() ? 0 : v;
}

}  // namespace

double ScreenReader::value(AtspiAccessible* a) {
  return read_value(a, atspi_value_get_current_value);
}

double ScreenReader::minimum(AtspiAccessible* a) {
  return read_value(a, atspi_value_get_minimum_value);
}

double ScreenReader::maximum(AtspiAccessible* a) {
  return read_value(a, atspi_value_get_maximum_value);
}

std::string ScreenReader::attribute(AtspiAccessible* a, const std::string& key) {
  ErrorSink error;
  GHashTable* attributes = atspi_accessible_get_attributes(a, &error.error);
  if (!attributes) return "";
  auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, key.c_str()));
  // Copied before the unref, since found points into the table's own storage.
  std::string out = found ? found : "";
  g_hash_table_unref(attributes);
  return out;
}

std::string ScreenReader::text(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (!text) return "";
  ErrorSink error;
  // An end offset of -1 asks for the text up to its end.
  std::string out = take(atspi_text_get_text(text, 0, -1, &error.error));
  g_object_unref(text);
  return out;
}

bool ScreenReader::has_state(AtspiAccessible* a, AtspiStateType state) {
  atspi_accessible_clear_cache(a);
  AtspiStateSet* states = atspi_accessible_get_state_set(a);
  if (!states) return false;
  const bool has = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return has;
}

ScreenRect ScreenReader::extents(AtspiAccessible* a) {
  AtspiComponent* component = atspi_accessible_get_component_iface(a);
  if (!component) return {};
  ErrorSink error;
  // Screen coordinates are also what click() takes: for a result of {100, 40, 80, 20} the centre
  // is click(140, 50).
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error.error);
  g_object_unref(component);
  if (!rect) return {};
  ScreenRect out{rect->x, rect->y, rect->width, rect->height};
  g_boxed_free(ATSPI_TYPE_RECT, rect);
  return out;
}

bool ScreenReader::press_key(long keysym) {
  ErrorSink error;
  // Success needs both a true result and an unset error.
  return atspi_generate_keyboard_event(keysym, nullptr, ATSPI_KEY_SYM, &error.error) &&
         !error.failed();
}

bool ScreenReader::click(int x, int y) {
  ErrorSink error;
  // "b1c" is a click of button 1, that is, press and release, at the given point.
  return atspi_generate_mouse_event(x, y, "b1c", &error.error) && !error.failed();
}

}  // namespace tervold::testing
