// The shared objects of one window, found by their type and an optional tag: the tab
// controller, the session-less model bundle, the ID field controller, tagged counters. Objects
// are held shared, so one removed while a caller still uses it stays alive for that caller.
// GUI thread.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace vantor::ui {

class SharedRegistry {
 public:
  // Registers `object` under its type and `tag`, replacing what was there; answers it.
  template <class T>
  std::shared_ptr<T> put(std::shared_ptr<T> object, const QString& tag = {}) {
    objects_[key<T>(tag)] = object;
    return object;
  }
  // The registered object, or the one `make` builds and registers when there is none.
  template <class T, class Make>
  std::shared_ptr<T> findOrPut(Make make, const QString& tag = {}) {
    if (std::shared_ptr<T> found = find<T>(tag)) return found;
    return put<T>(make(), tag);
  }
  // Null when nothing of that type and tag is registered.
  template <class T>
  std::shared_ptr<T> find(const QString& tag = {}) const {
    auto it = objects_.find(key<T>(tag));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  bool contains(const QString& tag = {}) const {
    return objects_.count(key<T>(tag)) != 0;
  }
  // False when nothing was registered.
  template <class T>
  bool remove(const QString& tag = {}) {
    return objects_.erase(key<T>(tag)) != 0;
  }
  void clear() { objects_.clear(); }

 private:
  using Key = std::pair<std::type_index, QString>;
  template <class T>
  static Key key(const QString& tag) {
    return {std::type_index(typeid(T)), tag};
  }
  std::map<Key, std::shared_ptr<void>> objects_;
};

}  // namespace vantor::ui
